// The Get Info windows against the emulator's test seed: the texts of the
// item and the virtual-folder windows for a table of items, the caption that
// arrives after the window is filled, a window closed before it arrives, a
// failed look-up, and the pane's choice of window.
#include "ServerPaneFixture.h"

#include "server/FileInfoUIController.h"
#include "server/widgets/ServerInfoWindows.h"

#include "shell/FMGlobalFunction.h"

#include <Functions.h>
#include <NSString+ServerPath.h>
#include <NotificationCenter.h>
#include <ShareTaskController.h>
#include <StringFormat.h>

#include <QLabel>

namespace {

// Expected texts come from the string table through this look-up, with the fallback for a missing
// key, so the checks don't fix one wording. Keys are read as Latin-1, fallbacks as UTF-8.
QString text(const char* key, const char* fallback = "") {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

const QString kFileDetail = QStringLiteral("/api/file/GetFileDetail.aspx");

class ServerInfoWindowsTest : public vlmtest::ServerPaneFixture {
protected:
    // Google Test runs this even when an ASSERT has left the test body early, so faults are
    // cleared before the base fixture takes its own things down.
    void TearDown() override {
        m_emu.clearFaults();
        ServerPaneFixture::TearDown();
    }
    // A folder of 2,048 bytes: 3 files (1,000 + 1,000 + 48) and 2 folders.
    void placeCountedFolder() {
        const QString data = m_home.path() + "/data";
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const struct {
            const char* path;
            qsizetype bytes;
        } files[] = {
            {"\\Counted\\a.bin", 1000}, {"\\Counted\\Sub\\b.bin", 1000}, {"\\Counted\\Sub\\Deeper\\c.bin", 48}};
        // Each pass overwrites the same local file with the next size and then places it, so
        // writing and placing must stay paired. The ASSERT macros return from the function on
        // failure, which is why this helper has to return void.
        for (const auto& f : files) {
            ASSERT_TRUE(vlmtest::writeFile(data, QByteArray(f.bytes, 'x')));
            ASSERT_NE(m_emu.placeFile(QStringLiteral("ann"), QString::fromLatin1(f.path), data, now), 0u);
        }
        const QString empty = m_home.path() + "/empty";
        ASSERT_TRUE(vlmtest::writeFile(empty, QByteArray()));
        ASSERT_NE(m_emu.placeFile(QStringLiteral("ann"), QStringLiteral("\\zero.txt"), empty, now), 0u);
    }
};

}  // namespace

// The texts of both windows for a table of items.
TEST_F(ServerInfoWindowsTest, TextsOfTheWindows) {
    placeCountedFolder();
    logOn(m_emu.normalUser());
    ASSERT_EQ(TransferApiUtil::shareTaskController().RefreshShareTasks(), KespNoError);
    const QString fileWord = text("stringFile", "File");
    const QString folderWord = text("stringFolder", "Folder");
    const QString shareRoot = stringWithFormat(text("stringShareRoot"), {text("stringCompanyName")});
    struct Case {
        const char* name;
        QString path;
        bool virtualFolder;
        QString kind;
        QString moreSize;  // null: not checked
        QString where;     // null: not checked
        QString shownName;
        QString publishURL;    // null: the row hidden
        QString permission;    // null: the row hidden
        QString virtualDescr;  // null: the row hidden
    };
    // For the counted folder, 1,000 + 1,000 + 48 gives 2,048 bytes, and 3 files plus the folders
    // Sub and Deeper give 5 items; Counted itself is not counted. A hidden or unchecked row must
    // be QString(), which is null: an empty but non-null string would mean that the row is
    // expected to be shown.
    const Case cases[] = {
        {"file with extension", "/Projects/plan.txt", false, "txt " + fileWord, QString(), "/Projects", "plan.txt",
         QString(), QString(), QString()},
        {"counted folder", "/Counted", false, folderWord,
         stringWithFormat(text("FolderMoreSizeFormat", "%@ (%@) for %d items"),
                          {Functions::FormatSizeToString(2048), Functions::FormatSizeToBytesString(2048), 5}),
         "/", "Counted", QString(), QString(), QString()},
        {"zero bytes", "/zero.txt", false, "txt " + fileWord,
         stringWithFormat(text("FileMoreSizeFormat", "%@ (%@)"),
                          {QStringLiteral("0 KB"), QStringLiteral("Zero bytes")}),
         "/", "zero.txt", QString(), QString(), QString()},
        {"published folder", "/Fotos 日本", false, folderWord, QString(), "/", "Fotos 日本",
         FMGlobalFunction::getPublishURL(QStringLiteral("Fotos 日本")), QString(), QString()},
        {"shared folder of bob", "//bob/Music", false, folderWord, QString(), "//bob", "Music", QString(),
         TransferApiUtil::stringWithPermission(3),
         text("ShareTaskDescr", "ShareTaskDescr").replace(text("UserNameLabel", "UserNameLabel"), "bob")},
        {"bob's folder", "//bob", true, text("VirtualFolderType", "Virtual Folder"), QString(), QString(), "bob",
         QString(), QString(),
         text("ShareUserDescr", "ShareUserDescr").replace(text("UserNameLabel", "USERNAME"), "bob")},
        {"share root", "//", true, text("VirtualFolderType", "Virtual Folder"), QString(), QString(), shareRoot,
         QString(), QString(), text("ShareRootDescr", "ShareRootDescr")},
        {"own root", "/", true, text("VirtualFolderType", "Virtual Folder"), QString(), QString(),
         text("stringMyStorge", "My Storage"), QString(), QString(), text("MyStorageDescr", "MyStorageDescr")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the table itself, since the flag decides which window is built: "//bob" is a
        // virtual folder, while "//bob/Music" inside it is an ordinary item.
        ASSERT_EQ(IsVirtualFolder(c.path), c.virtualFolder);
        // The two window classes are handled through QDialog here, so their field look-up is
        // wrapped in a function. That function holds a plain pointer to the window, which stays
        // valid because the window lives until the end of the pass.
        std::unique_ptr<QDialog> window;
        std::function<QLabel*(const char*)> field;
        if (c.virtualFolder) {
            auto* w = new server::VirtualFolderInfoWindow;
            window.reset(w);
            // The path has to be set first, because initWindow looks the item up and fills the
            // labels from it.
            w->setFilePath(c.path);
            w->initWindow();
            field = [w](const char* name) { return w->field(QString::fromLatin1(name)); };
        } else {
            auto* w = new server::FileInfoWindow;
            window.reset(w);
            w->setFilePath(c.path);
            w->initWindow();
            field = [w](const char* name) { return w->field(QString::fromLatin1(name)); };
        }
        EXPECT_EQ(window->windowTitle(), stringWithFormat(text("InfoDlgTitle", "%@ Info"), {c.shownName}));
        EXPECT_EQ(field("name")->text(), c.shownName);
        EXPECT_EQ(field("kind")->text(), c.kind);
        // A QLabel left to detect its format could render a name that looks like markup; plain
        // text shows the name exactly as it is.
        EXPECT_EQ(field("name")->textFormat(), Qt::PlainText);
        // The times are only checked for being present, as the files placed by this test carry the
        // time of the run.
        EXPECT_FALSE(field("modifiedTime")->text().isEmpty());
        EXPECT_FALSE(field("createdTime")->text().isEmpty());
        if (!c.moreSize.isNull()) {
            EXPECT_EQ(field("moreSize")->text(), c.moreSize);
        }
        if (!c.where.isNull()) {
            EXPECT_EQ(field("where")->text(), c.where);
        }
        // The test never shows the window, and children of an unshown window are never visible, so
        // isVisible could not tell the rows apart; isHidden can.
        EXPECT_EQ(field("virtualFolderDescr")->isHidden(), c.virtualDescr.isNull());
        if (!c.virtualDescr.isNull()) {
            EXPECT_EQ(field("virtualFolderDescr")->text(), c.virtualDescr);
        }
        // The publish and permission rows are looked up only in the item window, so the null
        // entries of the virtual cases are not checked.
        if (c.virtualFolder) continue;
        EXPECT_EQ(field("publishURL")->isHidden(), c.publishURL.isNull());
        EXPECT_EQ(field("urlLabel")->isHidden(), c.publishURL.isNull());
        if (!c.publishURL.isNull()) {
            EXPECT_EQ(field("publishURL")->text(), c.publishURL);
        }
        EXPECT_EQ(field("permission")->isHidden(), c.permission.isNull());
        EXPECT_EQ(field("permissionLabel")->isHidden(), c.permission.isNull());
        if (!c.permission.isNull()) {
            EXPECT_EQ(field("permission")->text(), c.permission);
        }
    }
    // A failed look-up would have raised a message box, so an empty list also shows that no case
    // in the table failed.
    EXPECT_TRUE(presenter.shown().empty());
    m_emu.expectNoViolations();
}

// The caption and the description arrive after the window is filled; a
// window closed before they arrive gets nothing, and nothing breaks.
TEST_F(ServerInfoWindowsTest, DetailsArriveLate) {
    logOn(m_emu.normalUser());
    // Holds the detail answer back so that it comes after initWindow has returned, which leaves
    // time to connect to the signal below.
    m_emu.setDelay(kFileDetail, 600);
    {
        server::FileInfoWindow window;
        window.setFilePath(QStringLiteral("/Projects/plan.txt"));
        window.initWindow();
        const QString before = window.field("caption")->text();
        int changes = 0;
        QObject::connect(&window.controller(), &server::FileInfoUIController::detailsChanged, [&] { ++changes; });
        EXPECT_EQ(changes, 0);
        // Waits for exactly one change. The labels are then compared with the controller's own
        // texts, so this checks that they were refreshed, not what the seed's caption says.
        ASSERT_TRUE(vlmtest::waitUntil([&] { return changes == 1; }, 20000));
        EXPECT_EQ(window.field("caption")->text(), window.controller().texts().caption);
        EXPECT_EQ(window.field("description")->text(), window.controller().texts().description);
        Q_UNUSED(before);
    }
    // Closed first.
    {
        auto window = std::make_unique<server::FileInfoWindow>();
        window->setFilePath(QStringLiteral("/readme.txt"));
        window->initWindow();
        // Destroys the window while its detail request may still be unanswered, which is why it is
        // held by a pointer.
        window.reset();
    }
    const int before = m_emu.requests(kFileDetail).size();
    // The log is not cleared in this test, so two requests mean one from each window. The wait
    // that follows has a condition that is never true: it just runs for 1,500, well past the delay
    // of 600, to give the late answer time to arrive.
    ASSERT_TRUE(vlmtest::waitUntil([&] { return m_emu.requests(kFileDetail).size() >= 2; }, 20000)) << before;
    // The late answer is posted to the GUI thread and dropped there.
    vlmtest::waitUntil([] { return false; }, 1500);
    m_emu.expectNoViolations();
}

// A look-up that fails says so; the log-off's notice closes the window.
TEST_F(ServerInfoWindowsTest, FailuresAndLogOff) {
    logOn(m_emu.normalUser());
    // The answer is queued before the look-up, because the failure box comes up during initWindow;
    // the next check finds it without waiting.
    presenter.answer(0);
    server::FileInfoWindow missing;
    missing.setFilePath(QStringLiteral("/no such file.txt"));
    missing.initWindow();
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown().back().informative, text("FailedToGetFileMsg"));
    EXPECT_FALSE(missing.controller().isFilled());

    server::FileInfoWindow window;
    window.setFilePath(QStringLiteral("/readme.txt"));
    window.initWindow();
    window.show();
    ASSERT_TRUE(window.isVisible());
    vlm::NotificationCenter::defaultCenter().postNotification(QString::fromLatin1(vlm::kCloseChildWindowsNotification));
    // Waits instead of checking at once, so the window may also close a little after the notice is
    // posted.
    EXPECT_TRUE(vlmtest::waitUntil([&] { return !window.isVisible(); }));
    m_emu.expectNoViolations();
}

namespace {

// Kept at file level because the recorder is a plain function and can capture nothing. It outlives
// a test run, so the test clears it first.
QStringList s_runs;
void recordRun(bool virtualFolder, const QString& path) {
    s_runs << (virtualFolder ? QStringLiteral("virtual ") : QStringLiteral("item ")) + path;
}

}  // namespace

// Get Info: the first item to operate on, else the shown folder; a virtual
// folder gets its own window.
TEST_F(ServerInfoWindowsTest, GetInfoPicksItsWindow) {
    logOn(m_emu.normalUser());
    // The runner is shared beyond this test, so the installed one is kept and put back before the
    // results are compared. An ASSERT placed in between could return early and leave the recorder
    // installed.
    const server::InfoWindowRunner installed = server::infoWindowRunner();
    server::setInfoWindowRunner(&recordRun);
    s_runs.clear();
    show(QStringLiteral("/"));
    // With no selection and no clicked row there is no item to operate on, so the shown folder "/"
    // is used and recorded as "virtual /".
    pane->removeAllSelections();
    pane->setClickedRow(-1);
    EXPECT_TRUE(pane->runMenuAction(QStringLiteral("getInfoAction")));
    show(QStringLiteral("/Projects"));
    pane->removeAllSelections();
    pane->setClickedRow(pane->findRowIndexByPath(QStringLiteral("/Projects/plan.txt")));
    EXPECT_TRUE(pane->runMenuAction(QStringLiteral("getInfoAction")));
    // The selection is still empty, so dropping the clicked row falls back to "/Projects"; that is
    // not a virtual folder and is recorded as "item /Projects".
    pane->setClickedRow(-1);
    EXPECT_TRUE(pane->runMenuAction(QStringLiteral("getInfoAction")));
    server::setInfoWindowRunner(installed);
    EXPECT_EQ(s_runs, (QStringList{"virtual /", "item /Projects/plan.txt", "item /Projects"}));
    m_emu.expectNoViolations();
}
