#include "PathUtilities.h"

#include <Bundle.h>

QString PathUtilities::GetCurrentApplicationFolder() { return vlm::Bundle::executableFolder(); }
