// Editing server files through the local cache: the cache path both ways, the
// same-time rule, the open check of a double-click and the watch's handling
// of saved files, against the emulator's test seed with recording neighbours
// (the transfers asked for, the locks taken, the files opened).
#include "ServerPaneFixture.h"

#include "server/EditFileConflict.h"
#include "server/MonitorOpenFileCachePath.h"
#include "server/ServerCachePath.h"
#include "server/widgets/EditFileConflictDlg.h"

#include "shell/FMGlobalFunction.h"

#include <SCMonitorEventClass.h>
#include <TestHome.h>
#include <ZoneGuard.h>

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <limits>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using K = SCMonitorEventClass;

// Sets the access and modification times alike, so that a test can give a copy an exact age.
// utimensat takes seconds and nanoseconds, hence the split: 12'345 ms becomes 12 s and 345'000'000
// ns. The result is false when the file does not exist.
bool setModified(const QString& path, const QDateTime& when) {
    const qint64 ms = when.toMSecsSinceEpoch();
    timespec times[2];
    times[0].tv_sec = ms / 1000;
    times[0].tv_nsec = (ms % 1000) * 1000000;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

using vlmtest::ZoneGuard;

// ------------------------------------------------------------ cache path

TEST(CachePathTest, OwnAndSharePathsMapBelowTheirOwnTrees) {
    const QString root = QStringLiteral("/c/cache");
    struct Case {
        const char* server;
        const char* local;  // nullptr: refused
    };
    // One leading "/" maps below storage and "//" with a user's name below shared, so "/bob/a.doc"
    // and "//bob/a.doc" get different copies. Refused are paths that name no item (a bare root, a
    // user alone, a trailing slash), relative ones, and those with an empty, "." or ".." part.
    // Taken as it stands, "/../a.doc" would give /c/cache/storage/../a.doc, which lies outside
    // storage.
    const Case cases[] = {
        {"/Docs/a.doc", "/c/cache/storage/Docs/a.doc"},
        {"//bob/a.doc", "/c/cache/shared/bob/a.doc"},
        {"/bob/a.doc", "/c/cache/storage/bob/a.doc"},
        {"/Downloads/n.txt", "/c/cache/storage/Downloads/n.txt"},
        {"/a b/Résumé été.txt", "/c/cache/storage/a b/Résumé été.txt"},
        {"/", nullptr},
        {"//", nullptr},
        {"//bob", nullptr},
        {"", nullptr},
        {"Docs/a.doc", nullptr},
        {"/../a.doc", nullptr},
        {"/Docs/../../a.doc", nullptr},
        {"//bob/../../x", nullptr},
        {"/Docs/./a.doc", nullptr},
        {"/Docs//a.doc", nullptr},
        {"///a.doc", nullptr},
        {"/Docs/", nullptr},
        // A "\" is the service's separator: a name holding it names another
        // item, and no cached copy takes it.
        {"/\\My Share/x.txt", nullptr},
        {"/Docs/a\\..\\..\\x", nullptr},
    };
    for (const Case& c : cases) {
        const QString server = QString::fromUtf8(c.server);
        const QString local = server::cachePathOfServerPath(server, root);
        // A refusal is a null string, and there is no way back to try for it. The other rows must
        // map back to exactly the server path they came from, blanks and accents included.
        if (!c.local) {
            EXPECT_TRUE(local.isNull()) << c.server << " -> " << local.toStdString();
            continue;
        }
        EXPECT_EQ(local, QString::fromUtf8(c.local)) << c.server;
        EXPECT_EQ(server::serverPathOfCachePath(local, root), server) << c.server;
    }
    // This case cannot stand in the table: a const char* read by fromUtf8 ends at its first NUL,
    // so the name is put together from a QChar.
    EXPECT_TRUE(
        server::cachePathOfServerPath(QStringLiteral("/a") + QChar(u'\0') + QStringLiteral("b"), root).isNull());
    // With no cache root the answer is null, not a path that would start at the file system's
    // root.
    EXPECT_TRUE(server::cachePathOfServerPath(QStringLiteral("/a.doc"), QString()).isNull());
    // The way back needs an item below one of the two trees: the cache folder's own files, a
    // tree's root, a user's folder alone and a path that climbs out with ".." all give null.
    for (const char* outside : {"/c/cache/a.doc", "/c/cache/storage", "/c/cache/storage/", "/c/cache/shared/bob",
                                "/c/cache/storage/../x", "/elsewhere/storage/a"})
        EXPECT_TRUE(server::serverPathOfCachePath(QString::fromUtf8(outside), root).isNull()) << outside;
}

// -------------------------------------------------------------- same time

TEST(SameTimeTest, WithinTheSpanOrOneHourApart) {
    vlmtest::TestHome home;
    const QString file = home.path() + QStringLiteral("/copy.txt");
    ASSERT_TRUE(vlmtest::writeFile(file, "x"));
    const QDateTime stored = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    // The seconds are the file's time minus the stored one. Times count as the same up to 3 s
    // apart, or from 3597 to 3603 s, which is one hour give or take the same 3 s; the sign does
    // not matter. So 4 and 3596 both fail, one just past the first span and one just short of the
    // second.
    const struct {
        int apart;
        bool same;
    } cases[] = {{0, true},     {3, true},  {4, false},  {3596, false}, {3597, true},  {3603, true},
                 {3604, false}, {-3, true}, {-4, false}, {-3600, true}, {-3604, false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(setModified(file, stored.addSecs(c.apart)));
        EXPECT_EQ(server::FMSvrFileUIController::isLocalFileSame(file, stored), c.same) << c.apart;
    }
    // With no path, no valid time or no file there is nothing to compare, and the answer is "not
    // the same".
    EXPECT_FALSE(server::FMSvrFileUIController::isLocalFileSame(QString(), stored));
    EXPECT_FALSE(server::FMSvrFileUIController::isLocalFileSame(file, QDateTime()));
    EXPECT_FALSE(server::FMSvrFileUIController::isLocalFileSame(home.path() + QStringLiteral("/gone"), stored));
}

// ---------------------------------------------------------------- dialog

TEST(EditFileConflictDlgTest, EachButtonAnswersAndClosingIsNothing) {
    vlmtest::guiApplication();
    // The answers 1 to 4 are also the numbers of the buttons. Before any click the dialog already
    // holds 4, so a dialog that ends without a choice means "do nothing".
    for (int answer = 1; answer <= 4; ++answer) {
        server::EditFileConflictDlg dialog;
        EXPECT_EQ(dialog.nType(), 4);
        dialog.setStrMsg(QStringLiteral("<b>plan.txt</b> changed"));
        // Plain text: markup shows as written.
        EXPECT_EQ(dialog.messageText(), QStringLiteral("<b>plan.txt</b> changed"));
        // exec() blocks until the dialog ends, so the click is queued first and runs inside
        // exec()'s own event loop. The dialog is the timer's context object, so the click cannot
        // outlive it.
        QTimer::singleShot(0, &dialog, [&dialog, answer] { dialog.button(answer)->click(); });
        dialog.exec();
        EXPECT_EQ(dialog.nType(), answer);
    }
    server::EditFileConflictDlg dialog;
    QTimer::singleShot(0, &dialog, [&dialog] { dialog.close(); });
    dialog.exec();
    EXPECT_EQ(dialog.nType(), 4);
}

// ------------------------------------------------- against the emulator

class CacheEditTest : public vlmtest::ServerPaneFixture {
protected:
    // Logs on before anything else, as the database, the cache folder and the tree lookup below
    // are used for that user. Only checkDB() is called on the monitor, not createWatchEvent(): the
    // tests hand it their events themselves.
    void SetUp() override {
        ServerPaneFixture::SetUp();
        logOn(m_emu.normalUser());
        // Starts from the neighbours the base fixture installed and swaps in the one monitor, so
        // the recording fakes stay in place.
        Neighbours n = Neighbours::current();
        n.openFileCacheMonitor = monitor;
        Neighbours::install(n);
        monitor->checkDB();
        cache = FMGlobalFunction::getCacheFolder();
        ASSERT_FALSE(cache.isEmpty());
        // Stands in for the conflict dialog, so no test waits for a click. Each question is kept
        // in prompts and takes the next queued answer; with none queued it is answered 4, nothing.
        server::setEditFileConflictPrompt([this](const QString& message) {
            prompts << message;
            return answers.isEmpty() ? 4 : answers.takeFirst();
        });
        // The plan's time and size as the server lists them are the zero point for the tests:
        // copies and rows are dated relative to planTime.
        std::shared_ptr<PathInfo> info;
        ASSERT_EQ(tree().FindPath(kPlan, info, false), KespNoError);
        ASSERT_TRUE(info);
        planTime = info->modifyTime();
        planSize = info->iSize();
    }
    void TearDown() override {
        // The prompt holds this fixture's pointer, so it goes before the fixture does.
        server::setEditFileConflictPrompt(nullptr);
        Neighbours n = Neighbours::current();
        n.openFileCacheMonitor = nullptr;
        Neighbours::install(n);
        ServerPaneFixture::TearDown();
    }

    QString local(const QString& serverPath) { return server::cachePathOfServerPath(serverPath); }
    // A file in the cache with the bytes and the time.
    QString place(const QString& path, const QByteArray& bytes, const QDateTime& when) {
        // The time is set last, since writing the bytes would move it to now. Returns the path, so
        // that a call can stand inside the making of an event.
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        EXPECT_TRUE(vlmtest::writeFile(path, bytes));
        EXPECT_TRUE(setModified(path, when));
        return path;
    }
    // Every row gone (as after the database was made anew).
    void clearRows() {
        // Deletes through the sqlite3 command line, past the monitor; the table itself stays. A
        // failed assertion here leaves only this helper, and the calling test runs on with the
        // failure recorded.
        ASSERT_EQ(vlmtest::runCommand(QStringLiteral("sqlite3 '%1' \"delete from RemoteCacheTable\"")
                                          .arg(FMGlobalFunction::getOpenRemoteFileCacheDBPath())),
                  0);
    }
    // Just the transfer requests, in the order they were made. The other recorded calls, such as
    // those to the lock list, are dropped, so an empty list means nothing was asked for.
    QStringList transfers() {
        QStringList out;
        for (const QString& call : fakes.trace.calls())
            if (call.startsWith(QStringLiteral("transfer.do"))) out << call;
        return out;
    }
    // The trace line of an upload: the local file, then the server folder it goes to.
    static QString upload(const QString& file, const QString& folder) {
        return QStringLiteral("transfer.doUploadFile:%1:%2:").arg(kTransferUpload).arg(kTransferOpen) + file +
               QLatin1Char(':') + folder;
    }
    // The trace line of a download runs the other way: the local folder that receives the file,
    // not the copy's own path, then the server path.
    static QString download(const QString& file, const QString& server) {
        return QStringLiteral("transfer.doDownloadFile:%1:%2:").arg(kTransferDownload).arg(kTransferOpen) +
               QFileInfo(file).absolutePath() + QLatin1Char(':') + server;
    }

    const QString kPlan = QStringLiteral("/Projects/plan.txt");
    std::shared_ptr<server::MonitorOpenFileCachePath> monitor = std::make_shared<server::MonitorOpenFileCachePath>();
    QString cache;
    QDateTime planTime;
    quint64 planSize = 0;
    QStringList prompts;
    QList<int> answers;
};

TEST_F(CacheEditTest, RowsAreReplacedWholeAndFoundIgnoringCase) {
    const QString file = local(kPlan);
    // The odd 123 ms show that a row keeps milliseconds: a time stored in whole seconds would not
    // compare equal below.
    const QDateTime first = QDateTime::fromMSecsSinceEpoch(1'600'000'000'123);
    const QDateTime second = first.addSecs(90);
    // A row needs both paths; with either one missing nothing is written and the call returns
    // false.
    EXPECT_FALSE(monitor->addOpenRemoteFileCahcePathToDB(QString(), first, kPlan, first));
    EXPECT_FALSE(monitor->addOpenRemoteFileCahcePathToDB(file, first, QString(), first));
    ASSERT_TRUE(monitor->addOpenRemoteFileCahcePathToDB(file, first, kPlan, first.addSecs(1)));
    // The flag picks the column for both the search and the answer: true looks up the local path
    // and gives the copy's time, false looks up the server path and gives the server's time. The
    // two differ by one second here, so a mix-up would show.
    EXPECT_EQ(monitor->getModifyDate(file, true), first);
    EXPECT_EQ(monitor->getModifyDate(file.toUpper(), true), first);
    EXPECT_EQ(monitor->getModifyDate(kPlan, false), first.addSecs(1));
    // The same path in capitals replaces the first row and does not add a second one: the lookup
    // by the original spelling now gives the later time.
    ASSERT_TRUE(monitor->addOpenRemoteFileCahcePathToDB(file.toUpper(), second, kPlan, second));
    EXPECT_EQ(monitor->getModifyDate(file, true), second);
    ASSERT_TRUE(monitor->updateRemoteFilePathForDB(file, first, first));
    EXPECT_EQ(monitor->getModifyDate(kPlan, false), first);
    // A path without a row gives a null time, which callers can tell from a real one.
    EXPECT_TRUE(monitor->getModifyDate(cache + QStringLiteral("/storage/none"), true).isNull());
    m_emu.expectNoViolations();
}

TEST_F(CacheEditTest, RowWritesFromEightThreadsLeaveOneRowPerPath) {
    const QString file = local(kPlan);
    // The file keeps planTime throughout, while the threads write row times from planTime up to
    // planTime + 749 s (thread 7, turn 49).
    place(file, "the plan", planTime);
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value, as the loop changes it while the threads run;
        // the rest is shared by reference, which holds because they are joined before the test
        // ends.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const QDateTime when = planTime.addSecs(t * 100 + i);
                // Writes through the sync manager while the next line reads through the monitor. A
                // reader must find a valid time on each turn, so a replacement may not show a
                // moment without a row.
                ManageSyncTask::shareManageSyncTask().addOpenRemoteFileCahcePathToDB(file, when, kPlan, when);
                if (!monitor->getModifyDate(file, true).isValid()) ++failed;
                // The watch's check meanwhile: an event on the file.
                monitor->pathMonitorWatchDelegate(K(file, K::kModify));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    // 400 writes of one path must leave a single row; a delete and an insert that interleaved
    // between threads could leave more.
    QByteArray out;
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("sqlite3 '%1' \"select count(*) from RemoteCacheTable\"")
                                      .arg(FMGlobalFunction::getOpenRemoteFileCacheDBPath()),
                                  &out),
              0);
    EXPECT_EQ(out.trimmed(), "1");
    // No save ever came: a row's time is never older than the file.
    EXPECT_TRUE(transfers().isEmpty()) << transfers().join('\n').toStdString();
    m_emu.expectNoViolations();
}

TEST_F(CacheEditTest, ConflictMessageShowsBothTimesInLocalTime) {
    const QDateTime server(QDate(2021, 3, 5), QTime(12, 0, 0), Qt::UTC);
    const QDateTime copy(QDate(2021, 3, 5), QTime(12, 10, 30), Qt::UTC);
    // Tokyo is nine hours ahead of UTC all year, so 12:00:00 UTC must read 21:00:00 there.
    for (const auto& [zone, serverText, copyText] :
         {std::tuple{"UTC", "2021-03-05 12:00:00", "2021-03-05 12:10:30"},
          std::tuple{"Asia/Tokyo", "2021-03-05 21:00:00", "2021-03-05 21:10:30"}}) {
        ZoneGuard guard(zone);
        const QString message = server::editFileConflictMessage(server, copy);
        // The place of the server's time is kept because order matters too: the copy's time must
        // come after it, or the user would take one version for the other.
        const qsizetype at = message.indexOf(QLatin1String(serverText));
        EXPECT_GE(at, 0) << zone << ": " << message.toStdString();
        EXPECT_GT(message.indexOf(QLatin1String(copyText)), at) << zone << ": " << message.toStdString();
    }
}

TEST_F(CacheEditTest, OpenCheckOfACachedCopy) {
    const QString file = local(kPlan);
    const QString other = local(QStringLiteral("/Projects/ghost.txt"));
    struct Case {
        const char* name;
        bool copy;             // a copy at the cache path
        int copyShift;         // the copy's time from the server's (s)
        bool sameSize;         // the copy has the server's size
        int row;               // kNoRow, else the row's time from the server's (s)
        int answer;            // the dialog's answer (0: no dialog expected)
        QStringList expected;  // transfers, opened, revealed, locked
    };
    // Row shifts can be negative, as -600 is below, so "no row" needs a number that no case uses.
    const int kNoRow = std::numeric_limits<int>::min();
    const QString opened = QStringLiteral("opened");
    const QString revealed = QStringLiteral("revealed");
    const QString locked = QStringLiteral("locked");
    // The copy's time is held against the server's and then the row's. At +600 with a row at 0 it
    // matches neither, so it was edited and the user is asked. At -600 with a row at -600 it is as
    // it was left and only the server moved on, so it is fetched without a question. At +3600 the
    // one-hour rule makes it current. Without a row, size and time together decide.
    const Case cases[] = {
        {"no copy", false, 0, true, kNoRow, 0, {download(file, kPlan)}},
        {"no row, same", true, 0, true, kNoRow, 0, {opened, locked}},
        {"no row, different", true, 60, false, kNoRow, 4, {}},
        {"untouched, server newer", true, -600, true, -600, 0, {download(file, kPlan)}},
        {"in step", true, 0, true, 0, 0, {opened, locked}},
        {"summer-time shift", true, 3600, true, 0, 0, {opened, locked}},
        {"edited, take the server's", true, 600, true, 0, 1, {download(file, kPlan)}},
        {"edited, upload", true, 600, true, 0, 2, {upload(file, QStringLiteral("/Projects"))}},
        {"edited, show", true, 600, true, 0, 3, {revealed}},
        {"edited, nothing", true, 600, true, 0, 4, {}},
        {"edited while the server's is newer", true, -300, true, -600, 4, {}},
    };
    // The cases run in a zone with summer time as well, where the outcome must be the same: a
    // decision may not depend on local time.
    for (const char* zone : {"UTC", "Europe/Berlin"})
        for (const Case& c : cases) {
            ZoneGuard guard(zone);
            SCOPED_TRACE(zone);
            SCOPED_TRACE(c.name);
            // The fixture is shared by the 22 rounds, so the trace, questions, answers, copy and
            // row of the round before are removed first.
            fakes.trace.clear();
            prompts.clear();
            answers.clear();
            if (c.answer) answers << c.answer;
            QFile::remove(file);
            clearRows();
            if (c.row != kNoRow) {
                ASSERT_TRUE(monitor->addOpenRemoteFileCahcePathToDB(file, planTime.addSecs(c.row), kPlan, planTime));
            }
            // "the plan" is as long as the server's file; the other text is longer. The edited
            // cases keep the length, so there the time alone must give the change away.
            if (c.copy)
                place(file, c.sameSize ? QByteArray("the plan") : QByteArray("the plan, edited"),
                      planTime.addSecs(c.copyShift));
            // The presenter's lists are not cleared between rounds, so an opening shows as growth
            // since this point.
            const qsizetype openedBefore = presenter.openedLocalFiles().size();
            const qsizetype revealedBefore = presenter.revealedLocalFiles().size();
            pane->checkCacheFile(kPlan, file);
            // Collected in the fixed order transfers, opened, revealed, locked, whatever the order
            // in which they happened, to match the expected lists.
            QStringList got = transfers();
            if (presenter.openedLocalFiles().size() > openedBefore) got << opened;
            if (presenter.revealedLocalFiles().size() > revealedBefore) got << revealed;
            if (fakes.trace.calls().contains(QStringLiteral("lockList.updateAfterUploading:") + file + ":" + kPlan))
                got << locked;
            EXPECT_EQ(got, c.expected);
            // Exactly one question where an answer is given and none elsewhere: a silent choice
            // and a needless question both fail.
            EXPECT_EQ(prompts.size(), c.answer ? 1 : 0);
            // A copy that matches the server but lost its row gets a new one, so that a later edit
            // can be told from it.
            if (c.row == kNoRow && c.copy && c.sameSize && c.copyShift == 0) {
                EXPECT_EQ(monitor->getModifyDate(file, true), planTime);  // recorded again
            }
        }
    // A server path the tree does not know: the copy counts as current.
    fakes.trace.clear();
    // Nothing by this name is in the server tree, so there is no server time to compare with; the
    // copy and its row agree.
    place(other, "ghost", planTime);
    ASSERT_TRUE(
        monitor->addOpenRemoteFileCahcePathToDB(other, planTime, QStringLiteral("/Projects/ghost.txt"), planTime));
    pane->checkCacheFile(QStringLiteral("/Projects/ghost.txt"), other);
    EXPECT_TRUE(presenter.openedLocalFiles().contains(other));
    EXPECT_TRUE(transfers().isEmpty());
    m_emu.expectNoViolations();
}

TEST_F(CacheEditTest, ReadOnlyShareCopyOpensWithoutALock) {
    const QString song = QStringLiteral("//bob/Music/song.mp3");
    const QString file = local(song);
    std::shared_ptr<PathInfo> info;
    ASSERT_EQ(tree().FindPath(song, info, false), KespNoError);
    ASSERT_TRUE(info);
    // Filler of the server's size and time, with a row to match, makes the copy current, so it
    // opens without a transfer. The bytes themselves are not compared.
    place(file, QByteArray(int(info->iSize()), 'x'), info->modifyTime());
    ASSERT_TRUE(monitor->addOpenRemoteFileCahcePathToDB(file, info->modifyTime(), song, info->modifyTime()));
    pane->checkCacheFile(song, file);
    EXPECT_TRUE(presenter.openedLocalFiles().contains(file));
    // The prefix is checked without a path, so a lock taken on any file would fail the test.
    for (const QString& call : fakes.trace.calls()) EXPECT_FALSE(call.startsWith("lockList.updateAfterUploading"));
    m_emu.expectNoViolations();
}

TEST_F(CacheEditTest, SavedFilesAndWhatTheWatchLeavesAlone) {
    const QString plan = local(kPlan);
    const QString projects = QFileInfo(plan).absolutePath();
    const QDateTime agreed = planTime;
    const QDateTime saved = QDateTime::currentDateTime().addSecs(-60);
    // A copy dated as asked, with a row that says it was last in step at the plan's server time.
    // Passing saved makes it look edited, passing agreed leaves it untouched. Rows for other names
    // also carry the plan's server path.
    const auto tracked = [&](const QString& path, const QDateTime& when) {
        place(path, "bytes", when);
        EXPECT_TRUE(monitor->addOpenRemoteFileCahcePathToDB(path, agreed, kPlan, planTime));
        return path;
    };
    // The recently-used list: plan.doc, plan.docx and plan.DOC last opened
    // two seconds before their save.
    const QString doc = projects + QStringLiteral("/plan.doc");
    const QString docx = projects + QStringLiteral("/plan.docx");
    const QString DOC = projects + QStringLiteral("/plan2.DOC");
    // A bookmark list as desktop programs keep it: the file as an encoded URL and its last visit
    // in UTC. All three files get the same visit, yet only plan.doc is left alone below; .docx and
    // .DOC upload, so the exception holds for the lower-case ending alone.
    QByteArray xbel = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\">\n";
    for (const QString& path : {doc, docx, DOC})
        xbel += "  <bookmark href=\"" + QUrl::fromLocalFile(path).toEncoded() +
                "\" added=\"2026-01-01T10:00:00Z\" visited=\"" +
                saved.addSecs(-2).toUTC().toString(Qt::ISODateWithMs).toUtf8() + "\"/>\n";
    xbel += "</xbel>\n";
    ASSERT_TRUE(vlmtest::writeFile(m_home.dataHome() + QStringLiteral("/recently-used.xbel"), xbel));

    const QString shared = local(QStringLiteral("//tom/Work Files/new.txt"));
    const QString music = local(QStringLiteral("//bob/Music/new.txt"));
    const QString fresh = projects + QStringLiteral("/new.txt");
    const QString temp = projects + QStringLiteral("/.plan.txt.swp");
    struct Case {
        const char* name;
        // A function, not a finished event, because making it also places files and rows. The loop
        // calls it after its clean-up, which would otherwise wipe them.
        std::function<K()> make;
        QStringList expected;
    };
    // Events with two paths give the old one first, and the new one counts. Renamed or moved onto
    // a file with a row, it is an editor's save and uploads; onto a name without one, nothing
    // happens. A plain add without a row is a "save as" and goes to the matching server folder,
    // unless the share is read-only or the name is a temporary or backup one.
    const Case cases[] = {
        {"modified", [&] { return K(tracked(plan, saved), K::kModify); }, {upload(plan, "/Projects")}},
        {"added", [&] { return K(tracked(plan, saved), K::kAdd); }, {upload(plan, "/Projects")}},
        {"untouched", [&] { return K(tracked(plan, agreed), K::kModify); }, {}},
        {"renamed over", [&] { return K(temp, tracked(plan, saved), K::kRename); }, {upload(plan, "/Projects")}},
        {"moved over", [&] { return K(cache + "/x", tracked(plan, saved), K::kMove); }, {upload(plan, "/Projects")}},
        {"renamed to a new name", [&] { return K(plan, place(fresh, "n", saved), K::kRename); }, {}},
        {"moved to a new name", [&] { return K(plan, place(fresh, "n", saved), K::kMove); }, {}},
        {"deleted", [&] { return K(tracked(plan, saved), K::kDelete); }, {}},
        {"partial download", [&] { return K(tracked(plan + ".part", saved), K::kAdd); }, {}},
        {"hidden", [&] { return K(tracked(temp, saved), K::kModify); }, {}},
        {"sandbox copy", [&] { return K(place(projects + "/plan.sb-1a2b", "s", saved), K::kAdd); }, {}},
        {"folder metadata", [&] { return K(place(projects + "/.DS_Store", "d", saved), K::kAdd); }, {}},
        {"doc just opened", [&] { return K(tracked(doc, saved), K::kModify); }, {}},
        {"docx", [&] { return K(tracked(docx, saved), K::kModify); }, {upload(docx, "/Projects")}},
        {"DOC", [&] { return K(tracked(DOC, saved), K::kModify); }, {upload(DOC, "/Projects")}},
        {"gone",
         [&] {
             // The file and its row are both made first, so the missing file alone is what stops
             // the upload.
             tracked(plan, saved);
             QFile::remove(plan);
             return K(plan, K::kModify);
         },
         {}},
        {"the download's own rename",
         [&] {
             // The task list holds an entry for the plan here, which tells this rename from the
             // editor's in "renamed over"; without it the fetched file would be sent straight
             // back.
             fakes.taskList->rowTypes.insert(plan, 0);
             return K(plan + ".part", tracked(plan, saved), K::kRename);
         },
         {}},
        {"save as, own folder", [&] { return K(place(fresh, "n", saved), K::kAdd); }, {upload(fresh, "/Projects")}},
        {"save as, shared folder",
         [&] { return K(place(shared, "n", saved), K::kAdd); },
         {upload(shared, "//tom/Work Files")}},
        {"save as, read-only share", [&] { return K(place(music, "n", saved), K::kAdd); }, {}},
        {"backup name", [&] { return K(place(projects + "/x~", "b", saved), K::kAdd); }, {}},
        {"auto-save name", [&] { return K(place(projects + "/#x#", "b", saved), K::kAdd); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.trace.clear();
        fakes.taskList->rowTypes.clear();
        // Files left by an earlier "save as" case would otherwise still lie in the cache.
        for (const QString& path : {fresh, shared, music}) QFile::remove(path);
        clearRows();
        const K record = c.make();
        // Called directly, without the running watch, so the requests can be read as soon as it
        // returns and the monitor must then report itself finished.
        monitor->filterMonitorLocalPath(record);
        EXPECT_EQ(transfers(), c.expected);
        EXPECT_TRUE(monitor->isFinishCactchMonitor());
        // A saved-as file's row records the folder it went to.
        if (record.originalPath == shared) {
            // Looked up by server path: the two slashes show that the row was made for tom's share
            // and not for a folder of the user's own.
            EXPECT_TRUE(monitor->getModifyDate(QStringLiteral("//tom/Work Files/new.txt"), false).isValid());
        }
    }
    // The server's plan still has the time its row records, so no save here may raise the conflict
    // question.
    EXPECT_TRUE(prompts.isEmpty());
    m_emu.expectNoViolations();
}

}  // namespace
