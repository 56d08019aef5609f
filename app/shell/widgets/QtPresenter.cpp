#include "shell/widgets/QtPresenter.h"

#include "shell/widgets/PaidDialogWindow.h"

#include <LoadString.h>
#include <MainThread.h>
#include <ManageDebugLog.h>

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QUrl>

#include <memory>

namespace {
// The most of an opener's output that reaches the debug log.
constexpr qsizetype kMaxOpenerOutput = 16384;
}  // namespace

QtPresenter::QtPresenter() : m_opener(QStringLiteral("xdg-open")) {}

QtPresenter::~QtPresenter() = default;

Presenter::AlertResult QtPresenter::showAlert(const QString& message, const QString& informative,
                                              const QStringList& buttons, const QString& checkTitle) {
    return showAlertOfKind(AlertKind::Failure, message, informative, buttons, checkTitle);
}

Presenter::AlertResult QtPresenter::showAlertOfKind(AlertKind kind, const QString& message, const QString& informative,
                                                    const QStringList& buttons, const QString& checkTitle) {
    AlertResult result;
    vlm::runOnMainThreadAndWait([&] { result = runAlert(kind, message, informative, buttons, checkTitle); });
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

Presenter::AlertResult QtPresenter::runAlert(AlertKind kind, const QString& message, const QString& informative,
                                             const QStringList& buttons, const QString& checkTitle) {
    QMessageBox box;
    box.setIcon(kind == AlertKind::Notice     ? QMessageBox::Information
                : kind == AlertKind::Question ? QMessageBox::Question
                                              : QMessageBox::Warning);
    box.setWindowTitle(LoadString::GetValueByKey(QStringLiteral("productName"), QStringLiteral("Velmora FileManager")));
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
            // As wide as the text's longest line, up to a readable width;
            // the box takes its width from it (it would wrap a text under an
            // empty message into the width of its buttons).
            int widest = 0;
            for (const QString& line : label->text().split(QLatin1Char('\n')))
                widest = qMax(widest, label->fontMetrics().horizontalAdvance(line));
            label->setMinimumWidth(qMin(widest + 2, kReadableTextWidth));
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
    return startOpener(QUrl(address, QUrl::TolerantMode).toString(QUrl::FullyEncoded), QStringLiteral("openAddress"));
}

bool QtPresenter::openMailAddress(const QString& address) {
    // One argument, never through a shell; the address is already encoded,
    // so a line end or a blank cannot reach the opener as such.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("mailto") || address.contains(QLatin1Char('\n'))) {
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("openMailAddress refused: not a mailto address"));
        return false;
    }
    return startOpener(address, QStringLiteral("openMailAddress"));
}

bool QtPresenter::openLocalFile(const QString& path) {
    if (!QFileInfo(path).isAbsolute() || !QFileInfo::exists(path)) {
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("openLocalFile refused: no such local file"));
        return false;
    }
    return startOpener(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), QStringLiteral("openLocalFile"));
}

void QtPresenter::setBusAddress(const QString& address) { m_busAddress = address; }

bool QtPresenter::revealLocalFile(const QString& path) {
    const QFileInfo file(path);
    if (!file.isAbsolute() || !file.exists()) {
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("revealLocalFile refused: no such local file"));
        return false;
    }
    const QDBusConnection bus = m_busAddress.isNull()
                                    ? QDBusConnection::sessionBus()
                                    : QDBusConnection::connectToBus(m_busAddress, QStringLiteral("vlm-presenter-bus"));
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded)}
             << QStringLiteral("");
        if (bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage) return true;
    }
    return startOpener(QUrl::fromLocalFile(file.absolutePath()).toString(QUrl::FullyEncoded),
                       QStringLiteral("revealLocalFile"));
}

bool QtPresenter::startOpener(const QString& argument, const QString& what) {
    // The opener's output (an error names the address, which may hold a
    // live session id) goes to the debug log, which masks secrets, never to
    // the terminal. The process is not owned: it is deleted when it ends and
    // never ended by the program (a browser it started lives on).
    auto* opener = new QProcess;
    opener->setProgram(m_opener);
    opener->setArguments({argument});
    opener->setProcessChannelMode(QProcess::MergedChannels);
    opener->setStandardInputFile(QProcess::nullDevice());
    auto logged = std::make_shared<qsizetype>(0);
    const QString name = QFileInfo(m_opener).fileName();
    const auto drain = [opener, logged, name] {
        const QByteArray output = opener->readAllStandardOutput();
        if (*logged >= kMaxOpenerOutput) return;
        *logged += output.size();
        for (const QByteArray& line : output.left(kMaxOpenerOutput).split('\n'))
            if (!line.trimmed().isEmpty())
                ManageDebugLog::shareManageDebugLog().AddLog(name + QStringLiteral(": ") + QString::fromUtf8(line));
    };
    QObject::connect(opener, &QProcess::readyReadStandardOutput, opener, drain);
    QObject::connect(opener, &QProcess::finished, opener, [opener, drain, name](int code) {
        drain();
        if (code != 0)
            ManageDebugLog::shareManageDebugLog().AddLog(name + QStringLiteral(" ended with status ") +
                                                         QString::number(code));
        opener->deleteLater();
    });
    opener->start();
    if (!opener->waitForStarted(5000)) {
        ManageDebugLog::shareManageDebugLog().AddLog(what + QStringLiteral(": ") + name +
                                                     QStringLiteral(" could not be started"));
        delete opener;
        return false;
    }
    return true;
}
