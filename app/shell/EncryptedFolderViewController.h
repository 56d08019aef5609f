#pragma once
// The "Encrypted Folder" page: a new encryption key and its confirmation.
// Saving stores the key as the user's encryption password and, when the
// encrypted folder does not exist yet, makes it under the wait dialog.
#include "OptionPageView.h"

class EncryptedFolderViewController : public OptionPageController {
public:
    void loadView() override;
    // GUI thread. Answers KespNoError when the key was stored (and the
    // folder made where it was missing), KespCancelled when a box was
    // declined, KespParameterError for a refused key, or the folder's code.
    void saveChange() override;
    quint64 lastResult() const { return m_lastResult; }

    // The encrypted folder's server path ("EncryptionFolder"), in the "/" form.
    static QString encryptionFolderPath();

private:
    quint64 m_lastResult = 0;
};
