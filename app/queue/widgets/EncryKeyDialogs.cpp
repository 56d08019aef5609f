/*
 * Runs the two key prompts, one for choosing a key and one for entering an existing one. Both work
 * alike: OK passes the typed text through the key rules, and only an accepted key is stored with
 * code 0 before the dialog ends. The cancelling ways out wipe the stored key and set a nonzero
 * code. The caller reads the code and the key after exec() and then calls wipe().
 */
#include "queue/widgets/EncryKeyDialogs.h"

#include "queue/EncryKeyRules.h"
#include "ui_InputEncryKeyDlg.h"
#include "ui_SetEncryKeyDlg.h"

#include <LoadString.h>
#include <NotificationCenter.h>
#include <VLMMessagebox.h>

namespace queue {

namespace {

QString text(const char* key, const char* defaultValue = "") {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromLatin1(defaultValue));
}

// Shows the refusal's message (its key is its default text); true when
// there was one.
bool refused(const char* refusal) {
    if (!refusal) return false;
    VLMMessagebox::InitWithMessage(QStringLiteral(""), text(refusal, refusal), 0);
    return true;
}

// The log-off closes child windows: the dialog answers Cancel.
void closeOnLogOff(QDialog* dialog) {
    // The dialog itself is the observer's identity, and the callback holds its bare pointer, so
    // each destructor must remove the observer.
    vlm::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(vlm::kCloseChildWindowsNotification),
                                                         dialog, [dialog](const QString&, QObject*) {
                                                             // A dialog already hidden is left alone: rejecting
                                                             // it after OK would overwrite code 0 and wipe the
                                                             // key before the caller has read them.
                                                             if (dialog->isVisible()) dialog->reject();
                                                         });
}

}  // namespace

// ------------------------------------------------------------ SetEncryKeyDlg

SetEncryKeyDlg::SetEncryKeyDlg(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui::SetEncryKeyDlg>()) {
    m_ui->setupUi(this);
    setWindowTitle(text("simpleWndTitle"));
    m_ui->encryDescription->setText(text("SetEncryDescribe"));
    m_ui->inputDescription->setText(text("EncryptionText"));
    m_ui->confirmDescription->setText(text("ConfirmEncryptionText"));
    m_ui->cancelButton->setText(text("CancelButtonTitle"));
    m_ui->okButton->setText(text("OKButtonTitle"));
    connect(m_ui->okButton, &QPushButton::clicked, this, &SetEncryKeyDlg::okAction);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &SetEncryKeyDlg::cancelAction);
    closeOnLogOff(this);
}

SetEncryKeyDlg::~SetEncryKeyDlg() {
    vlm::NotificationCenter::defaultCenter().removeObserver(this);
    wipe();
}

// Leaves the return code as it is. Calling it again does no harm, which matters because the
// destructor repeats the caller's wipe.
void SetEncryKeyDlg::wipe() {
    m_ui->newKey->clear();
    m_ui->confirmKey->clear();
    wipeKey(m_strPSW);
}

void SetEncryKeyDlg::okAction() {
    const QString key = m_ui->newKey->text();
    // A refusal returns with the dialog still open and the fields untouched, so the user can
    // correct the key.
    if (refused(refusalOfNewKey(key, m_ui->confirmKey->text()))) return;
    // Key and code are set before done(), since that ends exec() and the caller reads both
    // straight afterwards.
    m_strPSW = key;
    m_returnCode = 0;
    done(QDialog::Accepted);
}

void SetEncryKeyDlg::cancelAction() { reject(); }

// Esc and the window's close button arrive here too, through QDialog. The code starts at 0, so
// without this override those ways out would report OK.
void SetEncryKeyDlg::reject() {
    m_returnCode = 1;
    wipeKey(m_strPSW);
    QDialog::reject();
}

// ---------------------------------------------------------- InputEncryKeyDlg

InputEncryKeyDlg::InputEncryKeyDlg(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui::InputEncryKeyDlg>()) {
    m_ui->setupUi(this);
    setWindowTitle(text("simpleWndTitle"));
    m_ui->encryDescription->setText(text("IDS_STRENTERKEY"));
    m_ui->inputDescription->setText(text("InputKeyText"));
    m_ui->cancelAllButton->setText(text("CancelAll"));
    m_ui->cancelButton->setText(text("CancelButtonTitle"));
    m_ui->okButton->setText(text("OKButtonTitle"));
    // Keeps Cancel All hidden until the caller sets the real count.
    setEncryptedCount(0);
    connect(m_ui->okButton, &QPushButton::clicked, this, &InputEncryKeyDlg::okAction);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &InputEncryKeyDlg::cancelAction);
    connect(m_ui->cancelAllButton, &QPushButton::clicked, this, &InputEncryKeyDlg::cancelAllAction);
    closeOnLogOff(this);
}

InputEncryKeyDlg::~InputEncryKeyDlg() {
    vlm::NotificationCenter::defaultCenter().removeObserver(this);
    wipe();
}

void InputEncryKeyDlg::setEncryptedCount(quint64 count) {
    m_encryptedCount = count;
    m_ui->cancelAllButton->setVisible(count >= 2);
}

void InputEncryKeyDlg::wipe() {
    m_ui->encryKey->clear();
    wipeKey(m_strPSW);
}

void InputEncryKeyDlg::okAction() {
    const QString key = m_ui->encryKey->text();
    if (refused(refusalOfEnteredKey(key))) return;
    m_strPSW = key;
    m_returnCode = 0;
    done(QDialog::Accepted);
}

void InputEncryKeyDlg::cancelAction() { reject(); }

// Ends through QDialog::done and not reject(), because the override below would replace code 2
// with 1 and the caller would then not stop the waiting rows.
void InputEncryKeyDlg::cancelAllAction() {
    wipeKey(m_strPSW);
    m_returnCode = 2;
    QDialog::done(QDialog::Rejected);
}

// Covers Cancel, Esc, the close button and the log-off; Cancel All bypasses it to keep its own
// code.
void InputEncryKeyDlg::reject() {
    m_returnCode = 1;
    wipeKey(m_strPSW);
    QDialog::reject();
}

}  // namespace queue
