// Pending shares of local items: the transfer items queued (a recording
// queue), the counts in and out that make the share once on the emulator,
// restarts through "ShareTaskHistory", and the file as another reader sees it.
#include "SharingAppFixture.h"

#include "shell/FMGlobalFunction.h"

#include <GuiSteps.h>
#include <PropertyList.h>
#include <StringFormat.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

using vlmtest::when;

sharing::FMShareTaskController& pending() { return sharing::FMShareTaskController::shareTaskController(); }

class PendingSharesTest : public vlmtest::SharingAppTest {
protected:
    void SetUp() override {
        SharingAppTest::SetUp();
        ASSERT_TRUE(m_local.isValid());
    }
    // A pending share of the server folder (which exists, as if uploaded).
    void addPending(const QString& name, const QString& folder, bool isShare = true, bool mail = true) {
        ShareDetailInfo info;
        info.setName(name);
        info.setFolderPath(folder);
        info.setIsShare(isShare);
        if (isShare) vlmtest::SharingAppTest::toBob(info);
        pending().addShareTaskInfo(info, mail);
    }
    QString local(const QString& relative, bool folder) {
        const QString path = m_local.filePath(relative);
        if (folder)
            QDir().mkpath(path);
        else
            vlmtest::writeFile(path, "x");
        return path;
    }
    QString historyFile() const { return sharing::FMShareTaskController::historyPath(); }
    QStringList pendingNames() const {
        QStringList out;
        for (const auto& e : pending().shareTaskArray()) out << e->shareDetailsInfo->name();
        return out;
    }

    QTemporaryDir m_local;
};

TEST_F(PendingSharesTest, LocalItemsAreQueuedAsShareUploadsIntoTheChosenFolder) {
    logOnAs(QStringLiteral("normal"));
    const QString photos = local(QStringLiteral("Photos"), true);
    const QString a = local(QStringLiteral("a.txt"), false);
    const QString b = local(QStringLiteral("b.txt"), false);
    // The picker: the folder "/Docs" chosen, the share renamed.
    m_windows->confirm(QStringLiteral("SelectSvrPathWnd"), [](ShareDetailInfo& info) {
        vlmtest::SharingAppTest::toBob(info);
        info.setFolderPath(QStringLiteral("/Docs/") + info.name());
        info.setName(QStringLiteral("Holiday"));
    });
    {
        sharing::FMShareController controller;
        controller.startShareLoc({photos}, true);
    }
    {
        sharing::FMShareController controller;
        m_windows->confirm(QStringLiteral("SelectSvrPathWnd"), [](ShareDetailInfo& info) {
            vlmtest::SharingAppTest::toBob(info);
            info.setName(QStringLiteral("Bundle"));
            info.setFolderPath(QStringLiteral("/Docs/Bundle"));
        });
        controller.startShareLoc({a, photos}, true);
    }
    {
        sharing::FMShareController controller;
        m_windows->confirm(
            QStringLiteral("SelectSvrPathWnd"),
            [](ShareDetailInfo& info) { info.setFolderPath(QStringLiteral("/Docs/") + info.name()); }, false);
        controller.startShareLoc({b}, false);
    }
    // Nothing for no items, or for a missing one.
    {
        sharing::FMShareController controller;
        controller.startShareLoc({}, true);
        controller.startShareLoc({m_local.filePath(QStringLiteral("gone"))}, true);
    }

    const QList<QVariantList> added = m_queue.transfer->addedItems();
    ASSERT_EQ(added.size(), 3);
    const auto item = [](const QString& path, const QString& name, const QString& target, bool folder) {
        return QVariantMap{{"Type", kTransferUpload}, {"LocalPath", path},  {"Mode", kTransferShare},
                           {"ShareName", name},       {"IsFolder", folder}, {"SvrFolderPath", target}};
    };
    // One folder: uploaded under its own name into the chosen folder, which
    // is what is shared.
    EXPECT_EQ(added[0], QVariantList({item(photos, "Holiday", "/Docs", true)}));
    EXPECT_EQ(added[1],
              QVariantList({item(a, "Bundle", "/Docs/Bundle", false), item(photos, "Bundle", "/Docs/Bundle", true)}));
    const QString fileName = QStringLiteral("b.txt ") + text("stringPublish");
    EXPECT_EQ(added[2], QVariantList({item(b, fileName, "/Docs/" + fileName, false)}));
    EXPECT_EQ(pendingNames(), QStringList({"Holiday", "Bundle", fileName}));
    EXPECT_EQ(pending().findShareTaskInfo(QStringLiteral("holiday"))->shareDetailsInfo->folderPath(),
              QStringLiteral("/Docs/Photos"));
    EXPECT_TRUE(pending().findShareTaskInfo(QStringLiteral("HOLIDAY"))->isSendEmail);
    EXPECT_FALSE(pending().findShareTaskInfo(fileName)->isSendEmail);
    EXPECT_TRUE(pending().isShareTask(QStringLiteral("bundle")));
    EXPECT_FALSE(pending().isShareTask(QStringLiteral("Bundl")));
    EXPECT_EQ(m_windows->names(), QStringList({"SelectSvrPathWnd", "SelectSvrPathWnd", "SelectSvrPathWnd"}));
}

TEST_F(PendingSharesTest, CountsInAndOutMakeTheShareOnceAfterTheLastUpload) {
    logOnAs(QStringLiteral("normal"));
    addPending(QStringLiteral("Three Files"), QStringLiteral("/Docs"));
    for (int i = 0; i < 3; ++i) pending().plusShareFileCount(QStringLiteral("three files"));
    pending().minusShareFileCount(QStringLiteral("THREE FILES"), true);
    pending().minusShareFileCount(QStringLiteral("Three Files"), true);
    EXPECT_EQ(count(kEditPage), 0);
    EXPECT_EQ(pending().findShareTaskInfo(QStringLiteral("Three Files"))->files, 1);
    pending().minusShareFileCount(QStringLiteral("Three Files"), true);
    EXPECT_EQ(count(kEditPage), 1);
    EXPECT_EQ(count(kMailPage), 1);
    EXPECT_TRUE(shares().FindShareByName(QStringLiteral("Three Files"), true));
    EXPECT_FALSE(pending().isShareTask(QStringLiteral("Three Files")));
    EXPECT_EQ(m_windows->names(), QStringList({"ShareSuccess"}));
    // Gone from the file too.
    EXPECT_TRUE(vlm::plist::readFile(historyFile()).toList().isEmpty());

    // One upload failed, one succeeded: shared all the same.
    addPending(QStringLiteral("Half"), QStringLiteral("/Shared"));
    pending().plusShareFileCount(QStringLiteral("Half"));
    pending().plusShareFileCount(QStringLiteral("Half"));
    pending().minusShareFileCount(QStringLiteral("Half"), false);
    pending().minusShareFileCount(QStringLiteral("Half"), true);
    EXPECT_TRUE(shares().FindShareByName(QStringLiteral("Half"), true));

    // None succeeded: nothing is shared and the entry goes.
    m_emu.clearRequests();
    addPending(QStringLiteral("None"), QStringLiteral("/Public"));
    pending().plusShareFileCount(QStringLiteral("None"));
    pending().plusShareFileCount(QStringLiteral("None"));
    pending().minusShareFileCount(QStringLiteral("None"), false);
    pending().minusShareFileCount(QStringLiteral("None"), false);
    EXPECT_EQ(count(kEditPage), 0);
    EXPECT_FALSE(pending().isShareTask(QStringLiteral("None")));
    // Counts of no pending share change nothing.
    pending().plusShareFileCount(QStringLiteral("None"));
    pending().minusShareFileCount(QStringLiteral("None"), true);
    EXPECT_EQ(count(kEditPage), 0);
}

TEST_F(PendingSharesTest, LocalPublishSendsNoMailAndANestedCountOutCompletesBoth) {
    logOnAs(QStringLiteral("normal"));
    addPending(QStringLiteral("Flyers"), QStringLiteral("/Public"), false, false);
    addPending(QStringLiteral("Inner share"), QStringLiteral("/Shared/Inner"));
    pending().plusShareFileCount(QStringLiteral("Flyers"));
    pending().plusShareFileCount(QStringLiteral("Inner share"));
    // The second count-out arrives while the first share's wait dialog runs.
    m_emu.setDelay(QLatin1String(kEditPage), 300, 1);
    bool nested = false;
    when([this] { return count(kEditPage) == 1; },
         [&nested] {
             nested = true;
             pending().minusShareFileCount(QStringLiteral("Inner share"), true);
         });
    pending().minusShareFileCount(QStringLiteral("Flyers"), true);
    EXPECT_TRUE(nested);
    EXPECT_TRUE(shares().FindShareByName(QStringLiteral("Flyers"), false));
    EXPECT_TRUE(shares().FindShareByName(QStringLiteral("Inner share"), true));
    EXPECT_EQ(count(kMailPage), 1);  // the share's, not the publish's
    EXPECT_TRUE(pending().shareTaskArray().isEmpty());
}

TEST_F(PendingSharesTest, RestartReloadsTheRecordsAndTheQueuesCountInCompletesThem) {
    logOnAs(QStringLiteral("normal"));
    addPending(QStringLiteral("Docs share"), QStringLiteral("/Docs"));
    addPending(QStringLiteral("Flyers"), QStringLiteral("/Public"), false, false);
    addPending(QStringLiteral("Orphan"), QStringLiteral("/Shared"));
    for (const char* name : {"Docs share", "Docs share", "Flyers", "Orphan"})
        pending().plusShareFileCount(QLatin1String(name));
    pending().storeShareTaskInfo();

    // The next run: the list is read again with no counts; the queue counts
    // its reloaded uploads in (not the orphan's, which has none left).
    pending().loadShareTaskInfo(true);
    EXPECT_EQ(pendingNames(), QStringList({"Docs share", "Flyers", "Orphan"}));
    for (const auto& e : pending().shareTaskArray()) {
        EXPECT_EQ(e->files, 0);
        EXPECT_EQ(e->isSendEmail, e->shareDetailsInfo->isShare());
        EXPECT_EQ(e->shareDetailsInfo->password(), e->shareDetailsInfo->isShare() ? "pw4bob" : "");
    }
    pending().plusShareFileCount(QStringLiteral("Docs share"));
    pending().plusShareFileCount(QStringLiteral("Flyers"));
    pending().minusShareFileCount(QStringLiteral("Flyers"), true);
    // An upload counted out before it was counted in completes, never below 0.
    pending().minusShareFileCount(QStringLiteral("Docs share"), true);
    pending().minusShareFileCount(QStringLiteral("Docs share"), true);
    EXPECT_EQ(count(kEditPage), 2);
    EXPECT_EQ(count(kMailPage), 1);  // the restarted publish mails nobody
    EXPECT_EQ(m_emu.requests(QLatin1String(kEditPage)).last().param(QStringLiteral("sharepassword")),
              QStringLiteral("pw4bob"));
    // The orphan, never counted in, went with the next store (the one that
    // took the completed entries out).
    EXPECT_TRUE(pendingNames().isEmpty());
    EXPECT_TRUE(vlm::plist::readFile(historyFile()).toList().isEmpty());
}

// A queue that could not be read whole at the logon (busy past the timeout,
// a read error) may still hold the uploads a share waits for: no share is
// judged against it, each stays as stored, untold; the next logon with the
// queue read whole judges them.
TEST_F(PendingSharesTest, SharesAreJudgedOnlyAgainstAQueueReadWhole) {
    logOnAs(QStringLiteral("normal"));
    addPending(QStringLiteral("Waiting"), QStringLiteral("/Docs"));
    pending().storeShareTaskInfo();
    const QByteArray stored = vlmtest::readFile(historyFile());
    const QStringList before = boxes();
    for (int run = 0; run < 2; ++run) {
        pending().clearShareTask();
        pending().loadShareTaskInfo(false);
        pending().storeShareTaskInfo();
        EXPECT_EQ(pendingNames(), QStringList{"Waiting"});
        EXPECT_EQ(vlmtest::readFile(historyFile()), stored);
        EXPECT_EQ(boxes(), before);
    }
    pending().clearShareTask();
    pending().loadShareTaskInfo(true);
    m_presenter.answer(0);
    pending().storeShareTaskInfo();
    EXPECT_TRUE(pendingNames().isEmpty());
    EXPECT_EQ(boxes().mid(before.size()),
              QStringList{stringWithFormat(text("msgPendingSharesDropped"), {QStringLiteral("Waiting")})});
}

TEST_F(PendingSharesTest, ListBelongsToItsCustomerAcrossLoadsStoresAndLogOffs) {
    logOnAs(QStringLiteral("normal"));
    addPending(QStringLiteral("Kept"), QStringLiteral("/Docs"));
    pending().storeShareTaskInfo();
    const QString annFile = historyFile();
    // Two loads without a store append; a load after a store starts empty.
    pending().loadShareTaskInfo(true);
    pending().loadShareTaskInfo(true);
    EXPECT_EQ(pendingNames(), QStringList({"Kept", "Kept"}));
    pending().clearShareTask();
    pending().loadShareTaskInfo(true);
    addPending(QStringLiteral("Added late"), QStringLiteral("/Docs"));
    pending().plusShareFileCount(QStringLiteral("Kept"));
    pending().plusShareFileCount(QStringLiteral("Added late"));
    // Log-off forgets the customer before the queue stores: the file is
    // still ann's.
    TransferApiUtil::shareTransferApiUtil().setCustomerID(QStringLiteral(""));
    pending().storeShareTaskInfo();
    QStringList stored;
    for (const QVariant& d : vlm::plist::readFile(annFile).toList()) stored << d.toMap().value("Name").toString();
    EXPECT_EQ(stored, QStringList({"Kept", "Added late"}));

    // bob's load starts from his own (empty) list.
    logOnAs(QStringLiteral("bob"));
    EXPECT_NE(historyFile(), annFile);
    pending().loadShareTaskInfo(true);
    EXPECT_TRUE(pendingNames().isEmpty());
}

TEST_F(PendingSharesTest, HistoryFileReadsAsAPropertyListElsewhereWithNoClearPassword) {
    logOnAs(QStringLiteral("normal"));
    pending().storeShareTaskInfo();
    const QString file = historyFile();
    // python3's plistlib on the file (a script of the test's, posix_spawn'ed).
    const auto plistlib = [this, &file](const QString& script) {
        const QString scriptFile = m_local.filePath(QStringLiteral("read.py"));
        EXPECT_TRUE(vlmtest::writeFile(scriptFile, script.toUtf8()));
        QByteArray out;
        EXPECT_EQ(vlmtest::runCommand(QStringLiteral("python3 '%1' '%2' 2>&1").arg(scriptFile, file), &out), 0)
            << out.toStdString();
        return QString::fromUtf8(out).trimmed();
    };
    EXPECT_EQ(plistlib(QStringLiteral("import plistlib,sys; print(repr(plistlib.load(open(sys.argv[1],'rb'))))")),
              QStringLiteral("[]"));

    ShareDetailInfo info;
    info.setName(QStringLiteral("Levels & <marks>"));
    info.setFolderPath(QStringLiteral("/Docs"));
    info.setPassword(QStringLiteral("clear pass 6"));
    info.setUsers(QStringLiteral("bob, carl@example.test"));
    info.setPermission(6.5f);
    pending().addShareTaskInfo(info, true);
    pending().storeShareTaskInfo();
    const QString out =
        plistlib(QStringLiteral("import plistlib,sys\n"
                                "d = plistlib.load(open(sys.argv[1],'rb'))[0]\n"
                                "print(len(d), d['CatID'], d['Permission'], d['Name'], d['IsShare'], d['Users'])\n"
                                "print(sorted(d))\n"
                                "print(d['Password'])"));
    const QStringList lines = out.split('\n');
    ASSERT_EQ(lines.size(), 3) << out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("19 18446744073709551615 6.5 Levels & <marks> True bob, carl@example.test"));
    EXPECT_EQ(lines[1], QStringLiteral("['AccessTimes', 'CatID', 'CreateTime', 'Description', 'FolderID', "
                                       "'FolderPath', 'FolderTypeID', 'IsSearchable', 'IsSendChangeNotification', "
                                       "'IsShare', 'ModifyTime', 'Name', 'Password', 'Permission', 'PricePerfile', "
                                       "'RetUsers', 'ShareID', 'Users', 'VisitNum']"));
    EXPECT_FALSE(lines[2].isEmpty());
    EXPECT_FALSE(lines[2].contains(QStringLiteral("clear pass")));
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup), 0);

    // Read back: the record whole; an integer level (older files) reads too,
    // and a password that does not read back is replaced, never empty.
    pending().clearShareTask();
    pending().loadShareTaskInfo(true);
    ASSERT_EQ(pendingNames(), QStringList({"Levels & <marks>"}));
    const std::shared_ptr<ShareDetailInfo> back = pending().shareTaskArray().first()->shareDetailsInfo;
    EXPECT_EQ(back->password(), QStringLiteral("clear pass 6"));
    EXPECT_EQ(back->permission(), 6.5f);
    EXPECT_EQ(back->catID(), -1);
    QVariantMap older = sharing::FMShareTaskController::dictionaryOfRecord(*back);
    older["Permission"] = qint64(6);
    older["Password"] = QStringLiteral("bm90IGVuY2lwaGVyZWQ=");
    older.remove("Users");
    const std::shared_ptr<ShareDetailInfo> read = sharing::FMShareTaskController::recordOfDictionary(older);
    EXPECT_EQ(read->permission(), 6.0f);
    EXPECT_EQ(read->users(), QStringLiteral(""));
    EXPECT_EQ(read->password().size(), 12);
}

// A damaged "ShareTaskHistory" (cut short, garbage, a list with an entry
// that is no dictionary): what can be read is loaded, the bytes are kept
// beside it as ".damaged", and the user is told once which pending shares
// were lost (by name where the bytes still show one).
TEST_F(PendingSharesTest, ADamagedHistoryIsKeptAsideAndTheUserToldOnceWhatWasLost) {
    logOnAs(QStringLiteral("normal"));
    addPending(QStringLiteral("Docs share"), QStringLiteral("/Docs"));
    addPending(QStringLiteral("Flyers & <b>"), QStringLiteral("/Public"));
    pending().storeShareTaskInfo();
    const QByteArray whole = vlmtest::readFile(historyFile());
    // Cut inside the second entry, after its name.
    const QByteArray cut = whole.left(whole.lastIndexOf("<key>Password</key>"));
    QVariantList mixed{
        sharing::FMShareTaskController::dictionaryOfRecord(*pending().shareTaskArray()[0]->shareDetailsInfo),
        QStringLiteral("not a share")};
    const QByteArray mixedBytes = vlm::plist::toData(mixed, vlm::plist::Format::Xml);
    struct Row {
        const char* what;
        QByteArray bytes;
        QStringList loaded;
        QString told;
    };
    const Row rows[] = {
        {"cut short",
         cut,
         {},
         stringWithFormat(text("msgPendingSharesUnreadableNamed"), {QStringLiteral("Docs share, Flyers & <b>")})},
        {"garbage", QByteArray("\x01\xff garbage <plist"), {}, text("msgPendingSharesUnreadable")},
        {"an empty file", QByteArray(), {}, text("msgPendingSharesUnreadable")},
        {"an entry that is no dictionary",
         mixedBytes,
         {QStringLiteral("Docs share")},
         text("msgPendingSharesUnreadable")},
    };
    ASSERT_FALSE(text("msgPendingSharesUnreadableNamed").isEmpty());
    ASSERT_FALSE(text("msgPendingSharesUnreadable").isEmpty());
    const QString file = historyFile();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        pending().clearShareTask();
        QFile::remove(file + QStringLiteral(".damaged"));
        ASSERT_TRUE(vlmtest::writeFile(file, row.bytes));
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);  // as an older writer left it
        const QStringList before = boxes();
        m_presenter.answer(0);  // OK
        pending().loadShareTaskInfo(true);
        EXPECT_EQ(pendingNames(), row.loaded);
        EXPECT_EQ(boxes().mid(before.size()), QStringList{row.told});
        EXPECT_EQ(vlmtest::readFile(file + QStringLiteral(".damaged")), row.bytes);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(file + QStringLiteral(".damaged")).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);  // owner-only, whatever the damaged file's mode
        // Once: the next load finds the damaged file no more.
        pending().clearShareTask();
        pending().loadShareTaskInfo(true);
        EXPECT_TRUE(pendingNames().isEmpty());
        EXPECT_EQ(boxes().size(), before.size() + 1);
    }
}

TEST_F(PendingSharesTest, AddingThreadsCountInWhileTheGuiThreadCountsOut) {
    logOnAs(QStringLiteral("normal"));
    addPending(QStringLiteral("Busy"), QStringLiteral("/Docs"));
    for (int i = 0; i < 101; ++i) pending().plusShareFileCount(QStringLiteral("Busy"));
    std::atomic<bool> go{false};
    std::vector<std::thread> adders;
    for (int t = 0; t < 3; ++t)
        adders.emplace_back([&go] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 100; ++i) {
                pending().plusShareFileCount(QStringLiteral("busy"));
                (void)pending().isShareTask(QStringLiteral("BUSY"));
            }
        });
    go = true;
    for (int i = 0; i < 100; ++i) pending().minusShareFileCount(QStringLiteral("Busy"), i % 2 == 0);
    for (std::thread& t : adders) t.join();
    const std::shared_ptr<sharing::FMShareTaskInfo> entry = pending().findShareTaskInfo(QStringLiteral("Busy"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->files, 301);
    EXPECT_EQ(entry->uploadFiles, 50);
    EXPECT_EQ(count(kEditPage), 0);
}

}  // namespace
