// The progress window's widgets, offscreen: the texts of a refresh reach
// their fields, Close and the shell's close of child windows end it.
#include "sync/SyncTransferWndController.h"
#include "sync/widgets/SyncTransferWnd.h"

#include <GuiApplication.h>
#include <LoadString.h>
#include <NotificationCenter.h>
#include <TestHome.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QPushButton>

namespace {

using foldersync::SyncTransferSnapshot;
using foldersync::SyncTransferWnd;

// Drives one progress window from its scan message through a refresh to the close, reading the
// results back from its fields. Texts and numbers go in through the controller, which the window
// owns, and come out through the window's fieldText and percent getters. The string table has to
// be in place before the window is built, and the controller may be used only until the window is
// deleted.
TEST(SyncTransferWndWidgetTest, ShowsARefreshAndCloses) {
    vlmtest::guiApplication();
    vlmtest::FixtureBundle bundle;
    bundle.setStrings(QStringLiteral("resource"), {{"TimeFormat", "%d h %d min %d s"},
                                                   {"SyncTransferCount", "%lld of %lld files done, %lld failed"},
                                                   {"SyncUploadPath", "Uploading:"},
                                                   {"StringClose", "Close"}});
    // The string loader is shared by the whole process, so it is reset once the bundle holds the
    // test's strings.
    LoadString::shareLoadString().reset();
    auto* window = new SyncTransferWnd;
    foldersync::SyncTransferWndController& controller = window->controller();
    controller.setScanMsg(QStringLiteral("Comparing /Docs..."));
    controller.awakeFromNib();
    controller.setBShow(true);
    window->open();
    EXPECT_EQ(window->fieldText(QStringLiteral("TransferStatusInfo")), QStringLiteral("Comparing /Docs..."));
    EXPECT_EQ(window->fieldText(QStringLiteral("filePathNote")), QStringLiteral("Uploading:"));

    SyncTransferSnapshot s;
    s.totalSize = 200;
    s.sentSize = 50;
    s.hasProgress = true;
    s.filePercent = 40;
    s.localPath = QStringLiteral("/home/u/Work/a.bin");
    // The time left comes from these three values: 3825 - 100 = 3725 bytes at speed 1 give 3725 s,
    // which is 1 h 2 min 5 s.
    s.thisSize = 3825;
    s.fileSentSize = 100;
    s.speed = 1;
    s.upload = true;
    s.doneCount = 1;
    s.totalCount = 3;
    controller.refreshPrgBarInfo(s);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->fieldText(QStringLiteral("filePath")), QStringLiteral("/home/u/Work/a.bin"));
    EXPECT_EQ(window->fieldText(QStringLiteral("fileTimeLeft")), QStringLiteral("1 h 2 min 5 s"));
    EXPECT_EQ(window->fieldText(QStringLiteral("TransferStatusInfo")), QStringLiteral("1 of 3 files done, 0 failed"));
    // The file's percentage is the snapshot's own 40, not 100 of 3825 bytes, which would be about
    // 2.
    EXPECT_EQ(window->filePercent(), 40);
    // The task's percentage is worked out from the sizes: 50 of 200 is 25.
    EXPECT_EQ(window->taskPercent(), 25);
    const QString artefacts = QDir::currentPath() + QStringLiteral("/artefacts");
    QDir().mkpath(artefacts);
    window->grab().save(artefacts + QStringLiteral("/SyncTransferWnd.png"));

    // The shell closes every child window.
    vlm::NotificationCenter::defaultCenter().postNotification(QString::fromLatin1(vlm::kCloseChildWindowsNotification));
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller.bShow());
    EXPECT_FALSE(window->isVisible());
    // Closing also empties the path field. The window is still read here, so closing must not
    // delete it.
    EXPECT_EQ(window->fieldText(QStringLiteral("filePath")), QStringLiteral(""));
    delete window;
    // Later tests in this process must not inherit the loader state built on this bundle.
    LoadString::shareLoadString().reset();
}

}  // namespace
