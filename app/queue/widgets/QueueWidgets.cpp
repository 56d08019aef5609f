/*
 * Hands the registration of the encryption-key prompt on to EncryKeyController and keeps no state.
 */
#include "queue/widgets/QueueWidgets.h"

#include "queue/widgets/EncryKeyController.h"

namespace queue {

void installQueueWidgets() { EncryKeyController::registerShared(); }

}  // namespace queue
