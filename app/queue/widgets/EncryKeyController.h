#pragma once
// The encryption-key prompt the transfer engine calls (EncryKeyPrompt): on
// a transfer thread it hands one of the two key dialogs to the GUI thread and
// waits for the answer (on the GUI thread it runs the dialog itself).
//
//   upload    SetEncryKeyDlg: a new key and its confirmation
//   download  InputEncryKeyDlg: the files' key; "Cancel All" when two or
//             more encrypted downloads wait, which stops the waiting rows
//             in encrypted folders
//
// What may ask the service (how many encrypted downloads wait, the stop of
// the encrypted rows: both look up folder types in the path tree) runs on
// the calling thread, before and after the dialog: the GUI thread never
// waits on the network. Keys are never logged; the dialogs' fields and
// copies are wiped once the key is handed over.
#include <EncryManager.h>

namespace queue {

class FMTaskListController;

class EncryKeyController : public EncryKeyPrompt {
public:
    explicit EncryKeyController(FMTaskListController& list);
    // The prompt of the run, on the shared list: never destroyed.
    static EncryKeyController& shareEncryKeyController();
    // Registers the shared prompt with the engine, once.
    static void registerShared();

    // True with the key when the user confirmed one, false otherwise.
    bool EnterEncryKeyProc(QString& key, bool isEncrypt) override;

private:
    FMTaskListController& m_list;
};

}  // namespace queue
