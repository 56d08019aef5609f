// The transfer commands end to end against the emulator: items, the add
// thread under the wait dialog, the overwrite prompt (a scripted presenter)
// and the folder walks, through the test's own controller.
#include "QueueHarness.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FMLogonController.h"
#include "shell/UnsavableNames.h"

#include <FileNameOfCharacterMapping.h>
#include <Functions.h>
#include <LoadString.h>
#include <MainThread.h>
#include <NSString+ServerPath.h>
#include <Service.h>
#include <StringFormat.h>
#include <TestHome.h>
#include <VLMMessagebox.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

using namespace queue;

namespace {

QString run(const QString& command) {
    QByteArray out;
    vlmtest::runCommand(command, &out);
    return QString::fromUtf8(out).trimmed();
}

QString sqlite(const QString& db, const QString& sql) {
    return run(QStringLiteral("sqlite3 -batch '%1' '%2' 2>&1").arg(db, sql));
}

// md5 and relative path of every file below the folder, sorted.
QString md5Tree(const QString& folder) {
    return run(QStringLiteral("cd '%1' && find . -type f | sort | xargs -d '\\n' md5sum").arg(folder));
}

bool write(const QString& path, const QByteArray& data) { return vlmtest::writeFile(path, data); }

// Buttons of the overwrite box (style 4), by position.
enum Button { kYes = 0, kYesToAll = 1, kNo = 2, kCancel = 3 };

class TransferCommandsTest : public vlmtest::QueueHarness {
protected:
    void SetUp() override {
        QueueHarness::SetUp();
        // The shipped string tables, so that every text is the program's.
        for (const char* table : {"common", "resource"}) {
            const QString name = QStringLiteral("strings/en.lproj/%1.strings").arg(QLatin1String(table));
            m_bundle.writeFile(name, vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + name));
        }
        LoadString::shareLoadString().reset();
        FMLogonController::setIsLogon(true);
    }
    void TearDown() override {
        FMLogonController::setIsLogon(false);
        QueueHarness::TearDown();
        LoadString::shareLoadString().reset();
    }

    QStringList rowPaths(int type) {
        QStringList out;
        for (const TaskRow& r : list().getTaskArrayCopy())
            if (r->type() == type) out << r->localPath();
        out.sort();
        return out;
    }
    // The informative texts of the boxes shown so far.
    QStringList prompts() const {
        QStringList out;
        for (const auto& shown : presenter.shown()) out << shown.informative;
        return out;
    }
    QString ann() { return m_emu.normalUser().name; }
    // A server file with the bytes of a local file, dated like it.
    void placeLike(const QString& servicePath, const QString& local) {
        ASSERT_NE(m_emu.placeFile(ann(), servicePath, local, QFileInfo(local).lastModified()), 0u);
    }
    void placeBytes(const QString& servicePath, const QByteArray& bytes) {
        const QString staged = m_home.path() + "/staged.bin";
        ASSERT_TRUE(write(staged, bytes));
        ASSERT_NE(m_emu.placeFile(ann(), servicePath, staged, QDateTime::currentDateTimeUtc().addDays(-3)), 0u);
    }
    bool serverFolderExists(const QString& path) {
        PathTreeController& tree = TransferApiUtil::sharePathTreeController();
        tree.ClearSvrPathTree();
        std::shared_ptr<PathInfo> record;
        return tree.FindPath(path, record, false) == KespNoError && record && record->isFolder();
    }
};

}  // namespace

// A tree with nested folders, an empty folder and a folder holding only
// folders: one row per file, the folders without files made on the server,
// the list stored; uploaded, then downloaded back equal byte for byte.
TEST_F(TransferCommandsTest, UploadOfATreeAndDownloadBack) {
    const QString src = m_home.path() + "/src/Top";
    ASSERT_TRUE(write(src + "/a.txt", "alpha"));
    ASSERT_TRUE(write(src + "/sub/b.bin", QByteArray(70000, 'b')));
    ASSERT_TRUE(write(src + "/sub/deep/c.bin", "gamma"));
    ASSERT_TRUE(write(src + "/only/leaf/d.bin", "delta"));
    ASSERT_TRUE(QDir().mkpath(src + "/only/bare"));
    ASSERT_TRUE(QDir().mkpath(src + "/empty"));
    ASSERT_TRUE(write(src + "/.hidden.txt", "left out"));
    // A link is never followed: neither the file nor the folder behind it.
    ASSERT_TRUE(write(m_home.path() + "/outside/x.bin", "outside"));
    ASSERT_EQ(::symlink(qPrintable(m_home.path() + "/outside"), qPrintable(src + "/link")), 0);
    ASSERT_EQ(::symlink(qPrintable(m_home.path() + "/outside/x.bin"), qPrintable(src + "/xlink.bin")), 0);

    list().loadTaskList();
    controller().startUpload({src}, QStringLiteral("/Up"));
    const int files = run(QStringLiteral("cd '%1' && find . -type f -not -name '.*' | wc -l").arg(src)).toInt();
    EXPECT_EQ(files, 4);
    EXPECT_EQ(rowPaths(kTaskUpload),
              (QStringList{src + "/a.txt", src + "/only/leaf/d.bin", src + "/sub/b.bin", src + "/sub/deep/c.bin"}));
    const TaskRow deep = list().findTaskRowByPath(src + "/sub/deep/c.bin", true);
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->serverPath(), QStringLiteral("/Up/Top/sub/deep/c.bin"));
    EXPECT_EQ(deep->totalSize(), 5u);
    const QString db = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("TaskHistory"));
    EXPECT_EQ(sqlite(db, "select count(*) from TaskHistory where TaskType=1;"), QString::number(files));
    // No prompt: nothing was in the way.
    EXPECT_TRUE(prompts().isEmpty());

    controller().startTransferThread();
    runUntilDone();
    for (const char* folder : {"/Up/Top/empty", "/Up/Top/only", "/Up/Top/only/bare"})
        EXPECT_TRUE(waitWithEvents([&] { return serverFolderExists(QString::fromLatin1(folder)); }, 20000)) << folder;
    EXPECT_FALSE(serverFolderExists(QStringLiteral("/Up/Top/link")));

    const QString dst = m_home.path() + "/dst";
    ASSERT_TRUE(QDir().mkpath(dst));
    TransferApiUtil::sharePathTreeController().ClearSvrPathTree();
    // The workers stopped while the rows are added: a running one would take
    // a small file's row and finish it before the rows are counted.
    controller().stopTranferThread();
    ASSERT_TRUE(waitWithEvents(
        [&] { return controller().uploadThread()->isFinished() && controller().downloadThread()->isFinished(); },
        20000));
    controller().startDownLoad({QStringLiteral("/Up/Top")}, dst);
    EXPECT_EQ(rowPaths(kTaskDownload).size(), files);
    controller().startTransferThread();
    runUntilDone();
    ASSERT_TRUE(QDir().remove(src + "/.hidden.txt"));
    ASSERT_TRUE(QFile::remove(src + "/xlink.bin"));
    ASSERT_TRUE(QFile::remove(src + "/link"));
    EXPECT_EQ(md5Tree(dst + "/Top"), md5Tree(src));
    EXPECT_TRUE(QFileInfo(dst + "/Top/empty").isDir());
    EXPECT_TRUE(QFileInfo(dst + "/Top/only/bare").isDir());
}

// Refusals: nothing queued, no thread, no dialog, no box.
TEST_F(TransferCommandsTest, RefusalsAndAnEmptySelectionStartNothing) {
    const QString local = m_home.path() + "/r.txt";
    ASSERT_TRUE(write(local, "r"));
    // A folder nobody may write into (also as root): a missing one.
    const QString readOnly = m_home.path() + "/missing";
    FMLoopController& loop = FMLoopController::shareLoopController();
    const int dialogs = loop.loopDlgIndex();
    struct Case {
        const char* name;
        std::function<void()> command;
        bool loggedOn;
    };
    const Case cases[] = {
        {"empty upload", [&] { controller().startUpload({}, QStringLiteral("/Up")); }, true},
        {"empty items", [&] { controller().startAddTaskThread({}, kTaskUpload); }, true},
        {"empty download", [&] { controller().startDownLoad({}, m_home.path()); }, true},
        {"nil folder", [&] { controller().startUpload({local}, QString()); }, true},
        {"logged off upload", [&] { controller().startUpload({local}, QStringLiteral("/Up")); }, false},
        {"logged off download", [&] { controller().startDownLoad({"/x.bin"}, m_home.path()); }, false},
        {"unwritable folder", [&] { controller().startDownLoad({"/x.bin"}, readOnly); }, true},
        {"no delegate, to current", [&] { controller().startDownLoadToCurrent({}); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FMLogonController::setIsLogon(c.loggedOn);
        c.command();
        EXPECT_EQ(loop.loopDlgIndex(), dialogs);
        EXPECT_EQ(loop.openDialogCount(), 0);
        EXPECT_EQ(list().getTaskCount(), 0);
    }
    EXPECT_TRUE(presenter.shown().empty());
    // Without a server folder of permission 6 or more: the notice, nothing queued.
    FMLogonController::setIsLogon(true);
    presenter.answer(0);
    controller().startUploadToCurrent({local});
    EXPECT_EQ(prompts(), QStringList{LoadString::GetValueByKey("uploadPermDenied", "")});
    EXPECT_EQ(list().getTaskCount(), 0);
}

// The commands to the current folders ask the application's delegate for
// its panes: an upload goes into the server pane's shown folder (refused below
// permission 6), a download into the local pane's (nothing at "FMRoot"). A
// tree goes up and comes back down byte for byte.
TEST_F(TransferCommandsTest, ToTheCurrentFoldersThroughTheDelegate) {
    vlmtest::NoWindow window;
    FileManagerAppDelegate app(&window);
    controller().setDelegate(&app);
    const auto folderNode = [](const QString& path) {
        std::shared_ptr<PathInfo> record;
        EXPECT_EQ(TransferApiUtil::sharePathTreeController().FindPath(path, record, false), KespNoError)
            << qPrintable(path);
        return vlmtest::node(path, QStringLiteral("Folder"), record ? int(record->permissionID()) : 0, false);
    };

    const QString src = m_home.path() + "/cur/Top";
    ASSERT_TRUE(write(src + "/a.txt", "alpha"));
    ASSERT_TRUE(write(src + "/sub/b.bin", QByteArray(70000, 'b')));
    ASSERT_TRUE(write(src + "/sub/deep/c.bin", "gamma"));
    const QString single = m_home.path() + "/cur/one.txt";
    ASSERT_TRUE(write(single, "one"));
    list().loadTaskList();

    // A share read at 3.0: the notice, nothing queued.
    neighbours.server->answers.parent = folderNode(QStringLiteral("//bob/Music"));
    presenter.answer(0);
    controller().startUploadToCurrent({src});
    EXPECT_EQ(prompts(), QStringList{LoadString::GetValueByKey("uploadPermDenied", "")});
    EXPECT_EQ(list().getTaskCount(), 0);

    neighbours.server->answers.parent = folderNode(QStringLiteral("/Projects"));
    controller().startUploadToCurrent({src, single});
    EXPECT_EQ(rowPaths(kTaskUpload),
              (QStringList{src + "/a.txt", src + "/sub/b.bin", src + "/sub/deep/c.bin", single}));
    const TaskRow deep = row(src + "/sub/deep/c.bin");
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->serverPath(), QStringLiteral("/Projects/Top/sub/deep/c.bin"));
    const TaskRow one = row(single);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->serverPath(), QStringLiteral("/Projects/one.txt"));
    EXPECT_EQ(row(src + "/sub/b.bin")->totalSize(), 70000u);
    EXPECT_EQ(prompts().size(), 1);
    controller().startTransferThread();
    runUntilDone();

    // Down into the local pane's folder, from server nodes as a selection gives them.
    // The workers wait while the rows are read: a small file's row ends and
    // goes from the list as soon as a running worker takes it.
    stopWorkers();
    const QString dst = m_home.path() + "/down";
    ASSERT_TRUE(QDir().mkpath(dst));
    TransferApiUtil::sharePathTreeController().ClearSvrPathTree();
    const FileAttributeNodes selection{folderNode(QStringLiteral("/Projects/Top")),
                                       vlmtest::node(QStringLiteral("/Projects/one.txt"))};
    neighbours.local->answers.parent = vlmtest::node(QStringLiteral("FMRoot"), QStringLiteral("Folder"), 7, false);
    neighbours.local->answers.currentDirectory = QStringLiteral("FMRoot");
    controller().startDownLoadToCurrent(selection);
    EXPECT_EQ(list().getTaskCount(), 0);
    neighbours.local->answers.parent = vlmtest::node(dst, QStringLiteral("Folder"), 7, false);
    neighbours.local->answers.currentDirectory = dst;
    controller().startDownLoadToCurrent(selection);
    EXPECT_EQ(rowPaths(kTaskDownload),
              (QStringList{dst + "/Top/a.txt", dst + "/Top/sub/b.bin", dst + "/Top/sub/deep/c.bin", dst + "/one.txt"}));
    controller().startTransferThread();
    runUntilDone();
    EXPECT_EQ(md5Tree(dst + "/Top"), md5Tree(src));
    EXPECT_EQ(vlmtest::readFile(dst + "/one.txt"), QByteArray("one"));
    EXPECT_EQ(prompts().size(), 1);
    stopWorkers();
    controller().setDelegate(nullptr);
}

// Every text of the commands and the prompt is in the shipped tables.
TEST_F(TransferCommandsTest, EveryTextIsShipped) {
    for (const char* key : {"uploadPath", "downloadPath", "uploadPermDenied", "replaceHint", "stringFolder",
                            "stringFile", "stringSourceInfo", "stringDestinationInfo"})
        EXPECT_FALSE(LoadString::GetValueByKey(QString::fromLatin1(key), QString()).trimmed().isEmpty()) << key;
}

// Upload conflicts: "Yes to all" answers later files, not folders; "Cancel"
// skips later conflicting items of its kind; an identical file is queued
// unasked; a name differing in case always asks; "%@" in a name stays text.
TEST_F(TransferCommandsTest, UploadConflicts) {
    const QString src = m_home.path() + "/c";
    for (const char* name : {"f1.bin", "f2.bin", "f3.bin", "d1/x.bin", "d2/y.bin", "100%@.bin"})
        ASSERT_TRUE(write(src + "/" + name, QByteArray("local ") + name));
    ASSERT_TRUE(write(src + "/free.bin", "free"));
    for (const char* name : {"f1.bin", "f2.bin", "f3.bin", "d1/x.bin", "d2/y.bin", "100%@.bin"})
        placeBytes(QStringLiteral("\\C\\%1").arg(QString::fromLatin1(name).replace('/', '\\')), "server bytes");
    ASSERT_TRUE(write(src + "/Same.txt", "same bytes"));
    placeLike(QStringLiteral("\\C\\Same.txt"), src + "/Same.txt");
    ASSERT_TRUE(write(src + "/Photo.txt", "same photo"));
    placeLike(QStringLiteral("\\C\\photo.txt"), src + "/Photo.txt");
    const auto up = [&](const QStringList& names) {
        QStringList paths;
        for (const QString& n : names) paths << src + "/" + n;
        return paths;
    };

    // Yes to all on a file: later files queued unasked; the folders still asked.
    presenter.answer(kYesToAll);  // f1
    presenter.answer(kNo);        // d1
    presenter.answer(kYes);       // d2
    controller().startUpload(up({"f1.bin", "d1", "f2.bin", "f3.bin", "d2"}), QStringLiteral("/C"));
    EXPECT_EQ(presenter.shown().size(), 3u);
    EXPECT_EQ(presenter.pendingAnswers(), 0u);
    EXPECT_EQ(rowPaths(kTaskUpload), up({"d2/y.bin", "f1.bin", "f2.bin", "f3.bin"}));
    const QString replace = LoadString::GetValueByKey("replaceHint", "");
    const QStringList shown = prompts();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_TRUE(shown[0].startsWith(
        stringWithFormat(replace, {LoadString::GetValueByKey("stringFile", ""), QStringLiteral("f1.bin")})));
    EXPECT_TRUE(shown[0].contains(Functions::FormatSizeToString(12)));  // the server side's size
    EXPECT_EQ(shown[1],
              stringWithFormat(replace, {LoadString::GetValueByKey("stringFolder", ""), QStringLiteral("d1")}));

    // Cancel on a file: later conflicting files skipped unasked; a free file
    // and a folder still go.
    list().clearAllTaks();
    presenter.answer(kCancel);  // f1
    presenter.answer(kYes);     // d1
    controller().startUpload(up({"f1.bin", "free.bin", "f2.bin", "d1"}), QStringLiteral("/C"));
    EXPECT_EQ(presenter.shown().size(), 5u);
    EXPECT_EQ(rowPaths(kTaskUpload), up({"d1/x.bin", "free.bin"}));

    // An identical file: no box, still queued. A local name with capitals
    // whose server name differs in case: always asked.
    list().clearAllTaks();
    presenter.answer(kNo);
    controller().startUpload(up({"Same.txt", "Photo.txt"}), QStringLiteral("/C"));
    ASSERT_EQ(presenter.shown().size(), 6u);
    EXPECT_EQ(prompts().last(), QStringLiteral("The file name is different. Are you sure to overwrite it?\n\n"
                                               "Cloud file name: photo.txt;\n\nLocal file name: Photo.txt;"));
    EXPECT_EQ(rowPaths(kTaskUpload), up({"Same.txt"}));

    // "%@" in a name is text, not a placeholder.
    list().clearAllTaks();
    presenter.answer(kYes);
    controller().startUpload(up({"100%@.bin"}), QStringLiteral("/C"));
    ASSERT_EQ(presenter.shown().size(), 7u);
    EXPECT_TRUE(prompts().last().contains(QStringLiteral("\"100%@.bin\""))) << prompts().last().toStdString();
    EXPECT_EQ(rowPaths(kTaskUpload), up({"100%@.bin"}));
}

// Download conflicts: "Yes" on an existing local folder merges into it and
// its files are not asked; Cancel in the wait dialog stops the queueing,
// what was queued is stored.
TEST_F(TransferCommandsTest, DownloadConflictsAndCancel) {
    placeBytes(QStringLiteral("\\D\\Box\\in.bin"), "server in");
    placeBytes(QStringLiteral("\\D\\Box\\deeper\\more.bin"), "server more");
    for (int i = 0; i < 4; ++i) placeBytes(QStringLiteral("\\D\\g%1.bin").arg(i), "server g");
    const QString dst = m_home.path() + "/dl";
    ASSERT_TRUE(write(dst + "/Box/in.bin", "local in, different"));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(write(dst + QStringLiteral("/g%1.bin").arg(i), "local g"));

    presenter.answer(kYes);
    controller().startDownLoad({QStringLiteral("/D/Box")}, dst);
    EXPECT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(rowPaths(kTaskDownload), (QStringList{dst + "/Box/deeper/more.bin", dst + "/Box/in.bin"}));

    // Cancel pressed while the first box is up: that item is answered and
    // queued, nothing after it.
    list().clearAllTaks();
    list().loadTaskList();
    FMLoopController& loop = FMLoopController::shareLoopController();
    presenter.setOnShow([&loop](const vlmtest::ScriptedPresenter::Shown&) {
        QThread* worker = QThread::currentThread();
        vlm::runOnMainThreadAndWait([&loop, worker] {
            if (FMLoopWndController* dialog = loop.dialogForThread(worker)) dialog->cancelAction();
        });
    });
    presenter.answer(kYes);
    controller().startDownLoad({"/D/g0.bin", "/D/g1.bin", "/D/g2.bin", "/D/g3.bin"}, dst);
    presenter.setOnShow({});
    EXPECT_EQ(rowPaths(kTaskDownload), QStringList{dst + "/g0.bin"});
    const QString db = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("TaskHistory"));
    EXPECT_EQ(sqlite(db, "select LocalPath from TaskHistory;"), dst + "/g0.bin");
}

// A server folder named "." or ".." is refused by name: nothing is made or
// written outside the chosen folder. The root is no item to download.
TEST_F(TransferCommandsTest, FolderNamesThatLeaveTheTargetAreRefused) {
    const QString parent = m_home.path() + "/p";
    const QString dst = parent + "/target";
    ASSERT_TRUE(QDir().mkpath(dst));
    const QString before = run(QStringLiteral("cd '%1' && find . | sort").arg(parent));
    QVariantList items;
    for (const char* path : {"/Dots/..", "/Dots/.", "/"})
        items << QVariantMap{{"Type", kTaskDownload},
                             {"ServerPath", QString::fromLatin1(path)},
                             {"LocFolderPath", dst},
                             {"IsFolder", true},
                             {"Mode", kTaskModePlain}};
    presenter.answer(0);  // the notice
    controller().startAddTaskThread(items, kTaskDownload);
    EXPECT_EQ(run(QStringLiteral("cd '%1' && find . | sort").arg(parent)), before);
    EXPECT_EQ(list().getTaskCount(), 0);
    EXPECT_EQ(prompts(),
              QStringList{stringWithFormat(LoadString::GetValueByKey(QStringLiteral("msgNameCannotBeSaved"), QString()),
                                           {QStringLiteral("..\", \".")})});
}

// A listing that holds items whose names no local file can take ("..",
// ".", a "/" or NUL inside): the folder download writes nothing outside its
// target, refuses each such item with one notice naming them, and the rest
// of the folder arrives.
TEST_F(TransferCommandsTest, ListingWithHostileNamesRefusesThemByNameAndTheRestArrives) {
    placeBytes(QStringLiteral("\\Dots\\ok.txt"), "ok");
    placeBytes(QStringLiteral("\\Dots\\sub\\deep.txt"), "deep");
    const quint64 dots = m_emu.folderId(ann(), QStringLiteral("\\Dots"));
    const quint64 sub = m_emu.folderId(ann(), QStringLiteral("\\Dots\\sub"));
    ASSERT_TRUE(dots && sub);
    const auto add = [&](quint64 parent, const std::string& name, bool folder) {
        return m_emu.placeRawItem(ann(), parent, name, folder, "evil", QDateTime::currentDateTimeUtc());
    };
    add(add(dots, "..", true), "evil.txt", false);
    add(add(dots, ".", true), "dot.txt", false);
    add(sub, "..", false);
    add(add(dots, "a/b", true), "in.txt", false);
    add(dots, "x/y.txt", false);

    const QString parent = m_home.path() + "/dp";
    const QString dst = parent + "/target";
    ASSERT_TRUE(QDir().mkpath(dst));
    TransferApiUtil::sharePathTreeController().ClearSvrPathTree();
    presenter.answer(0);  // the notice of the refused names
    controller().startDownLoad({QStringLiteral("/Dots")}, dst);
    controller().startTransferThread();
    ASSERT_TRUE(waitWithEvents(
        [&] {
            for (const TaskRow& r : list().getTaskArrayCopy())
                if (r->status() != kTaskEnded) return false;
            return true;
        },
        60000));
    EXPECT_EQ(run(QStringLiteral("cd '%1' && find . | sort").arg(parent)),
              QStringLiteral(".\n./target\n./target/Dots\n./target/Dots/ok.txt\n./target/Dots/sub\n"
                             "./target/Dots/sub/deep.txt"));
    EXPECT_EQ(vlmtest::readFile(dst + "/Dots/ok.txt"), QByteArray("ok"));
    for (const TaskRow& r : list().getTaskArrayCopy())
        EXPECT_EQ(r->retCode(), quint64(KespNoError)) << r->localPath().toStdString();
    // One notice naming every refused item, and no network error.
    ASSERT_EQ(presenter.shown().size(), 1u);
    const QString told = presenter.shown()[0].informative;
    EXPECT_TRUE(told.contains(QStringLiteral("cannot be saved on this computer"))) << told.toStdString();
    for (const char* name : {"\"..\"", "\".\"", "\"a/b\"", "\"x/y.txt\""})
        EXPECT_TRUE(told.contains(QLatin1String(name))) << name << " in " << told.toStdString();
}

namespace {

// Server names a download cannot save, a file's and a folder's: each
// character the service refuses in names (stored as it stands, which no
// request can make: a request names it by the character's token, or its
// "\" splits it into folders), the token of "\" (a local name holding
// "\"), control characters, the dot names, and names over 255 bytes (in
// ASCII, and in two-byte letters under 255 characters).
struct UnsavablePair {
    std::string file;
    std::string folder;
};
std::vector<UnsavablePair> unsavableNames() {
    std::vector<UnsavablePair> names;
    for (const char* c : {":", "*", "\\", "/", "?", "\"", "|", ">", "<", "\t", "\x7f"})
        names.push_back({std::string("a") + c + "b.txt", std::string("f") + c + "g"});
    names.push_back({"..\\..\\x", "..\\..\\y"});
    // The token of "\\" stands for it in a local name, where it splits the
    // path as well.
    names.push_back({"a_-BslAb.txt", "f_-BslAg"});
    names.push_back({".._-BslA.._-BslAx", ".._-BslA.._-BslAy"});
    names.push_back({std::string("n\0ul.txt", 8), std::string("f\0g", 3)});
    names.push_back({std::string(252, 'n') + ".txt", std::string(256, 'f')});
    std::string twoByte;
    for (int i = 0; i < 128; ++i) twoByte += "\xc3\xa9";
    names.push_back({twoByte + ".txt", twoByte});
    names.push_back({"..", "."});
    names.push_back({".", ".."});
    return names;
}

QString fromRaw(const std::string& raw) { return QString::fromUtf8(raw.data(), qsizetype(raw.size())); }

// A name as a listing gives it here: its tokens stand for their characters.
QString localName(const std::string& raw) {
    return FileNameOfCharacterMapping::shareFileNameMap().mappingLocalName(fromRaw(raw));
}

QString quotedShown(const std::string& raw) {
    return QLatin1Char('"') + UnsavableNames::shownName(localName(raw)) + QLatin1Char('"');
}

}  // namespace

class UnsavableNamesDownloadTest : public TransferCommandsTest {
protected:
    // Per pair of names a server folder "/H<i>" holding the file "ok<i>.txt",
    // the folder "sub<i>" with "deep.txt", the pair's file and the pair's
    // folder with "in.txt"; the folders' paths.
    QStringList placeFolders(const std::vector<UnsavablePair>& names) {
        QStringList folders;
        const QDateTime when = QDateTime::currentDateTimeUtc().addDays(-3);
        for (size_t i = 0; i < names.size(); ++i) {
            const QString folder = QStringLiteral("H%1").arg(i, 2, 10, QLatin1Char('0'));
            folders << QLatin1Char('/') + folder;
            placeBytes(QStringLiteral("\\%1\\ok%2.txt").arg(folder).arg(i), okBytes(i));
            placeBytes(QStringLiteral("\\%1\\sub%2\\deep.txt").arg(folder).arg(i), deepBytes(i));
            const quint64 id = m_emu.folderId(ann(), QLatin1Char('\\') + folder);
            EXPECT_NE(m_emu.placeRawItem(ann(), id, names[i].file, false, "evil", when), 0u);
            const quint64 sub = m_emu.placeRawItem(ann(), id, names[i].folder, true, QByteArray(), when);
            EXPECT_NE(m_emu.placeRawItem(ann(), sub, "in.txt", false, "evil in", when), 0u);
        }
        return folders;
    }
    static QByteArray okBytes(size_t i) { return "ok " + QByteArray::number(qulonglong(i)); }
    static QByteArray deepBytes(size_t i) { return "deep " + QByteArray::number(qulonglong(i)); }

    // Until no row waits or runs; whether none is left (each arrived).
    bool everyRowArrived() {
        waitWithEvents(
            [&] {
                for (const TaskRow& r : list().getTaskArrayCopy())
                    if (r->status() != kTaskEnded) return false;
                return true;
            },
            60000);
        return rowsLeft().isEmpty();
    }
    QString treeBelow(const QString& folder) {
        return run(QStringLiteral("cd '%1' && find . | LC_ALL=C sort").arg(folder));
    }
    // One notice, naming each of the names and none of the items that came.
    void expectOneNoticeNaming(const std::vector<std::string>& names) {
        ASSERT_EQ(presenter.shown().size(), 1u) << prompts().join(QLatin1Char('\n')).toStdString();
        const QString told = presenter.shown()[0].informative;
        EXPECT_TRUE(told.contains(QStringLiteral("cannot be saved on this computer"))) << told.toStdString();
        for (const std::string& name : names)
            EXPECT_TRUE(told.contains(quotedShown(name)))
                << quotedShown(name).toStdString() << " in " << told.toStdString();
        for (const char* arrived : {"ok", "deep", "in.txt"})
            EXPECT_FALSE(told.contains(QLatin1String(arrived))) << told.toStdString();
    }
    static std::vector<std::string> bothOf(const std::vector<UnsavablePair>& pairs) {
        std::vector<std::string> out;
        for (const UnsavablePair& pair : pairs) out.insert(out.end(), {pair.file, pair.folder});
        return out;
    }
};

// A folder download over each name that cannot be saved, a file and a folder
// of it, each pair in a folder of its own beside items that can: one notice
// names every refused item (no network error), the rest of each folder
// arrives byte for byte, and nothing is made outside the target; a name
// that travels as tokens ("q_-ColNr.txt", "q:r.txt" here) is no refused one.
TEST_F(UnsavableNamesDownloadTest, AFolderDownloadRefusesEachByNameAndTheRestArrives) {
    const std::vector<UnsavablePair> names = unsavableNames();
    QStringList folders = placeFolders(names);
    placeBytes(QStringLiteral("\\Tokens\\q_-ColNr.txt"), "token");
    folders << QStringLiteral("/Tokens");
    QStringList expected{QStringLiteral("."), QStringLiteral("./target"), QStringLiteral("./target/Tokens"),
                         QStringLiteral("./target/Tokens/q:r.txt")};
    for (size_t i = 0; i < names.size(); ++i) {
        const QString folder = QStringLiteral("./target/H%1").arg(i, 2, 10, QLatin1Char('0'));
        expected << folder << folder + QStringLiteral("/ok%1.txt").arg(i) << folder + QStringLiteral("/sub%1").arg(i)
                 << folder + QStringLiteral("/sub%1/deep.txt").arg(i);
    }
    expected.sort();

    const QString parent = m_home.path() + "/dp";
    const QString dst = parent + "/target";
    ASSERT_TRUE(QDir().mkpath(dst));
    TransferApiUtil::sharePathTreeController().ClearSvrPathTree();
    presenter.answer(0);  // the notice
    controller().startDownLoad(folders, dst);
    controller().startTransferThread();
    EXPECT_TRUE(everyRowArrived()) << rowsLeft().join(QLatin1Char('\n')).toStdString();

    EXPECT_EQ(treeBelow(parent), expected.join(QLatin1Char('\n')));
    for (size_t i = 0; i < names.size(); ++i) {
        const QString folder = dst + QStringLiteral("/H%1").arg(i, 2, 10, QLatin1Char('0'));
        EXPECT_EQ(vlmtest::readFile(folder + QStringLiteral("/ok%1.txt").arg(i)), okBytes(i));
        EXPECT_EQ(vlmtest::readFile(folder + QStringLiteral("/sub%1/deep.txt").arg(i)), deepBytes(i));
    }
    EXPECT_EQ(vlmtest::readFile(dst + "/Tokens/q:r.txt"), QByteArray("token"));
    expectOneNoticeNaming(bothOf(names));
    m_emu.expectNoViolations();
}

// Each item whose name cannot be saved chosen itself, as the server pane's
// Download hands over the rows of a listed folder (their paths as listed;
// "a\b.txt" shows as the folder "a" it is filed below, which the service
// does not have), beside a file and a folder that can be saved: one notice
// names every refused item, as below a chosen folder, no row is made for
// them, and nothing is made outside the target.
TEST_F(UnsavableNamesDownloadTest, ChosenItemsAreRefusedByNameAndTheRestArrives) {
    const std::vector<UnsavablePair> names = unsavableNames();
    const QStringList folders = placeFolders(names);
    const QString parent = m_home.path() + "/cp";
    const QString dst = parent + "/target";
    ASSERT_TRUE(QDir().mkpath(dst));
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    tree.ClearSvrPathTree();
    QVariantList items;
    for (const QString& folder : folders) {
        PathInfoArray rows;
        ASSERT_EQ(tree.GetSubList(folder, rows, false, false), KespNoError);
        for (const std::shared_ptr<PathInfo>& record : rows)
            if (record && record->isShow())
                items << QVariantMap{{"Type", kTaskDownload},
                                     {"ServerPath", record->path()},
                                     {"LocFolderPath", dst},
                                     {"IsFolder", record->isFolder()},
                                     {"Mode", kTaskModePlain}};
    }
    QStringList expectedRows;
    QStringList expected{QStringLiteral("."), QStringLiteral("./target")};
    for (size_t i = 0; i < names.size(); ++i) {
        expectedRows << dst + QStringLiteral("/ok%1.txt").arg(i) << dst + QStringLiteral("/sub%1/deep.txt").arg(i);
        expected << QStringLiteral("./target/ok%1.txt").arg(i) << QStringLiteral("./target/sub%1").arg(i)
                 << QStringLiteral("./target/sub%1/deep.txt").arg(i);
    }
    expectedRows.sort();
    expected.sort();

    presenter.answer(0);  // the notice
    controller().startAddTaskThread(items, kTaskDownload);
    EXPECT_EQ(rowPaths(kTaskDownload), expectedRows);
    controller().startTransferThread();
    EXPECT_TRUE(everyRowArrived()) << rowsLeft().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(treeBelow(parent), expected.join(QLatin1Char('\n')));
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(vlmtest::readFile(dst + QStringLiteral("/ok%1.txt").arg(i)), okBytes(i));
        EXPECT_EQ(vlmtest::readFile(dst + QStringLiteral("/sub%1/deep.txt").arg(i)), deepBytes(i));
    }
    // "..\..\x" and "..\..\y" are listed as the one folder ".." they are
    // filed below, and that is what the user chose.
    std::vector<std::string> told;
    for (const std::string& name : bothOf(names)) told.push_back(name.rfind("..\\", 0) == 0 ? std::string("..") : name);
    expectOneNoticeNaming(told);
    m_emu.expectNoViolations();
}

// Items chosen by paths made with "\" in a name (as the service stores
// "a\b.txt" and "..\..\x", and as the token of "\" reads here): each is
// refused by name in the downloads' one notice, with no row, beside a file
// that arrives.
TEST_F(UnsavableNamesDownloadTest, ChosenPathsMadeWithABackslashAreRefusedByName) {
    placeBytes(QStringLiteral("\\B\\ok.txt"), "ok");
    const quint64 folder = m_emu.folderId(ann(), QStringLiteral("\\B"));
    const QDateTime when = QDateTime::currentDateTimeUtc().addDays(-3);
    for (const char* raw : {"a\\b.txt", "..\\..\\x", "c_-BslAd.txt"})
        ASSERT_NE(m_emu.placeRawItem(ann(), folder, raw, false, "evil", when), 0u);
    const QString dst = m_home.path() + "/bp/target";
    ASSERT_TRUE(QDir().mkpath(dst));
    TransferApiUtil::sharePathTreeController().ClearSvrPathTree();
    QVariantList items;
    for (const char* path : {"/B/a\\b.txt", "/B/..\\..\\x", "/B/c_-BslAd.txt", "/B/ok.txt"})
        items << QVariantMap{{"Type", kTaskDownload},
                             {"ServerPath", QString::fromLatin1(path)},
                             {"LocFolderPath", dst},
                             {"IsFolder", false},
                             {"Mode", kTaskModePlain}};
    presenter.answer(0);  // the notice
    controller().startAddTaskThread(items, kTaskDownload);
    EXPECT_EQ(rowPaths(kTaskDownload), QStringList{dst + "/ok.txt"});
    controller().startTransferThread();
    EXPECT_TRUE(everyRowArrived()) << rowsLeft().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(treeBelow(m_home.path() + "/bp"), QStringLiteral(".\n./target\n./target/ok.txt"));
    ASSERT_EQ(presenter.shown().size(), 1u) << prompts().join(QLatin1Char('\n')).toStdString();
    const QString told = presenter.shown()[0].informative;
    EXPECT_TRUE(told.contains(QStringLiteral("cannot be saved on this computer"))) << told.toStdString();
    for (const char* name : {"\"a\\b.txt\"", "\"..\\..\\x\"", "\"c\\d.txt\""})
        EXPECT_TRUE(told.contains(QLatin1String(name))) << name << " in " << told.toStdString();
    m_emu.expectNoViolations();
}
