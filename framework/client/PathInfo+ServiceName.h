#pragma once
// Names the service can have given its items. It refuses nine characters in
// names (they travel as tokens, FileNameOfCharacterMapping), control
// characters and the dot names; an item listed under another name no
// request can reach: the name sent for it holds the tokens, which name
// another item, or its "\" splits it into folders the service does not have.
#include "PathInfo.h"

#include <QString>

// Whether a name as the service sends it is one the service takes: not
// empty, "." or "..", and without a refused or a control character.
bool isServiceName(const QString& name);
// Whether a listing named the item with a name the service takes: the path
// the service wrote for it ends in its name in the service's form, which
// is such a name. A record no listing filled (a placeholder) answers true.
bool hasServiceName(const PathInfo& item);
