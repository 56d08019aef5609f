/*
 * Checks a new encryption key, asks for consent, stores the key and, if the encrypted folder is
 * missing from the server path tree, creates that folder on a worker thread. saveChange runs these
 * steps in a fixed order and records the outcome in m_lastResult before each possible exit, so
 * lastResult is meaningful after an early return too. loadView only fills in the texts of the
 * page.
 */
#include "EncryptedFolderViewController.h"

#include "FMLoopController.h"
#include "OptionPageText.h"

#include <PasswordMan.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <QThread>

using optionpage::keyText;
using optionpage::message;
using optionpage::text;

namespace {
const QString kNewKey = QStringLiteral("newEncryptionKeyField");
const QString kConfirmKey = QStringLiteral("confirmEncryptionKeyField");
}  // namespace

QString EncryptedFolderViewController::encryptionFolderPath() {
    // The text is written in the service's form ("\\" separators); the path
    // tree, AddFolder and IsEncryptPath take the "/" form.
    QString path = text("EncryptionFolder", QStringLiteral("\\My Documents\\My Encrypted Data"));
    // With the default text this yields "/My Documents/My Encrypted Data".
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

void EncryptedFolderViewController::loadView() {
    m_view->setFieldText(QStringLiteral("encryptionMsg"), keyText("EncryptionMsgForFM"));
    m_view->setFieldText(QStringLiteral("encryptedKeyMsg"), keyText("EncryptedKeyMsg"));
    m_view->setFieldText(QStringLiteral("newEncryptionKeyLabel"),
                         text("NewEncryptionKeyLabel", QStringLiteral("New Encryption Key:")));
    m_view->setFieldText(QStringLiteral("confirmEncryptionKeyLabel"),
                         text("ConfirmEncryptionKeyLabel", QStringLiteral("Confirm Encryption Key:")));
}

void EncryptedFolderViewController::saveChange() {
    // Set ahead of the checks, so both refusals below leave this code without setting it
    // themselves.
    m_lastResult = KespParameterError;
    const QString key = m_view->fieldText(kNewKey);
    const QString confirmation = m_view->fieldText(kConfirmKey);
    // Seven characters are refused and eight pass; an empty key falls under the same test and gets
    // the same message.
    if (key.size() <= 7) {
        message(keyText("BlankEncryKey"));
        return;
    }
    if (key.compare(confirmation, Qt::CaseInsensitive) != 0) {
        message(keyText("ConfirmKeyError"));
        return;
    }
    const QString folder = encryptionFolderPath();
    // Looked up once, before anything changes; the answer selects the question asked and later
    // decides whether a folder must be made.
    const bool exists = TransferApiUtil::sharePathTreeController().IsPathExist(folder);
    // From here a declined box returns with this code, and nothing has been stored yet.
    m_lastResult = KespCancelled;
    if (exists) {
        if (message(keyText("ChangeEncryptedKey"), 2) != VLMMessagebox::kYes) return;
    } else if (message(keyText("InitEncryptedKey"), 1) != VLMMessagebox::kOK) {
        return;
    }
    PasswordMan passwords;
    // The key is stored before the folder is created, so a failure here leaves the server
    // untouched.
    if (!passwords.SetUserPassword(key.toUtf8())) {
        m_lastResult = KespFileError;
        message(TransferApiUtil::stringWithReturnCode(KespFileError));
        return;
    }
    // An existing folder needs no worker: storing the new key completes the change.
    if (exists) {
        m_lastResult = KespNoError;
        message(keyText("EncryptionKeyChanged"));
        return;
    }

    // CreateEncryptionFolderProc under the wait dialog.
    quint64 code = KespCancelled;
    // The lambda writes to the local variable code by reference, so the thread must be done before
    // this function reads it or returns. If waitForDialog answers false, no folder is requested
    // and code stays KespCancelled.
    QThread* worker = QThread::create([&code, folder] {
        LoopWork work(QThread::currentThread());
        if (work.waitForDialog()) {
            work.setMessage(keyText("AddEncryptionFolder"));
            code = TransferApiUtil::AddFolder(folder, QStringLiteral(""), QStringLiteral(""), true);
        }
    });
    // The delete on the next line relies on the thread having ended by the time this call returns.
    FMLoopController::shareLoopController().EnterLoopModel(worker);
    delete worker;
    m_lastResult = code;
    // The folder's own code decides: a folder that was not made is no success.
    if (code != KespNoError) {
        message(TransferApiUtil::stringWithReturnCode(code));
        return;
    }
    message(keyText("EncryptionKeySaved"));
}
