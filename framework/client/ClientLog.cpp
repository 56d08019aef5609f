/*
 * Defines the client's logging category; debug messages are off by default.
 */
#include "ClientLog.h"

Q_LOGGING_CATEGORY(lcClient, "vlm.client", QtInfoMsg)
