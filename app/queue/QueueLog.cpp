/*
 * Defines, once for the program, the logging category its header declares.
 */
#include "queue/QueueLog.h"

Q_LOGGING_CATEGORY(lcQueue, "vlm.app.queue", QtInfoMsg)
