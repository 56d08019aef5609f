#pragma once
// The transfer queue's widget side: the transfer pane (FMTransferWndView)
// and the encryption-key dialogs.

namespace queue {

// Registers the encryption-key prompt with the transfer engine (once).
void installQueueWidgets();

}  // namespace queue
