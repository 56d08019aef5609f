/*
 * Asks the user how to settle an edit conflict and returns the answer as a number. The four
 * buttons end in closeWindow, which stores the answer before done() lets exec() return. Escape,
 * the title bar's close button and the log-off go through reject(), which sets the answer to
 * nothing.
 */
#include "server/widgets/EditFileConflictDlg.h"

#include "server/EditFileConflict.h"
#include "ui_EditFileConflictDlg.h"

#include <LoadString.h>
#include <NotificationCenter.h>

namespace server {

namespace {

QString text(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }

}  // namespace

EditFileConflictDlg::EditFileConflictDlg(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::EditFileConflictDlg>()) {
    m_ui->setupUi(this);
    setWindowTitle(text("EditFileConflictTitle"));
    // The button is named after the side that is lost, its label after the side that is kept:
    // overwriting the local copy means using the server file.
    m_ui->overwriteLocalButton->setText(text("EditFileConflictUseServer"));
    m_ui->overwriteCloudButton->setText(text("EditFileConflictUseLocal"));
    m_ui->openCacheAction->setText(text("EditFileConflictShowCopy"));
    m_ui->cancelButton->setText(text("CancelButtonTitle"));
    connect(m_ui->overwriteLocalButton, &QPushButton::clicked, this, &EditFileConflictDlg::overwriteLocalAction);
    connect(m_ui->overwriteCloudButton, &QPushButton::clicked, this, &EditFileConflictDlg::overwriteCloudAction);
    connect(m_ui->openCacheAction, &QPushButton::clicked, this, &EditFileConflictDlg::openCacheAction);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &EditFileConflictDlg::cancelAction);
    // The log-off closes child windows: nothing is done.
    vlm::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(vlm::kCloseChildWindowsNotification), this,
                                                         [this](const QString&, QObject*) {
                                                             // When the dialog is not showing, an answer already
                                                             // given is left as it is.
                                                             if (isVisible()) reject();
                                                         });
    m_nType = kConflictNothing;
}

// The observer's callback captures this, so it must be removed before the dialog is gone.
EditFileConflictDlg::~EditFileConflictDlg() { vlm::NotificationCenter::defaultCenter().removeObserver(this); }

void EditFileConflictDlg::setStrMsg(const QString& message) {
    m_strMsg = message;
    m_ui->msgTextField->setText(message);
}

QString EditFileConflictDlg::messageText() const { return m_ui->msgTextField->text(); }

QPushButton* EditFileConflictDlg::button(int nType) const {
    switch (nType) {
        case kConflictTakeServer:
            return m_ui->overwriteLocalButton;
        case kConflictKeepLocal:
            return m_ui->overwriteCloudButton;
        case kConflictReveal:
            return m_ui->openCacheAction;
        // Any number other than the three above gives the cancel button.
        default:
            return m_ui->cancelButton;
    }
}

void EditFileConflictDlg::overwriteLocalAction() { closeWindow(kConflictTakeServer); }
void EditFileConflictDlg::overwriteCloudAction() { closeWindow(kConflictKeepLocal); }
void EditFileConflictDlg::openCacheAction() { closeWindow(kConflictReveal); }
void EditFileConflictDlg::cancelAction() { closeWindow(kConflictNothing); }

// Overridden so that closing without a button also resets the answer.
void EditFileConflictDlg::reject() {
    m_nType = kConflictNothing;
    QDialog::reject();
}

void EditFileConflictDlg::closeWindow(int nType) {
    m_nType = nType;
    // done() does not pass through reject(), so the answer just stored survives. Accepted stands
    // for three different answers; only m_nType tells them apart.
    done(nType == kConflictNothing ? QDialog::Rejected : QDialog::Accepted);
}

int runEditFileConflictDlg(const QString& message) {
    EditFileConflictDlg dialog;
    dialog.setStrMsg(message);
    dialog.exec();
    // The answer is read from the dialog, not from exec()'s result, while the dialog still exists.
    return dialog.nType();
}

}  // namespace server
