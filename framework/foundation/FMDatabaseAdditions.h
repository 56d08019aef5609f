#pragma once
// One-value queries and schema questions on a connection: stringForQuery and
// its siblings (first column of the first row), tableExists, getSchema,
// getTableSchema, columnExists, the user version, the application id and
// validateSQL. They are members of FMDatabase, defined in
// FMDatabaseAdditions.cpp; include this header where they are used.
#include "FMDatabase.h"
