/*
 * Defines the transfer log category; debug messages are off by default.
 */
#include "TransferLog.h"

Q_LOGGING_CATEGORY(lcTransfer, "vlm.transfer", QtInfoMsg)
