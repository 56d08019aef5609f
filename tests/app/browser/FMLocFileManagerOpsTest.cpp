// The local manager's operations: delete and rename under the rules of
// folder synchronisation and the transfer queue, the trash, the information
// window over D-Bus, opening files, the synchronised folder's icon.
#include "browser/FMLocFileManager.h"
#include "shell/FMLogonController.h"

#include "ScriptedPane.h"

#include <GuiApplication.h>
#include <LoadString.h>
#include <ScriptedPresenter.h>
#include <StringFormat.h>
#include <TestHome.h>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>
#include <QUrl>

#include <csignal>
#include <mutex>

namespace {

using browser::FMLocFileManager;
using vlmtest::writeFile;

// The fixture gives each test a fresh home with a small tree, and a manager to work on it. Several
// tests run shell commands that read "$HOME", so they count on the TestHome having set that
// variable to its own path.
class FMLocFileManagerOpsTest : public ::testing::Test {
protected:
    // Each of the four files holds its own name as content. Later checks rest on that: taken.txt
    // must still read "taken.txt" after a refused rename, and one.txt is 7 bytes long.
    void SetUp() override {
        root = home.path() + QStringLiteral("/tree");
        for (const char* name : {"one.txt", "two.txt", "three.txt", "taken.txt"})
            ASSERT_TRUE(writeFile(root + QLatin1Char('/') + QLatin1String(name), name));
        ASSERT_TRUE(writeFile(root + QStringLiteral("/folder/inside.txt"), "in"));
        // Drops the shared LoadString instance, so that nothing an earlier test left in it carries
        // over into this one.
        LoadString::shareLoadString().reset();
    }

    // Works from the current value of root, as exists() does. A test that points root at another
    // tree moves both helpers with it.
    std::shared_ptr<FileAttributeNode> node(const QString& name) {
        return manager.getFileAttributeByPath(root + QLatin1Char('/') + name);
    }
    bool exists(const QString& name) const { return QFileInfo::exists(root + QLatin1Char('/') + name); }
    QStringList shownInformative() const {
        QStringList out;
        for (const auto& shown : presenter.shown()) out << shown.informative;
        return out;
    }

    // The order of these members matters. They are made from top to bottom and destroyed in
    // reverse, so the home is there before the manager and outlives it, as do the presenter and
    // the neighbours.
    vlmtest::TestHome home;
    vlmtest::ScriptedPresenter presenter;
    vlmtest::RecordingNeighbours neighbours;
    QString root;
    FMLocFileManager manager;
};

// Runs one deletion per table row and compares four views of it: what the pane was told, what is
// left on disk, how many messages appeared and what sync heard. deleteSelectedItems answers true
// in all rows, even where the user cancels or an item is held back.
TEST_F(FMLocFileManagerOpsTest, DeleteAsksSyncAndTheQueueItemByItem) {
    // Buttons of the synchronised item's question: Yes, Yes to all, NO, Cancel.
    enum { kYes = 0, kYesToAll = 1, kNo = 2, kCancel = 3 };
    // One deletion and its expected outcome. The names are relative to the row's tree, and abs()
    // turns them into full paths before they are compared.
    struct Case {
        const char* what;
        QStringList items, syncPaths, inUse, busy;
        // Must hold exactly as many answers as questions are asked, because the row fails if one
        // is left over.
        QList<int> answers;  // button indexes, in order
        bool tick = false;   // the in-use message's box
        // Listed in the order of deletion. Items that are not named here must still exist
        // afterwards.
        QStringList gone;
        // A single name, since sync is told once at most. With one.txt and folder both
        // synchronised and both deleted, the one call carries one.txt, the first of them.
        QString toldSync;  // deletePathsByUser's path
        int messages;
    };
    // NO skips one item and goes on, while Cancel ends the run but keeps what was done: with
    // two.txt cancelled, one.txt is already gone and three.txt is never reached. Two items in use
    // give one message if the box is ticked and two if not. Two items that sync refuses give a
    // single message without any tick.
    const QList<Case> cases = {
        {"first sync item answered NO",
         {"one.txt", "two.txt", "three.txt"},
         {"one.txt"},
         {},
         {},
         {kNo},
         false,
         {"two.txt", "three.txt"},
         {},
         1},
        {"first sync item answered Cancel",
         {"one.txt", "two.txt", "three.txt"},
         {"one.txt"},
         {},
         {},
         {kCancel},
         false,
         {},
         {},
         1},
        {"second answered Cancel",
         {"one.txt", "two.txt", "three.txt"},
         {"two.txt"},
         {},
         {},
         {kCancel},
         false,
         {"one.txt"},
         {},
         1},
        {"Yes to all asks once",
         {"one.txt", "folder", "three.txt"},
         {"one.txt", "folder"},
         {},
         {},
         {kYesToAll},
         false,
         {"one.txt", "folder", "three.txt"},
         "one.txt",
         1},
        {"Yes asks each",
         {"one.txt", "folder"},
         {"one.txt", "folder"},
         {},
         {},
         {kYes, kYes},
         false,
         {"one.txt", "folder"},
         "one.txt",
         2},
        {"in use, box ticked",
         {"one.txt", "two.txt", "three.txt"},
         {},
         {"one.txt", "two.txt"},
         {},
         {0},
         true,
         {"three.txt"},
         {},
         1},
        {"in use, box not ticked", {"one.txt", "two.txt"}, {}, {"one.txt", "two.txt"}, {}, {0, 0}, false, {}, {}, 2},
        {"sync refuses",
         {"one.txt", "two.txt", "three.txt"},
         {},
         {},
         {"one.txt", "two.txt"},
         {0},
         false,
         {"three.txt"},
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new home for each row, as the row before may have deleted the files this one needs.
        // The fixture's root is pointed at it, so exists() looks in the right tree.
        vlmtest::TestHome caseHome;
        root = caseHome.path() + QStringLiteral("/tree");
        for (const char* name : {"one.txt", "two.txt", "three.txt"})
            ASSERT_TRUE(writeFile(root + QLatin1Char('/') + QLatin1String(name), name));
        ASSERT_TRUE(writeFile(root + QStringLiteral("/folder/inside.txt"), "in"));
        vlmtest::ScriptedPresenter scripted;
        // Every answer of the row carries the same tick. The presenter and the neighbours made
        // here are not handed to the manager: making them is enough for it to use them in place of
        // the fixture's.
        for (int answer : c.answers) scripted.answer(answer, c.tick);
        vlmtest::RecordingNeighbours recorded;
        // Takes root by reference, so it gives paths in this row's tree. It keeps the order of the
        // names, which the comparison of deletions depends on.
        auto abs = [&](const QStringList& names) {
            QStringList out;
            for (const QString& n : names) out << root + QLatin1Char('/') + n;
            return out;
        };
        // These three lists drive the three hurdles an item can meet: the question about
        // synchronised items, the message for items in the transfer queue, and the refusal by
        // sync.
        recorded.sync->syncPaths = abs(c.syncPaths);
        recorded.taskList->copyPastePaths = abs(c.inUse);
        recorded.sync->busyPaths = abs(c.busy);
        vlmtest::RecordingPane pane(manager);
        for (const QString& name : c.items) {
            auto n = manager.getFileAttributeByPath(root + QLatin1Char('/') + name);
            ASSERT_TRUE(n);
            n->setFileKind(QStringLiteral("Document"));  // a folder is known by what it is, not its kind text
            pane.operateOn << n;
        }
        EXPECT_TRUE(manager.deleteSelectedItems(true));
        QStringList deleted;
        // The section from the first colon onwards keeps the path whole, even if it had a colon of
        // its own.
        for (const QString& call : pane.trace.calls())
            if (call.startsWith(QStringLiteral("deleteFileFromContents:"))) deleted << call.section(':', 1);
        // Compares order as well as content: the pane hears of the deletions in the order of the
        // selection, and of no item that was kept.
        EXPECT_EQ(deleted, abs(c.gone));
        for (const QString& name : c.items) EXPECT_EQ(exists(name), !c.gone.contains(name)) << name.toStdString();
        EXPECT_EQ(scripted.shown().size(), size_t(c.messages));
        // A leftover answer would mean that a question the row expects was never asked.
        EXPECT_EQ(scripted.pendingAnswers(), 0u);
        const QStringList told = recorded.trace.calls().filter(QStringLiteral("sync.deletePathsByUser"));
        EXPECT_EQ(told, c.toldSync.isEmpty()
                            ? QStringList()
                            : QStringList({QStringLiteral("sync.deletePathsByUser:") + root + QLatin1Char('/') +
                                           c.toldSync + QStringLiteral(":YES:NO")}));
        // The pane reloads first and then picks a new selection. Both come last in each row, even
        // if nothing was deleted.
        EXPECT_EQ(pane.trace.calls().mid(pane.trace.calls().size() - 2),
                  QStringList({"reloadListItemsEx", "bestSelectAfterDelete"}));
        // The single question is asked for the first item, one.txt, so its text speaks of a file
        // although the answer also covers the folder.
        if (QString(c.what) == QLatin1String("Yes to all asks once")) {
            EXPECT_TRUE(scripted.shown().front().informative.contains(QStringLiteral("The file")));
        }
        // The second question is about the folder. Its kind was set to "Document" above, so the
        // word "folder" can't have come from the kind text.
        if (QString(c.what) == QLatin1String("Yes asks each")) {
            EXPECT_TRUE(scripted.shown().back().informative.contains(QStringLiteral("The folder")))
                << scripted.shown().back().informative.toStdString();
        }
    }
}

// A failure to trash must not turn into a permanent deletion: the call answers false and the file
// stays where it was.
TEST_F(FMLocFileManagerOpsTest, AFailedTrashAnswersNoAndKeepsTheItem) {
    ASSERT_TRUE(QDir(home.dataHome() + QStringLiteral("/Trash")).removeRecursively());
    // An ordinary file takes the place of the Trash folder, so nothing can be put into it. Unlike
    // removed write permission, this also stops a test that runs as root.
    ASSERT_TRUE(writeFile(home.dataHome() + QStringLiteral("/Trash"), "not a folder"));
    vlmtest::RecordingPane pane(manager);
    pane.operateOn << node(QStringLiteral("one.txt"));
    EXPECT_FALSE(manager.deleteSelectedItems(true));
    EXPECT_TRUE(exists(QStringLiteral("one.txt")));
    // The pane must not drop the item from its view while the file still exists.
    EXPECT_TRUE(pane.trace.calls().filter(QStringLiteral("deleteFileFromContents")).isEmpty());
    // The same failure reached directly, without a selection or a pane.
    EXPECT_FALSE(manager.moveToTrash(root + QStringLiteral("/two.txt")));
    EXPECT_TRUE(exists(QStringLiteral("two.txt")));
}

// Trashes two files of the same name, one through the manager and one through gio, and reads both
// records with the same code.
TEST_F(FMLocFileManagerOpsTest, TrashEntriesReadAsGioTrashWritesThem) {
    // The space, the "%" and the "#" are the hard part, as they have to be percent-encoded in the
    // record: "100%" is written as "100%25".
    const QString odd = QStringLiteral("it's 100% #1.txt");
    ASSERT_TRUE(writeFile(root + QLatin1Char('/') + odd, "ours"));
    ASSERT_TRUE(writeFile(home.path() + QStringLiteral("/gio/") + odd, "gio"));
    ASSERT_TRUE(manager.moveToTrash(root + QLatin1Char('/') + odd));
    // The shell expands the pattern itself, so the odd name needs no quoting here.
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("gio trash \"$HOME\"/gio/*")), 0);
    const QString info = home.dataHome() + QStringLiteral("/Trash/info/");
    const QStringList infos = QDir(info).entryList(QDir::Files, QDir::Name);
    // Two records show that the second file, which has the same name as the first, did not
    // overwrite the first one's entry.
    ASSERT_EQ(infos.size(), 2) << infos.join(',').toStdString();
    QStringList paths;
    for (const QString& name : infos) {
        QFile f(info + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        EXPECT_EQ(lines.value(0), QByteArray("[Trash Info]"));
        // Skips the five characters of "Path=" and decodes the rest, which must give the full
        // original path.
        for (const QByteArray& line : lines)
            if (line.startsWith("Path=")) paths << QUrl::fromPercentEncoding(line.mid(5));
    }
    // Directory order says nothing about which record is whose. After sorting, the path under
    // "gio" comes before the one under "tree".
    paths.sort();
    EXPECT_EQ(paths, QStringList({home.path() + QStringLiteral("/gio/") + odd, root + QLatin1Char('/') + odd}));
}

// The rows share one tree and build on each other. one.txt changes its name in the fourth row, so
// no later row may use it, and two.txt is really renamed only in the last.
TEST_F(FMLocFileManagerOpsTest, RenamesByTheTable) {
    struct Case {
        const char* from;
        // Null and empty are separate rows, and both mean that the name stays as it is.
        QString typed;
        QString nodeName;  // after
        QString onDisk;    // the name on disk after
        QString message;   // the message shown, if any
    };
    // Builds the expected text from the same string table, so that the rows don't depend on its
    // wording.
    auto message = [](const char* key, const QList<FormatValue>& values = {}) {
        return stringWithFormat(LoadString::GetValueByKey(QString::fromLatin1(key), QString()), values);
    };
    // An empty text means "no message" in the table. If this key were missing, its row would
    // silently expect none, so the test stops here instead.
    ASSERT_TRUE(LoadString::GetValueByKey(QStringLiteral("msgLocFileNameWithDot"), QString()).size() > 0);
    // Puts three.txt in the transfer queue, which is what makes its rename refused with a message.
    neighbours.taskList->copyPastePaths = {root + QStringLiteral("/three.txt")};
    const QList<Case> cases = {
        {"one.txt", QString(), "one.txt", "one.txt", {}},
        {"one.txt", QStringLiteral(""), "one.txt", "one.txt", {}},
        {"one.txt", "one.txt", "one.txt", "one.txt", {}},
        {"one.txt", "One.TXT", "One.TXT", "One.TXT", {}},  // case-only: renamed on disk
        {"two.txt", ".two", "two.txt", "two.txt", message("msgLocFileNameWithDot")},
        {"two.txt", "taken.txt", "two.txt", "two.txt", {}},  // both kept
        {"two.txt", "sub/two.txt", "two.txt", "two.txt", {}},
        {"three.txt", "busy.txt", "three.txt", "three.txt",
         message("editFileUsing", {QStringLiteral("File"), QStringLiteral("three.txt")})},
        {"two.txt", "it's \"2\".txt", "it's \"2\".txt", "it's \"2\".txt", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.typed.toStdString());
        // The presenter is shared by all rows, so a row counts only the messages added since it
        // began.
        const size_t shownBefore = presenter.shown().size();
        if (!c.message.isEmpty()) presenter.answer(0);
        auto n = node(QString::fromUtf8(c.from));
        ASSERT_TRUE(n);
        // The node already bears the typed name when the rename is asked for. A refused rename
        // therefore has to put the old one back: ".two" goes in, and "two.txt" must come out.
        n->setName(c.typed);
        manager.renameNode(n, c.typed);
        EXPECT_EQ(n->name(), c.nodeName);
        EXPECT_EQ(n->filePath(), root + QLatin1Char('/') + c.onDisk);
        EXPECT_TRUE(exists(c.onDisk));
        EXPECT_EQ(presenter.shown().size(), shownBefore + (c.message.isEmpty() ? 0 : 1));
        if (!c.message.isEmpty()) {
            EXPECT_EQ(presenter.shown().back().informative, c.message);
        }
    }
    // The refused rename of two.txt to taken.txt must not have overwritten the file that had the
    // name.
    QFile taken(root + QStringLiteral("/taken.txt"));
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), QByteArray("taken.txt"));
    EXPECT_FALSE(exists(QStringLiteral("one.txt")));  // "One.TXT" alone

    // A folder's rename moves its descendants' paths and tells sync.
    vlmtest::RecordingPane pane(manager);
    auto folder = node(QStringLiteral("folder"));
    folder->setName(QStringLiteral("renamed"));
    manager.renameNode(folder, QStringLiteral("renamed"));
    EXPECT_TRUE(exists(QStringLiteral("renamed/inside.txt")));
    // The pane was made after the table had run, so its trace holds the folder's rename alone and
    // can be compared whole.
    EXPECT_EQ(pane.trace.calls(),
              QStringList({QStringLiteral("recurSetNewPath:") + root + "/folder:" + root + "/renamed"}));
    // The neighbours have been recording since the start of the test, so this looks for one call
    // among possible others.
    EXPECT_TRUE(neighbours.trace.calls().contains(QStringLiteral("sync.editSyncFolderNameByUser:") + root +
                                                  "/folder:renamed:YES"));
}

// The steps share the tree and the destination folder, whose final listing sums up the copy and
// the two moves.
TEST_F(FMLocFileManagerOpsTest, OperationsByNameAndListsOfItems) {
    const QString dest = home.path() + QStringLiteral("/dest");
    ASSERT_TRUE(QDir().mkpath(dest));
    // Duplicating needs no destination: the copy lands beside the original, with " copy" put
    // before the suffix.
    EXPECT_TRUE(manager.doFileOperation(root + QStringLiteral("/one.txt"), QString(), QStringLiteral("duplicate")));
    EXPECT_TRUE(exists(QStringLiteral("one copy.txt")));
    EXPECT_TRUE(manager.doFileOperation(root + QStringLiteral("/one.txt"), dest, QStringLiteral("copy")));
    EXPECT_TRUE(QFileInfo::exists(dest + QStringLiteral("/one.txt")));
    EXPECT_TRUE(manager.doFileOperation(root + QStringLiteral("/folder"), QString(), QStringLiteral("compress")));
    EXPECT_TRUE(exists(QStringLiteral("folder.zip")));
    // An operation name the manager doesn't know is answered with false.
    EXPECT_FALSE(manager.doFileOperation(root + QStringLiteral("/one.txt"), dest, QStringLiteral("launch")));
    // A path that doesn't exist is passed over without harm to the rest of the list. The next call
    // does the same for an address that is not a local file.
    manager.movefiles({root + QStringLiteral("/two.txt"), root + QStringLiteral("/missing")}, dest);
    manager.movefilesByURL(
        {QUrl::fromLocalFile(root + QStringLiteral("/three.txt")), QUrl(QStringLiteral("https://example.com/x"))},
        dest);
    EXPECT_EQ(QDir(dest).entryList(QDir::Files, QDir::Name), QStringList({"one.txt", "three.txt", "two.txt"}));
    // The paste's replace: the copy replaces the item of that name.
    ASSERT_TRUE(writeFile(root + QStringLiteral("/one.txt"), "newer"));
    EXPECT_TRUE(manager.copyFile(root + QStringLiteral("/one.txt"), dest));
    QFile replaced(dest + QStringLiteral("/one.txt"));
    ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
    EXPECT_EQ(replaced.readAll(), QByteArray("newer"));
    // A folder can't be moved into itself, so this is refused.
    EXPECT_FALSE(manager.movefile(root + QStringLiteral("/folder"), root + QStringLiteral("/folder")));
}

// A local path must reach the presenter as a file and not as an address.
TEST_F(FMLocFileManagerOpsTest, FilesOpenThroughThePresenter) {
    EXPECT_TRUE(manager.openFile(root + QStringLiteral("/one.txt")));
    EXPECT_EQ(presenter.openedLocalFiles(), QStringList({root + QStringLiteral("/one.txt")}));
    EXPECT_TRUE(presenter.openedAddresses().isEmpty());
}

TEST_F(FMLocFileManagerOpsTest, SynchronisedFoldersHaveTheirOwnIconWhenLoggedOn) {
    const QString folder = root + QStringLiteral("/folder");
    neighbours.sync->syncPaths = {folder};
    // Without a logon, the folder gets the ordinary icon although sync already knows its path. The
    // names in an icon string are separated by "|" and tried from left to right.
    EXPECT_TRUE(manager.getIconForFile(folder, true).startsWith(QStringLiteral("folder|")));
    FMLogonController::setIsLogon(true);
    const QString icon = manager.getIconForFile(folder, true);
    // The flag is static and would outlive this test, so it is put back before anything is
    // checked.
    FMLogonController::setIsLogon(false);
    EXPECT_TRUE(icon.endsWith(QStringLiteral("/SynchronizeFolder.png"))) << icon.toStdString();
    EXPECT_TRUE(QFileInfo::exists(icon));
    // Files end their chain with a bundled image, for a desktop without a theme.
    const QString file = manager.getIconForFile(root + QStringLiteral("/one.txt"), false);
    EXPECT_TRUE(file.startsWith(QStringLiteral("text-plain|text-x-generic|"))) << file.toStdString();
    // The last section of "text-plain|text-x-generic|/some/image" is the image's path, and that
    // file has to exist.
    EXPECT_TRUE(QFileInfo::exists(file.section(QLatin1Char('|'), -1)));
}

// A stand-in of the desktop file manager's D-Bus service: records each call.
class FileManager1StandIn : public QDBusVirtualObject {
public:
    // Runs on the service's thread. The call is recorded before the reply is sent, so the record
    // is complete by the time the waiting caller goes on.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            // Written as member, item addresses and startup id with colons between them. The
            // addresses contain colons too, which the test allows for when it takes the text
            // apart.
            calls << message.member() + QLatin1Char(':') + message.arguments().value(0).toStringList().join('|') +
                         QLatin1Char(':') + message.arguments().value(1).toString();
        }
        // The caller is blocked until this empty reply arrives.
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
    // Guards the list of calls, which is written on the service's thread and read on the test's.
    std::mutex lock;
    QStringList calls;
};

TEST_F(FMLocFileManagerOpsTest, ThePropertiesWindowIsTheDesktopsElseOurOwn) {
    vlmtest::guiApplication();  // Qt D-Bus runs its connections through the application
    // A bus of its own, which answers once it listens: its address, then its
    // process.
    QByteArray out;
    // With --fork the command returns while the bus goes on running in the background. The address
    // and the process number both go to standard output, one line each.
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("dbus-daemon --session --fork --print-address=1 --print-pid=1"), &out),
              0);
    const QList<QByteArray> lines = out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << out.toStdString();
    const QString address = QString::fromUtf8(lines[0].trimmed());
    const pid_t busPid = pid_t(lines[1].trimmed().toInt());
    ASSERT_FALSE(address.isEmpty());
    ASSERT_GT(busPid, 0);
    // Ends the bus on every way out, including a failed ASSERT. It comes after the check that the
    // number is above zero, since kill() with 0 would signal the test's own process group.
    const auto endBus = qScopeGuard([busPid] { ::kill(busPid, SIGTERM); });
    QStringList shown;
    // The maker refers to the local list, so it has to be taken out again before the test ends. It
    // answers true for any path.
    FMLocFileManager::setInfoWindowMaker([&](const QString& path) {
        shown << path;
        return true;
    });
    FMLocFileManager::setBusAddress(address);
    const QString odd = root + QStringLiteral("/it's \"a\" name 100%.txt");
    ASSERT_TRUE(writeFile(odd, "x"));

    // No service: our own window.
    EXPECT_TRUE(manager.openSysInfoWindow(odd));
    EXPECT_EQ(shown, QStringList({odd}));

    {
        // The service answers on a thread of its own (the call blocks this one).
        // Moved there before it starts, so that the start orders the move.
        QThread serviceThread;
        FileManager1StandIn standIn;
        standIn.moveToThread(&serviceThread);
        serviceThread.start();
        // The service gets a connection of its own, so that it is a separate client on the bus
        // from the manager.
        QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("standin"));
        // The object is registered before the name, so whoever finds the service by name also
        // finds something there to answer.
        ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &standIn));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        EXPECT_TRUE(manager.openSysInfoWindow(odd));
        service.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("standin"));
        serviceThread.quit();
        serviceThread.wait();
        std::lock_guard<std::mutex> guard(standIn.lock);
        ASSERT_EQ(standIn.calls.size(), 1);
        const QString uri = standIn.calls.first().section(QLatin1Char(':'), 1, -2);
        EXPECT_EQ(QUrl(uri).toLocalFile(), odd) << uri.toStdString();
        EXPECT_TRUE(standIn.calls.first().startsWith(QStringLiteral("ShowItemProperties:file:///")));
    }
    // Still the one entry from before the service was there: when the desktop answers, our own
    // window stays shut.
    EXPECT_EQ(shown.size(), 1);
    // The maker would have said true, so this false comes from the manager's own look at the path.
    EXPECT_FALSE(manager.openSysInfoWindow(root + QStringLiteral("/missing")));
    // The address, the maker and the named connection belong to the whole process, not to the
    // fixture. They are cleared so that later tests don't meet a bus that has ended.
    FMLocFileManager::setBusAddress(QString());
    FMLocFileManager::setInfoWindowMaker({});
    QDBusConnection::disconnectFromBus(QStringLiteral("vlm-browser-bus"));
}

// Compares the values for the window with what stat prints for the same file.
TEST_F(FMLocFileManagerOpsTest, ItemInfoForTheWindow) {
    const auto info = FMLocFileManager::itemInfo(root + QStringLiteral("/one.txt"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, QStringLiteral("one.txt"));
    EXPECT_EQ(info->size, 7);
    EXPECT_EQ(info->location, root);
    QByteArray out;
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("stat -c '%A %U:%G %Y' \"$HOME\"/tree/one.txt"), &out), 0);
    const QList<QByteArray> fields = out.trimmed().split(' ');
    // stat puts a type character before the nine permission letters, and the manager's text has
    // only the letters. "-" is the type of an ordinary file.
    EXPECT_EQ(QStringLiteral("-") + info->permissions, QString::fromUtf8(fields[0]));
    EXPECT_EQ(info->owner, QString::fromUtf8(fields[1]));
    EXPECT_EQ(info->modified.toSecsSinceEpoch(), fields[2].toLongLong());
    const auto folder = FMLocFileManager::itemInfo(root + QStringLiteral("/folder"));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->isFolder);
    // A folder has no size of its own to show, and -1 keeps it apart from an empty file's 0.
    EXPECT_EQ(folder->size, -1);
    EXPECT_FALSE(FMLocFileManager::itemInfo(root + QStringLiteral("/missing")));
}

}  // namespace
