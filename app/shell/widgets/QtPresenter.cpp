#include "shell/widgets/QtPresenter.h"

#include "shell/widgets/PaidDialogWindow.h"

#include <LoadString.h>
#include <MainThread.h>
#include <ManageDebugLog.h>

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QUrl>

QtPresenter::QtPresenter() : m_opener(QStringLiteral("xdg-open")) {}

QtPresenter::~QtPresenter() = default;

Presenter::AlertResult QtPresenter::showAlert(const QString& message, const QString& informative,
                                              const QStringList& buttons, const QString& checkTitle) {
    AlertResult result;
    vlm::runOnMainThreadAndWait([&] { result = runAlert(message, informative, buttons, checkTitle); });
    return result;
}

Presenter::AlertResult QtPresenter::showPaidPlanPrompt(const QString& message, const QString& informative,
                                                       const QStringList& buttons) {
    AlertResult result;
    vlm::runOnMainThreadAndWait([&] {
        PaidDialogWindow window(
            message, informative, buttons,
            LoadString::GetValueByKey(QStringLiteral("CancelButtonTitle"), QStringLiteral("Cancel")));
        window.exec();
        result.button = window.clickedButton() >= 0 ? window.clickedButton() : kOtherResponse;
    });
    return result;
}

Presenter::AlertResult QtPresenter::runAlert(const QString& message, const QString& informative,
                                             const QStringList& buttons, const QString& checkTitle) {
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    // Texts come from the service too (a refusal, an error text): shown as
    // they are, never read as markup, so a reply cannot style the box or put
    // links into it.
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    if (!informative.isEmpty()) box.setInformativeText(informative);
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        if (auto* label = box.findChild<QLabel*>(QString::fromLatin1(name))) {
            label->setTextFormat(Qt::PlainText);
            label->setOpenExternalLinks(false);
        }
    }
    // One role for every button keeps them in the order given.
    QList<QAbstractButton*> added;
    const QString cancelTitle =
        LoadString::GetValueByKey(QStringLiteral("CancelButtonTitle"), QStringLiteral("Cancel"));
    QPushButton* cancel = nullptr;
    for (const QString& title : buttons) {
        QPushButton* button = box.addButton(title, QMessageBox::ActionRole);
        added << button;
        if (!cancel && title == cancelTitle) cancel = button;
    }
    if (!added.isEmpty()) box.setDefaultButton(static_cast<QPushButton*>(added.first()));
    if (cancel) box.setEscapeButton(cancel);
    if (!checkTitle.isEmpty()) {
        auto* check = new QCheckBox(checkTitle);
        check->setChecked(false);
        box.setCheckBox(check);
    }
    box.exec();
    AlertResult result;
    const qsizetype index = added.indexOf(box.clickedButton());
    result.button = index >= 0 ? int(index) : kOtherResponse;
    result.checked = box.checkBox() && box.checkBox()->isChecked();
    return result;
}

bool QtPresenter::isOpenableAddress(const QString& address) {
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

void QtPresenter::setOpener(const QString& program) { m_opener = program; }

bool QtPresenter::openAddress(const QString& address) {
    if (!isOpenableAddress(address)) {
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("openAddress refused: not an http(s) address"));
        return false;
    }
    const QString encoded = QUrl(address, QUrl::TolerantMode).toString(QUrl::FullyEncoded);
    return QProcess::startDetached(m_opener, {encoded});
}
