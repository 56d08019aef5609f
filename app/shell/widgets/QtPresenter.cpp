#include "shell/widgets/QtPresenter.h"

#include "shell/FMGlobalFunction.h"
#include "shell/LaunchedEditors.h"
#include "shell/widgets/PaidDialogWindow.h"

#include <DesktopApps.h>
#include <LoadString.h>
#include <MainThread.h>
#include <ManageDebugLog.h>
#include <StringFormat.h>
#include <VLMMessagebox.h>

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {
// The most of an opener's output that reaches the debug log.
constexpr qsizetype kMaxOpenerOutput = 16384;

// The message box of a local file that the opener could not open (it ended
// with that status; -1: it could not be started): the file's name and, where
// the desktop's entries tell, why: no application is set for the file's
// type, or its application runs in a terminal and none could be opened.
void showOpenFileFailure(const QString& path, int openerStatus) {
    const auto text = [](const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QString()); };
    const QString type = FMGlobalFunction::getFileUTI(path);
    QString application = type.isEmpty() ? QString() : FMGlobalFunction::getFileDefaultOpenWith(type);
    if (application.endsWith(QLatin1String(".desktop"))) application.chop(8);
    QString why;
    if (application.isEmpty()) {
        why = stringWithFormat(text("OpenFileNoApplication"), {type.isEmpty() ? QStringLiteral("?") : type});
    } else if (vlm::desktop::desktopEntryRunsInTerminal(application)) {
        const QString name = vlm::desktop::desktopEntryName(application);
        why = stringWithFormat(text("OpenFileTerminalApplication"), {name.isEmpty() ? application : name, type});
    } else if (openerStatus < 0) {
        why = text("OpenFileNoOpener");
    } else {
        why = stringWithFormat(text("OpenFileOpenerFailed"), {QString::number(openerStatus)});
    }
    ManageDebugLog::shareManageDebugLog().AddLog(
        QStringLiteral("openLocalFile failed, status %1, type %2, application %3")
            .arg(openerStatus)
            .arg(type, application));
    VLMMessagebox::InitWithMessage(stringWithFormat(text("OpenFileFailed"), {QFileInfo(path).fileName()}), why, 0);
}

}  // namespace

int QtPresenter::titleBarWidth(const QString& title) {
    // Window managers draw titles bold, often centred between the frame's
    // buttons.
    QFont font = QApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title) + 2 * kTitleBarButtonsWidth;
}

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
    // A short question makes a narrow box, whose title the window manager
    // would cut ("Velm…nager"): the box keeps room for the whole title.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(titleBarWidth(box.windowTitle()), 0, QSizePolicy::Minimum), grid->rowCount(), 0,
                      1, grid->columnCount());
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
    // An opener that cannot start, or that ends with a failure (no
    // application for the file, or one that needs a terminal where none can
    // be opened), is told to the user, naming the file, once the opener's
    // end has been handled.
    const auto failed = [path](int status) {
        QTimer::singleShot(0, qApp, [path, status] { showOpenFileFailure(path, status); });
    };
    // Told before the opener starts: the lock list may look at the file as
    // soon as the application could exist.
    const quint64 launch = LaunchedEditors::shareLaunchedEditors().launched(path);
    const auto ended = [launch] { LaunchedEditors::shareLaunchedEditors().ended(launch); };
    if (startOpener(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), QStringLiteral("openLocalFile"), failed,
                    ended))
        return true;
    ended();
    failed(-1);
    return false;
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

bool QtPresenter::startOpener(const QString& argument, const QString& what, std::function<void(int)> failed,
                              std::function<void()> ended) {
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
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, drain, name, failed, ended](int code, QProcess::ExitStatus status) {
                         drain();
                         if (code != 0)
                             ManageDebugLog::shareManageDebugLog().AddLog(name + QStringLiteral(" ended with status ") +
                                                                          QString::number(code));
                         if (ended) ended();
                         if ((code != 0 || status != QProcess::NormalExit) && failed) failed(code);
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
