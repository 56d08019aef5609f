/*
 * Holds the single definition behind the category declared in the header.
 */
#include "sharing/SharingLog.h"

Q_LOGGING_CATEGORY(lcSharing, "vlm.app.sharing", QtInfoMsg)
