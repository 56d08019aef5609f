// Edit > Copy of local items as another program sees it: the program's
// clipboard on a virtual X server (Xvfb), read by xclip from a second
// process. The copying side is this binary started again as a child (the
// disabled test below) on Qt's xcb platform; skipped without Xvfb or xclip.
#include "browser/FMPasteboardController.h"
#include "browser/widgets/ClipboardBackend.h"
#include "shell/FileManagerAppDelegate.h"

#include "../../shell/RecordingNeighbours.h"

#include <ChildProcess.h>
#include <GuiApplication.h>
#include <TestHome.h>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <thread>

#include <unistd.h>

namespace {

// The main window, which Copy does not touch.
class NoWindow : public MainWindowView {
public:
    void setWindowTitle(const QString&) override {}
    void setItemTitle(const QString&, const QString&) override {}
    void setItemEnabled(const QString&, bool) override {}
    void setItemImage(const QString&, const QString&) override {}
    void setItemTextColor(const QString&, bool) override {}
    void setStatusText(const QString&) override {}
    void miniaturize() override {}
    bool isDarkAppearance() const override { return false; }
    void selectAll(QObject*) override {}
};

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The lines of a text, without line ends and empty lines.
QStringList linesOf(const QByteArray& text) {
    QStringList out;
    for (const QByteArray& line : text.split('\n'))
        if (!line.trimmed().isEmpty()) out << QString::fromUtf8(line.trimmed());
    return out;
}

}  // namespace

TEST(ClipboardOnXTest, CopiedLocalItemsReachAnotherProgram) {
    const QString xvfbPath = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfbPath.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        GTEST_SKIP() << "needs Xvfb and xclip (scripts/bootstrap installs both)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList paths{dir.filePath(QStringLiteral("a b.txt")), dir.filePath(QStringLiteral("x#1%.txt")),
                            dir.filePath(QStringLiteral("Sub dir"))};
    ASSERT_TRUE(vlmtest::writeFile(paths[0], "a"));
    ASSERT_TRUE(vlmtest::writeFile(paths[1], "x"));
    ASSERT_TRUE(QDir().mkpath(paths[2]));

    // A display nobody holds.
    int display = 300 + int(::getpid() % 3000);
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)) ||
           QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
        ++display;
    const QString name = QStringLiteral(":%1").arg(display);
    vlmtest::ChildProcess xvfb;
    ASSERT_TRUE(
        xvfb.start(xvfbPath, {name, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("640x480x24"),
                              QStringLiteral("-nolisten"), QStringLiteral("tcp")}));
    const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(display);
    if (!waitFor([&] { return QFileInfo::exists(socket) || !xvfb.running(); }, 15000) || !xvfb.running())
        GTEST_SKIP() << "Xvfb did not start: " << xvfb.output().constData();

    const QString ready = dir.filePath(QStringLiteral("copied"));
    vlmtest::ChildProcess owner;
    ASSERT_TRUE(owner.start(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
                            {QStringLiteral("--gtest_also_run_disabled_tests"),
                             QStringLiteral("--gtest_filter=DISABLED_ClipboardOwnerChild.CopiesAndServes")},
                            {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
                             {QStringLiteral("DISPLAY"), name},
                             {QStringLiteral("VLM_CLIPBOARD_PATHS"), paths.join(QLatin1Char('\n'))},
                             {QStringLiteral("VLM_CLIPBOARD_READY"), ready}}));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(ready) || !owner.running(); }, 30000));
    ASSERT_TRUE(owner.running()) << owner.output().constData();
    EXPECT_EQ(vlmtest::readFile(ready), QByteArray("owner"));

    const auto read = [&](const char* target) {
        QByteArray out;
        const int rc = vlmtest::runCommand(QStringLiteral("DISPLAY=%1 timeout 20 xclip -selection clipboard -t %2 -o")
                                               .arg(name, QLatin1String(target)),
                                           &out);
        EXPECT_EQ(rc, 0) << target << ": " << out.constData();
        return out;
    };
    const QStringList targets = linesOf(read("TARGETS"));
    for (const char* type : {"text/uri-list", "x-special/gnome-copied-files"})
        EXPECT_TRUE(targets.contains(QLatin1String(type))) << type << " in " << targets.join(' ').toStdString();
    QStringList urls;
    for (const QString& path : paths) urls << QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
    EXPECT_EQ(linesOf(read("text/uri-list")), urls);
    EXPECT_EQ(linesOf(read("x-special/gnome-copied-files")), QStringList{QStringLiteral("copy")} + urls);
    // The URLs name the files as they are on disk.
    for (int i = 0; i < paths.size(); ++i) EXPECT_EQ(QUrl(urls[i]).toLocalFile(), paths[i]);
}

// Runs only when the test above starts it: the shell's Copy with the local
// pane focused puts the pane's chosen items on the clipboard of the X server
// named by DISPLAY; then it serves the clipboard until it is killed.
TEST(DISABLED_ClipboardOwnerChild, CopiesAndServes) {
    QApplication& app = vlmtest::guiApplication();
    vlmtest::RecordingNeighbours fakes;
    {
        Neighbours n = Neighbours::current();
        n.pasteboardController =
            std::make_shared<browser::FMPasteboardController>(std::make_unique<browser::ClipboardBackend>());
        Neighbours::install(std::move(n));
    }
    for (const QString& path : qEnvironmentVariable("VLM_CLIPBOARD_PATHS").split(QLatin1Char('\n')))
        fakes.local->answers.items << vlmtest::node(path);
    NoWindow window;
    FileManagerAppDelegate delegate(&window);
    delegate.setForcusWndType(0);
    delegate.copyAction();
    ASSERT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
    ASSERT_TRUE(vlmtest::writeFile(qEnvironmentVariable("VLM_CLIPBOARD_READY"), "owner"));
    QTimer::singleShot(120000, &app, &QCoreApplication::quit);
    app.exec();
}
