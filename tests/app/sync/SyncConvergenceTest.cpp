// Whole passes with their transfers where the two sides disagree about
// what an item is: a file the server walk did not see (beyond a listing cut
// at its count), and an item that became a folder on one side and stayed a
// file on the other (or the reverse). The owner keeps no versions on the
// service, so a server file replaced without its copy in the sync cache is
// gone.
#include "shell/FMGlobalFunction.h"
#include "sync/SyncTask.h"
#include "sync/SyncTaskStates.h"

#include <APISettings.h>
#include <ResumeTransferMan.h>
#include <SyncHarness.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>
#include <utility>

#include <utime.h>

namespace {

using foldersync::SyncTask;

const QString S = QStringLiteral("/Documents/Work");

class SyncConvergenceTest : public vlmtest::SyncHarness {
protected:
    // The test seed, its normal user keeping no versions of replaced files.
    static void SetUpTestSuite() {
        QFile in(vlmtest::Emulator::defaultSeedFile());
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QJsonObject seed = QJsonDocument::fromJson(in.readAll()).object();
        QJsonArray users = seed.value(QStringLiteral("users")).toArray();
        for (qsizetype i = 0; i < users.size(); ++i) {
            QJsonObject user = users.at(i).toObject();
            if (user.value(QStringLiteral("role")).toString() != QLatin1String("normal")) continue;
            user.insert(QStringLiteral("keepVersions"), false);
            users.replace(i, user);
        }
        seed.insert(QStringLiteral("users"), users);
        s_seedDir = new QTemporaryDir;
        const QString file = s_seedDir->filePath(QStringLiteral("noversions.json"));
        ASSERT_TRUE(vlmtest::writeFile(file, QJsonDocument(seed).toJson()));
        s_emu = new vlmtest::Emulator(file);
    }
    static void TearDownTestSuite() {
        EmulatorClientTest::TearDownTestSuite();
        delete s_seedDir;
        s_seedDir = nullptr;
    }
    void SetUp() override {
        SyncHarness::SetUp();
        setStrings({{"SyncFolderListingCut", "%@ holds more than one listing: only %@ compared."},
                    {"SyncComparedBeyondListing", "%@ was not listed but is on the server."},
                    {"SyncKindConflict", "%@ is a file on one side and a folder on the other."}});
    }
    void TearDown() override {
        APISettings::sharedInstance().reset();
        SyncHarness::TearDown();
    }

    // A case of a table: the service back at its seed, no local folder, no
    // path table, nothing in the path tree (the user logs on again).
    void startOver() {
        m_emu.reset();
        tree().ClearSvrPathTree();
        QDir(localRoot()).removeRecursively();
        const QString db = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work"));
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(db + suffix);
    }
    std::shared_ptr<SyncTask> task(int overwrite = 0) {
        auto t = makeTask(QStringLiteral("Work"), S);
        SyncTaskInfo info = t->pTaskInfo();
        info.setSchedule(SyncSchedule::Daily);
        info.setNSyncOverwriteType(overwrite);
        t->setPTaskInfo(info);
        return t;
    }
    int pass(const std::shared_ptr<SyncTask>& t) {
        t->startBackupProc();
        return t->pTaskInfo().mTaskState();
    }
    static QByteArray md5(const QByteArray& bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
    }
    QByteArray localBytes(const QString& rel) const { return vlmtest::readFile(localRoot() + QLatin1Char('/') + rel); }
    // The bytes the service holds at S/rel; null when no file is there.
    QByteArray serverBytes(const QString& rel) {
        QString service = S + QLatin1Char('/') + rel;
        service.replace(QLatin1Char('/'), QLatin1Char('\\'));
        const QString file = m_emu.storedFilePath(m_emu.normalUser().name, service);
        return file.isEmpty() ? QByteArray() : vlmtest::readFile(file);
    }
    QString newEventLines(qsizetype from) const {
        return QString::fromUtf8(vlmtest::readFile(FMGlobalFunction::getSyncTaskEventLogFilePath()).mid(from));
    }
    qsizetype eventLogSize() const { return vlmtest::readFile(FMGlobalFunction::getSyncTaskEventLogFilePath()).size(); }

    // Files the table knows, beyond a listing cut at its count: the folder
    // "big" holds pageSize + 3 files on both sides, in step after a first
    // pass; its listing shows the first pageSize of them (by name). Then the
    // first file beyond the cut is edited here and later on the server, the
    // second deleted here and edited on the server, the third edited here
    // alone. The overwrite type decides between the two edits as it would
    // for a listed file (the newer wins with type 0, the server with 1, this
    // side with 2); the deletion deletes nothing that changed on the server;
    // the edit made here alone is sent (with type 1 the server's file wins
    // over it too); nothing the user wrote is lost, and the next pass has
    // nothing more to send.
    // The files "big/f1.txt" ... of a folder that holds more than one listing
    // returns, numbered with leading zeros so that their order is their
    // number.
    static QString cutFolderName(int i, int files) {
        return QStringLiteral("big/f%1.txt").arg(i, int(QString::number(files).size()), 10, QLatin1Char('0'));
    }

    // The same files here and on the server, each holding "f<number>"; the
    // server's placed directly so that seeding a large folder stays quick.
    void placeCutFolder(int files) {
        putServer(cutFolderName(1, files), "f1", at(0));
        const quint64 big = m_emu.folderId(m_emu.normalUser().name, QStringLiteral("\\Documents\\Work\\big"));
        ASSERT_NE(big, 0u);
        for (int i = 1; i <= files; ++i) {
            const QByteArray bytes = "f" + QByteArray::number(i);
            if (i > 1) {
                ASSERT_NE(m_emu.placeRawItem(m_emu.normalUser().name, big,
                                             svrLastPathComponent(cutFolderName(i, files)).toStdString(), false, bytes,
                                             at(0)),
                          0u);
            }
            putLocal(cutFolderName(i, files), bytes, at(0));
        }
    }

    void editKnownFilesBeyondACut(int pageSize, int overwrite) {
        startOver();
        m_emu.overrideSetting(QStringLiteral("RETURN_MAXSUBPATHCOUNT"), QString::number(pageSize));
        APISettings::sharedInstance().reset();
        logOn();
        auto t = task(overwrite);
        const int files = pageSize + 3;
        const auto name = [&](int i) { return cutFolderName(i, files); };
        placeCutFolder(files);
        if (HasFatalFailure()) return;
        ASSERT_EQ(pass(t), foldersync::kSyncHasError);  // the cut is reported
        ASSERT_EQ(localBytes(name(files)), QByteArray("f") + QByteArray::number(files));

        const QString both = name(pageSize + 1);
        const QString deleted = name(pageSize + 2);
        const QString here = name(pageSize + 3);
        const QByteArray bothHere = "edited here first";
        const QByteArray bothServer = "edited on the server later";
        const QByteArray deletedServer = "edited on the server after its deletion here";
        const QByteArray hereOnly = "edited here alone";
        putLocal(both, bothHere, at(10));
        putServer(both, bothServer, at(20));
        ASSERT_TRUE(QFile::remove(localRoot() + QLatin1Char('/') + deleted));
        putServer(deleted, deletedServer, at(20));
        putLocal(here, hereOnly, at(10));
        const qsizetype logFrom = eventLogSize();

        EXPECT_EQ(pass(t), foldersync::kSyncHasError);
        const QByteArray winner = overwrite == 2 ? bothHere : bothServer;
        EXPECT_EQ(serverBytes(both), winner);
        EXPECT_EQ(localBytes(both), winner);
        EXPECT_EQ(serverBytes(deleted), deletedServer);
        // The server's file wins with type 1, also over an edit made here
        // alone (the rule of every file changed here).
        const QByteArray hereWinner = overwrite == 1 ? "f" + QByteArray::number(pageSize + 3) : hereOnly;
        EXPECT_EQ(serverBytes(here), hereWinner);
        EXPECT_EQ(localBytes(here), hereWinner);
        EXPECT_EQ(lostContents({bothHere, bothServer, deletedServer, hereOnly}), QStringList());
        // Where this side's edit would go over the server's file (not with
        // type 1, where the server's wins anyway), the pass says it compared
        // what it learned.
        EXPECT_EQ(newEventLines(logFrom).count(S + QLatin1Char('/') + both +
                                               QStringLiteral(" was not listed but is on the server.")),
                  overwrite == 1 ? 0 : 1);

        // In step now: the next pass sends nothing.
        m_emu.clearRequests();
        EXPECT_EQ(pass(t), foldersync::kSyncHasError);
        EXPECT_EQ(m_emu.requests(QStringLiteral("/api/file/Upload.aspx")).size(), 0);
        EXPECT_EQ(m_emu.requests(QStringLiteral("/file/DF.aspx")).size(), 0);
        EXPECT_EQ(serverBytes(both), winner);
        EXPECT_EQ(serverBytes(deleted), deletedServer);
        m_emu.expectNoViolations();
        m_tasks.clear();
    }
    void editKnownFilesBeyondACut() {
        for (const int overwrite : {0, 1, 2}) {
            SCOPED_TRACE(QStringLiteral("a page of 5, overwrite type %1").arg(overwrite).toStdString());
            editKnownFilesBeyondACut(5, overwrite);
        }
        // The page size the service ships.
        SCOPED_TRACE("a page of 3000, overwrite type 0");
        editKnownFilesBeyondACut(3000, 0);
    }

    // Files the table knows, deleted here, beyond a listing cut at its count:
    // the folder "big" holds pageSize + 2 files on both sides, in step after
    // a first pass. The first file beyond the cut is deleted here and later
    // edited on the server: the server's edit wins over the deletion (with
    // every overwrite type, as for a listed file) and comes back here, an
    // event line naming it. The second is deleted here alone: the deletion
    // goes to the server. Where the service cannot be asked about a file
    // deleted here, nothing is deleted on the server and the pass ends with
    // an error naming it; the next pass that can ask deletes it.
    void deleteKnownFilesBeyondACut(int pageSize, int overwrite) {
        startOver();
        setStrings({{"SyncDeletedBeyondListing", "%@ was deleted here but changed on the server."},
                    {"SyncSkipItem", "left %@: %@."}});
        m_emu.overrideSetting(QStringLiteral("RETURN_MAXSUBPATHCOUNT"), QString::number(pageSize));
        APISettings::sharedInstance().reset();
        logOn();
        auto t = task(overwrite);
        const int files = pageSize + 2;
        const auto name = [&](int i) { return cutFolderName(i, files); };
        placeCutFolder(files);
        if (HasFatalFailure()) return;
        ASSERT_EQ(pass(t), foldersync::kSyncHasError);  // the cut is reported

        const QString edited = name(pageSize + 1);
        const QString alone = name(pageSize + 2);
        const QByteArray serverEdit = "edited on the server after its deletion here";
        ASSERT_TRUE(QFile::remove(localRoot() + QLatin1Char('/') + edited));
        putServer(edited, serverEdit, at(20));
        ASSERT_TRUE(QFile::remove(localRoot() + QLatin1Char('/') + alone));
        qsizetype logFrom = eventLogSize();

        EXPECT_EQ(pass(t), foldersync::kSyncHasError);
        EXPECT_EQ(serverBytes(edited), serverEdit);
        EXPECT_EQ(localBytes(edited), serverEdit);
        EXPECT_TRUE(serverBytes(alone).isNull());
        EXPECT_FALSE(QFile::exists(localRoot() + QLatin1Char('/') + alone));
        EXPECT_EQ(lostContents({serverEdit}), QStringList());
        EXPECT_EQ(newEventLines(logFrom).count(S + QLatin1Char('/') + edited +
                                               QStringLiteral(" was deleted here but changed on the server.")),
                  1);

        // In step now: the next pass sends nothing and fetches nothing.
        m_emu.clearRequests();
        EXPECT_EQ(pass(t), foldersync::kSyncHasError);
        EXPECT_EQ(m_emu.requests(QStringLiteral("/api/file/Upload.aspx")).size(), 0);
        EXPECT_EQ(m_emu.requests(QStringLiteral("/file/DF.aspx")).size(), 0);
        EXPECT_EQ(localBytes(edited), serverEdit);

        // Deleted here while the service cannot be asked about it: it stays
        // on the server, and the pass names it.
        ASSERT_TRUE(QFile::remove(localRoot() + QLatin1Char('/') + edited));
        m_emu.failWithHttp500(QStringLiteral("/api/file/GetFileDetail.aspx"));
        logFrom = eventLogSize();
        EXPECT_EQ(pass(t), foldersync::kSyncHasError);
        EXPECT_EQ(serverBytes(edited), serverEdit);
        EXPECT_EQ(newEventLines(logFrom).count(QStringLiteral("left ") + S + QLatin1Char('/') + edited), 1);
        m_emu.clearFault(QStringLiteral("/api/file/GetFileDetail.aspx"));
        EXPECT_EQ(pass(t), foldersync::kSyncHasError);
        EXPECT_TRUE(serverBytes(edited).isNull());
        EXPECT_FALSE(QFile::exists(localRoot() + QLatin1Char('/') + edited));
        m_emu.expectNoViolations();
        m_tasks.clear();
    }
    void usersPartFilesStayWholeAndNamed(int pageSize);
    void deleteKnownFilesBeyondACut() {
        for (const int overwrite : {0, 1, 2}) {
            SCOPED_TRACE(QStringLiteral("a page of 5, overwrite type %1").arg(overwrite).toStdString());
            deleteKnownFilesBeyondACut(5, overwrite);
        }
        // The page size the service ships.
        SCOPED_TRACE("a page of 3000, overwrite type 0");
        deleteKnownFilesBeyondACut(3000, 0);
    }

    static inline QTemporaryDir* s_seedDir = nullptr;
};

// The same service keeping versions of the files it replaces.
class SyncConvergenceVersionsTest : public SyncConvergenceTest {
protected:
    static void SetUpTestSuite() { EmulatorClientTest::SetUpTestSuite(); }
};

// A folder of one listing's count plus one: its last file is not listed. A
// local file of that name that the table does not know (at the first pass
// over a folder on both sides, or made later) is sent only after the
// service was asked about it; the server's file is then compared as one
// changed on both sides, and the version that loses is kept in the sync
// cache (the service keeps none).
TEST_F(SyncConvergenceTest, ALocalFileNamedLikeAServerFileBeyondACutListingReplacesNothingUnseen) {
    struct Case {
        const char* name;
        bool firstPass;    // the local file is there at the task's first pass
        int localMinutes;  // newer wins (overwrite type 0)
        bool localWins;
    };
    const Case cases[] = {
        {"first pass, the local file newer", true, 10, true},
        {"first pass, the server file newer", true, -10, false},
        {"a new local file at a later pass", false, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        m_emu.overrideSetting(QStringLiteral("RETURN_MAXSUBPATHCOUNT"), QStringLiteral("5"));
        APISettings::sharedInstance().reset();
        logOn();
        auto t = task();
        // Listed folders first, then by name: f1 to f5 fill the listing.
        for (int i = 1; i <= 6; ++i) putServer(QStringLiteral("big/f%1.txt").arg(i), "same", at(0));
        for (int i = 1; i <= 5; ++i) putLocal(QStringLiteral("big/f%1.txt").arg(i), "same", at(0));
        const QByteArray server = "the server's f6, kept nowhere else";
        const QByteArray local = "the local f6";
        putServer(QStringLiteral("big/f6.txt"), server, at(0));
        if (c.firstPass) {
            putLocal(QStringLiteral("big/f6.txt"), local, at(c.localMinutes));
        } else {
            ASSERT_EQ(pass(t), foldersync::kSyncHasError);  // the cut is reported
            ASSERT_FALSE(QFile::exists(localRoot() + QStringLiteral("/big/f6.txt")));
            putLocal(QStringLiteral("big/f6.txt"), local, at(c.localMinutes));
        }
        const qsizetype logFrom = eventLogSize();

        EXPECT_EQ(pass(t), foldersync::kSyncHasError);
        EXPECT_EQ(lostContents({server, local}), QStringList());
        const QByteArray winner = c.localWins ? local : server;
        EXPECT_EQ(localBytes(QStringLiteral("big/f6.txt")), winner);
        EXPECT_EQ(serverBytes(QStringLiteral("big/f6.txt")), winner);
        const QString lines = newEventLines(logFrom);
        EXPECT_TRUE(lines.contains(S + QStringLiteral("/big/f6.txt was not listed but is on the server.")));
        EXPECT_TRUE(lines.contains(S + QStringLiteral("/big holds more than one listing: only 5 compared.")));

        // In step now: the next pass sends nothing.
        m_emu.clearRequests();
        EXPECT_EQ(pass(t), foldersync::kSyncHasError);
        EXPECT_EQ(m_emu.requests(QStringLiteral("/api/file/Upload.aspx")).size(), 0);
        EXPECT_EQ(m_emu.requests(QStringLiteral("/file/DF.aspx")).size(), 0);
        EXPECT_EQ(serverBytes(QStringLiteral("big/f6.txt")), winner);
        m_emu.expectNoViolations();
        m_tasks.clear();
        t.reset();
    }
}

// A folder of one listing's count plus one, in step: its last file lies
// beyond the cut. That file is then edited here and later on the server, and
// a local file the table does not know is made beside it while the server
// gets a newer file of that name. Where the service's answer about either
// cannot be had (a reply it cannot read, a status other than its "no such
// file", a reply without the file's values, no reply at all), nothing is
// sent over the server's newer file (the service keeps no versions: it
// would be gone), each is named, and the pass ends with an error; the next
// pass that can ask compares them as files changed on both sides.
TEST_F(SyncConvergenceTest, AnUnreadDetailsReplyBeyondACutListingReplacesNothing) {
    enum Kind { UnreadableStatus, OtherStatus, NoValues, Http500, ErrorPage, NoReply };
    const struct {
        Kind kind;
        const char* name;
    } kinds[] = {
        {UnreadableStatus, "a status that is no number"},
        {OtherStatus, "a status other than the service's no such file"},
        {NoValues, "status 0 without the file's values"},
        {Http500, "HTTP 500"},
        {ErrorPage, "the service's error page"},
        {NoReply, "the connection closed before the reply"},
    };
    const auto run = [&](int pageSize, Kind kind) {
        startOver();
        setStrings({{"SyncComparedBeyondListing", "%@ was not listed but is on the server."}});
        m_emu.overrideSetting(QStringLiteral("RETURN_MAXSUBPATHCOUNT"), QString::number(pageSize));
        APISettings::sharedInstance().reset();
        logOn();
        auto t = task();
        const int files = pageSize + 1;
        placeCutFolder(files);
        if (HasFatalFailure()) return;
        ASSERT_EQ(pass(t), foldersync::kSyncHasError);  // the cut is reported

        const QString known = cutFolderName(pageSize + 1, files);
        const QString unknown = cutFolderName(pageSize + 2, files);
        const QByteArray knownHere = "edited here first";
        const QByteArray knownServer = "edited on the server later";
        const QByteArray unknownHere = "made here first";
        const QByteArray unknownServer = "made on the server later";
        putLocal(known, knownHere, at(10));
        putServer(known, knownServer, at(20));
        putLocal(unknown, unknownHere, at(10));
        putServer(unknown, unknownServer, at(20));
        vlmtest::EmulatorFault fault;
        switch (kind) {
            case UnreadableStatus:
                fault.statusText = QStringLiteral("Error");
                break;
            case OtherStatus:
                fault.forcedStatus = 9;
                fault.forcedStatusCount = -1;
                break;
            case NoValues:
                fault.forcedStatus = 0;
                fault.forcedStatusCount = -1;
                break;
            case Http500:
                fault.http500 = true;
                break;
            case ErrorPage:
                fault.errorPageRedirect = true;
                break;
            case NoReply:
                fault.cutAfterBytes = 0;
                break;
        }
        const QString detailsPage = QStringLiteral("/api/file/GetFileDetail.aspx");
        for (const QString& rel : {known, unknown})
            m_emu.setFault(detailsPage, QStringLiteral("\\Documents\\Work\\") + QString(rel).replace('/', '\\'), fault);
        m_emu.clearRequests();
        const qsizetype logFrom = eventLogSize();

        EXPECT_EQ(pass(t), foldersync::kSyncHasError);
        EXPECT_EQ(m_emu.requests(QStringLiteral("/api/file/Upload.aspx")).size(), 0);
        EXPECT_EQ(serverBytes(known), knownServer);
        EXPECT_EQ(localBytes(known), knownHere);
        EXPECT_EQ(serverBytes(unknown), unknownServer);
        EXPECT_EQ(localBytes(unknown), unknownHere);
        const QString lines = newEventLines(logFrom);
        EXPECT_TRUE(lines.contains(S + QLatin1Char('/') + known + QLatin1Char(':'))) << lines.toStdString();
        EXPECT_TRUE(lines.contains(S + QLatin1Char('/') + unknown + QLatin1Char(':'))) << lines.toStdString();

        // Answered again: the newer server files win, the edits made here
        // kept in the sync cache.
        m_emu.clearFault(detailsPage);
        EXPECT_EQ(pass(t), foldersync::kSyncHasError);
        EXPECT_EQ(serverBytes(known), knownServer);
        EXPECT_EQ(localBytes(known), knownServer);
        EXPECT_EQ(serverBytes(unknown), unknownServer);
        EXPECT_EQ(localBytes(unknown), unknownServer);
        EXPECT_EQ(lostContents({knownHere, knownServer, unknownHere, unknownServer}), QStringList());
        m_emu.expectNoViolations();
        m_tasks.clear();
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(QStringLiteral("a page of 5, %1").arg(QLatin1String(k.name)).toStdString());
        run(5, k.kind);
    }
    // The page size the service ships.
    SCOPED_TRACE("a page of 3000, a status that is no number");
    run(3000, UnreadableStatus);
}

// Files beyond a cut listing, each edited here and later on the server: the
// pass asks the service about each file once, before any transfer; each
// download then asks once more, after its bytes, whether the file is still
// the one it began with (as every download does).
TEST_F(SyncConvergenceTest, AnEditBeyondACutListingIsAskedOfTheServiceOncePerFile) {
    for (const int pageSize : {5, 3000}) {
        SCOPED_TRACE(QStringLiteral("a page of %1").arg(pageSize).toStdString());
        startOver();
        m_emu.overrideSetting(QStringLiteral("RETURN_MAXSUBPATHCOUNT"), QString::number(pageSize));
        APISettings::sharedInstance().reset();
        logOn();
        auto t = task();
        const int files = pageSize + 3;
        placeCutFolder(files);
        if (HasFatalFailure()) return;
        ASSERT_EQ(pass(t), foldersync::kSyncHasError);  // the cut is reported
        QList<QByteArray> written;
        for (int i = pageSize + 1; i <= files; ++i) {
            const QByteArray here = "edited here " + QByteArray::number(i);
            const QByteArray server = "edited on the server " + QByteArray::number(i);
            putLocal(cutFolderName(i, files), here, at(10));
            putServer(cutFolderName(i, files), server, at(20));
            written << here << server;
        }
        m_emu.clearRequests();

        EXPECT_EQ(pass(t), foldersync::kSyncHasError);
        int beforeTransfers = 0;
        int afterTransfers = 0;
        bool transferred = false;
        for (const vlmtest::EmulatorRequest& r : m_emu.requests()) {
            if (r.path == QLatin1String("/file/DF.aspx") || r.path == QLatin1String("/api/file/Upload.aspx"))
                transferred = true;
            else if (r.path == QLatin1String("/api/file/GetFileDetail.aspx"))
                ++(transferred ? afterTransfers : beforeTransfers);
        }
        EXPECT_EQ(beforeTransfers, 3);
        EXPECT_EQ(afterTransfers, m_emu.requests(QStringLiteral("/file/DF.aspx")).size());
        EXPECT_EQ(m_emu.requests(QStringLiteral("/file/DF.aspx")).size(), 3);
        for (int i = pageSize + 1; i <= files; ++i)
            EXPECT_EQ(localBytes(cutFolderName(i, files)), "edited on the server " + QByteArray::number(i));
        EXPECT_EQ(lostContents(written), QStringList());
        m_emu.expectNoViolations();
        m_tasks.clear();
    }
}

// A folder replaced by a file of its name, or a file by a folder, on either
// side: the old item counts as deleted on its side (kept as any deleted
// item is: the trash, the recycle bin) and the new one is transferred in the
// same pass, beside an unrelated edit; both sides end equal, and the next
// pass has nothing to do. Where the old item changed too (a new file in the
// folder the other side replaced), both stay, the pass says so and ends with
// an error, and the unrelated edit is sent all the same.
TEST_F(SyncConvergenceTest, AnItemThatChangesKindOnEitherSideConverges) {
    enum Change { LocalFolderToFile, ServerFolderToFile, LocalFileToFolder, ServerFileToFolder, BothChanged };
    struct Case {
        const char* name;
        Change change;
    };
    const Case cases[] = {
        {"a local folder becomes a file", LocalFolderToFile},
        {"a server folder becomes a file", ServerFolderToFile},
        {"a local file becomes a folder", LocalFileToFolder},
        {"a server file becomes a folder", ServerFileToFolder},
        {"a local folder becomes a file while the server adds to it", BothChanged},
    };
    const auto withoutCache = [](QStringList lines) {
        lines.removeIf([](const QString& line) { return line.startsWith(QLatin1String("SyncCache_DeletedItem")); });
        return lines;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        logOn();
        auto t = task();
        const QMap<QString, QByteArray> inStep = {{QStringLiteral("X/a.txt"), "folder file a"},
                                                  {QStringLiteral("X/b.txt"), "folder file b"},
                                                  {QStringLiteral("Y"), "file Y"},
                                                  {QStringLiteral("other.txt"), "other"}};
        for (auto it = inStep.begin(); it != inStep.end(); ++it) {
            putServer(it.key(), it.value(), at(0));
            putLocal(it.key(), it.value(), at(0));
        }
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);

        QList<QByteArray> written = inStep.values();
        const auto put = [&](bool local, const QString& rel, const QByteArray& bytes) {
            written << bytes;
            if (local)
                putLocal(rel, bytes, at(20));
            else
                putServer(rel, bytes, at(20));
        };
        const auto dropServer = [&](const QString& rel) {
            ASSERT_EQ(TransferApiUtil::DeletePaths({S + QLatin1Char('/') + rel}, nullptr, true, nullptr), 0u);
        };
        switch (c.change) {
            case LocalFolderToFile:
            case BothChanged:
                ASSERT_TRUE(QDir(localRoot() + QStringLiteral("/X")).removeRecursively());
                put(true, QStringLiteral("X"), "X is a local file now");
                if (c.change == BothChanged) put(false, QStringLiteral("X/new.txt"), "new on the server");
                break;
            case ServerFolderToFile:
                dropServer(QStringLiteral("X"));
                put(false, QStringLiteral("X"), "X is a server file now");
                break;
            case LocalFileToFolder:
                ASSERT_TRUE(QFile::remove(localRoot() + QStringLiteral("/Y")));
                put(true, QStringLiteral("Y/in.txt"), "in the local folder Y");
                break;
            case ServerFileToFolder:
                dropServer(QStringLiteral("Y"));
                put(false, QStringLiteral("Y/in.txt"), "in the server folder Y");
                break;
        }
        put(true, QStringLiteral("other.txt"), "the unrelated edit");
        const qsizetype logFrom = eventLogSize();

        const int state = pass(t);
        EXPECT_EQ(serverBytes(QStringLiteral("other.txt")), QByteArray("the unrelated edit"));
        EXPECT_EQ(lostContents(written), QStringList());
        if (c.change == BothChanged) {
            EXPECT_EQ(state, foldersync::kSyncHasError);
            EXPECT_EQ(t->iErrorTimes(), 1);
            EXPECT_TRUE(newEventLines(logFrom).contains(
                localRoot() + QStringLiteral("/X is a file on one side and a folder on the other.")));
            EXPECT_EQ(localBytes(QStringLiteral("X")), QByteArray("X is a local file now"));
            EXPECT_EQ(serverBytes(QStringLiteral("X/new.txt")), QByteArray("new on the server"));
        } else {
            EXPECT_EQ(state, foldersync::kSyncFinished);
            EXPECT_EQ(t->iErrorTimes(), 0);
            EXPECT_EQ(withoutCache(localTree()), withoutCache(serverTree(S)));
            for (const QString& line : withoutCache(localTree())) {
                if (line.endsWith(QLatin1Char('/'))) continue;
                const QString rel = line.section(QLatin1Char(' '), 0, -2);
                EXPECT_EQ(md5(localBytes(rel)), md5(serverBytes(rel))) << rel.toStdString();
            }
        }

        // The next pass: nothing more to send or delete, the same end.
        m_emu.clearRequests();
        EXPECT_EQ(pass(t), state);
        EXPECT_EQ(m_emu.requests(QStringLiteral("/api/file/Upload.aspx")).size(), 0);
        EXPECT_EQ(m_emu.requests(QStringLiteral("/file/DF.aspx")).size(), 0);
        EXPECT_EQ(m_emu.requests(QStringLiteral("/api/file/DeletePaths.aspx")).size(), 0);
        m_emu.expectNoViolations();
        m_tasks.clear();
        t.reset();
    }
}

// A local edit of a file the table knows, beyond a listing cut at its
// count, meets a later edit on the server: the pass learns what the server
// holds now before it sends anything over it (the service keeps no versions).
TEST_F(SyncConvergenceTest, AnEditOfAKnownFileBeyondACutListingMeetsTheServersEditByTheOverwriteRule) {
    editKnownFilesBeyondACut();
}

// The same where the service keeps the versions it replaces: the server's
// newer edit stays its current version, not only an older one.
TEST_F(SyncConvergenceVersionsTest, AnEditOfAKnownFileBeyondACutListingMeetsTheServersEditByTheOverwriteRule) {
    editKnownFilesBeyondACut();
}

// A deletion here of a file the table knows, beyond a listing cut at its
// count: the pass learns what the server holds of it before it deletes
// anything; a server file changed since comes back.
TEST_F(SyncConvergenceTest, ADeletionOfAKnownFileBeyondACutListingMeetsTheServersEdit) { deleteKnownFilesBeyondACut(); }

TEST_F(SyncConvergenceVersionsTest, ADeletionOfAKnownFileBeyondACutListingMeetsTheServersEdit) {
    deleteKnownFilesBeyondACut();
}

// Names ending in ".part" are left out of every pass: transfers keep the
// files they have not finished under them. One this program's records show
// for a transfer's (a local one a download of this process made for the
// server's file, a server one an upload of the local file began) is left
// out quietly; any other file of such a name is the user's own: each pass names
// it in an event line with the reason and ends with an error, and once
// renamed it is synchronised. A folder of such a name is no transfer's and
// is synchronised as any folder.
TEST_F(SyncConvergenceTest, AUsersOwnFileNamedLikeAnUnfinishedTransferIsNamedNotPassedOver) {
    setStrings({{"SyncSkipItem", "left %@: %@."}, {"SyncPartNameReason", "named like an unfinished transfer"}});
    logOn();
    auto t = task();
    // A name whose download's partial file is named with a digest of it.
    const QString longName = QString(247, QLatin1Char('n')) + QStringLiteral(".bin");
    const QString longPart =
        ResumeTransferMan::DownloadPartOf(localRoot() + QLatin1Char('/') + longName).mid(localRoot().size() + 1);
    ASSERT_NE(longPart, longName + QStringLiteral(".part"));
    struct Case {
        const char* name;
        bool local;        // the ".part" file is a local one, else the server's
        QString part;      // its path below the root
        QString beside;    // the file it would become
        bool besideThere;  // that file is on the other side (a transfer's source), else on this one
        bool named;        // the pass names it
    };
    const Case cases[] = {
        {"a local file of the user's", true, QStringLiteral("notes.part"), QString(), false, true},
        {"a whole server file", false, QStringLiteral("sub/data.part"), QString(), false, true},
        {"a local file beside a local file of its name", true, QStringLiteral("draft.txt.part"),
         QStringLiteral("draft.txt"), false, true},
        {"a download's partial file", true, QStringLiteral("movie.mkv.part"), QStringLiteral("movie.mkv"), true, false},
        {"a long name's download", true, longPart, longName, true, false},
        {"an upload's partial file", false, QStringLiteral("song.mp3.part"), QStringLiteral("song.mp3"), true, false},
    };
    for (const Case& c : cases) {
        const QByteArray whole = QByteArray("the whole file of ") + c.name;
        if (c.local)
            putLocal(c.part, QByteArray("the local ") + c.name, at(0));
        else
            putServer(c.part, QByteArray("the server's ") + c.name, at(0));
        if (c.beside.isEmpty()) continue;
        if (c.local == c.besideThere)
            putServer(c.beside, whole, at(0));
        else
            putLocal(c.beside, whole, at(0));
        // The transfer's own record of its unfinished file.
        if (c.named) continue;
        if (c.local)
            ResumeTransferMan::NoteDownloadPart(localRoot() + QLatin1Char('/') + c.part);
        else
            ResumeTransferMan::NoteUploadStart(S + QLatin1Char('/') + c.beside,
                                               localRoot() + QLatin1Char('/') + c.beside);
    }
    putLocal(QStringLiteral("album.part/track.txt"), "a track", at(0));
    const qsizetype logFrom = eventLogSize();

    EXPECT_EQ(pass(t), foldersync::kSyncHasError);
    EXPECT_EQ(t->iErrorTimes(), 1);
    const QString lines = newEventLines(logFrom);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = c.local ? localRoot() + QLatin1Char('/') + c.part : S + QLatin1Char('/') + c.part;
        EXPECT_EQ(lines.count(QStringLiteral("left ") + shown + QStringLiteral(": named like an unfinished transfer.")),
                  c.named ? 1 : 0);
        EXPECT_EQ(lines.count(c.part), c.named ? 1 : 0);
        // Never sent to the other side.
        if (c.local)
            EXPECT_TRUE(serverBytes(c.part).isNull());
        else
            EXPECT_FALSE(QFile::exists(localRoot() + QLatin1Char('/') + c.part));
    }
    EXPECT_EQ(serverBytes(QStringLiteral("album.part/track.txt")), QByteArray("a track"));

    // Renamed by the user, they are synchronised, and the pass ends whole.
    for (const Case& c : cases) {
        if (!c.named) continue;
        const QString renamed = c.part.chopped(5) + QStringLiteral(".kept");
        if (c.local) {
            ASSERT_TRUE(
                QFile::rename(localRoot() + QLatin1Char('/') + c.part, localRoot() + QLatin1Char('/') + renamed));
        } else {
            ASSERT_EQ(TransferApiUtil::DeletePaths({S + QLatin1Char('/') + c.part}, nullptr, true, nullptr), 0u);
            putServer(renamed, QByteArray("the server's ") + c.name, at(0));
        }
    }
    EXPECT_EQ(pass(t), foldersync::kSyncFinished);
    for (const Case& c : cases) {
        if (!c.named) continue;
        SCOPED_TRACE(c.name);
        const QString renamed = c.part.chopped(5) + QStringLiteral(".kept");
        const QByteArray bytes = (c.local ? QByteArray("the local ") : QByteArray("the server's ")) + c.name;
        EXPECT_EQ(serverBytes(renamed), bytes);
        EXPECT_EQ(localBytes(renamed), bytes);
    }
    m_emu.expectNoViolations();
}

}  // namespace
// A user's own files named like a transfer's unfinished file ("X.part"),
// local and on the server, small and above the batch limit, named by a
// pass before or not, beside a file X that then changes on either side.
// Only this program's records tell a transfer's ".part": any other is never
// overwritten nor deleted for good. After every pass each is whole where
// the user can find it (in its place, or, where this pass downloads X, in
// the Trash) and named in an event line, and no pass that leaves one aside
// ends without an error. Renamed, they are synchronised and the pass ends
// whole. At a small page size the case folders are listed cut (fillers
// before the files), and the same holds.
void SyncConvergenceTest::usersPartFilesStayWholeAndNamed(int pageSize) {
    startOver();
    if (pageSize > 0) m_emu.overrideSetting(QStringLiteral("RETURN_MAXSUBPATHCOUNT"), QString::number(pageSize));
    APISettings::sharedInstance().reset();
    setStrings({{"SyncSkipItem", "left %@: %@."},
                {"SyncPartNameReason", "named like an unfinished transfer"},
                {"SyncPartMovedToTrash", "%@ to the Trash for %@."},
                {"KespPartFileInTheWay", "a user's .part is in the way"}});
    logOn();
    auto t = task();
    const auto bytes = [](int size, char seed) {
        QByteArray out(size, '\0');
        for (int i = 0; i < size; ++i) out[i] = char(seed + i * 7 + i / 251);
        return out;
    };
    enum Change { ServerEdit, ServerNew, LocalEdit, LocalDelete, ServerDelete };
    struct Case {
        const char* name;
        QString file;      // X below the root
        bool localPart;    // the user's "X.part" is local, else on the server
        int partSize;      // its bytes
        int fileSize;      // X's
        bool namedBefore;  // there at the first pass already
        Change change;     // what happens to X after the first pass
    };
    const Case cases[] = {
        {"a small local part beside a server edit", QStringLiteral("a/x.txt"), true, 2048, 100, false, ServerEdit},
        {"a large local part beside a server edit", QStringLiteral("b/big.bin"), true, 300 * 1024, 1 << 20, false,
         ServerEdit},
        {"a local part named before, then the server's file", QStringLiteral("c/y.txt"), true, 2048, 100, true,
         ServerNew},
        {"a local part beside a local deletion", QStringLiteral("d/z.txt"), true, 2048, 100, false, LocalDelete},
        {"a large server part beside a local edit", QStringLiteral("e/big.bin"), false, 200 * 1024, 1 << 20, false,
         LocalEdit},
        {"a small server part named before, beside a local edit", QStringLiteral("f/s.txt"), false, 2048, 100, true,
         LocalEdit},
        {"a server part kept where the server deletes its file", QStringLiteral("g/w.txt"), false, 2048, 100, false,
         ServerDelete},
    };
    QMap<QString, QByteArray> partBytes;  // by the part's path below the root
    const auto partOf = [](const Case& c) { return c.file + QStringLiteral(".part"); };
    const auto placePart = [&](const Case& c) {
        const QByteArray b = bytes(c.partSize, char(c.file.at(0).unicode()));
        partBytes[partOf(c)] = b;
        if (c.localPart)
            putLocal(partOf(c), b, at(1));
        else
            putServer(partOf(c), b, at(1));
    };
    for (const Case& c : cases) {
        const QString folder = c.file.section(QLatin1Char('/'), 0, 0);
        // Fillers listed before the case's files: a small page cuts there.
        if (pageSize > 0)
            for (int i = 0; i < pageSize; ++i) putLocal(folder + QStringLiteral("/0fill%1").arg(i), "f", at(0));
        if (c.change != ServerNew) putLocal(c.file, bytes(c.fileSize, 'o'), at(0));
        if (c.namedBefore) placePart(c);
    }
    const qsizetype firstFrom = eventLogSize();
    EXPECT_EQ(pass(t), foldersync::kSyncHasError);
    {
        const QString lines = newEventLines(firstFrom);
        for (const Case& c : cases)
            if (c.namedBefore) {
                EXPECT_TRUE(lines.contains(partOf(c))) << c.name;
            }
    }

    for (const Case& c : cases) {
        if (!c.namedBefore) placePart(c);
        switch (c.change) {
            case ServerEdit:
            case ServerNew:
                putServer(c.file, bytes(c.fileSize, 's'), at(20));
                break;
            case LocalEdit:
                putLocal(c.file, bytes(c.fileSize, 'l'), at(20));
                break;
            case LocalDelete:
                ASSERT_TRUE(QFile::remove(localRoot() + QLatin1Char('/') + c.file));
                break;
            case ServerDelete:
                ASSERT_EQ(TransferApiUtil::DeletePaths({S + QLatin1Char('/') + c.file}, nullptr, true, nullptr), 0u);
                break;
        }
    }
    const QString trash = m_home.dataHome() + QStringLiteral("/Trash/files");
    const auto inTrash = [&](const QByteArray& b) {
        for (const QString& name : QDir(trash).entryList(QDir::Files | QDir::Hidden))
            if (vlmtest::readFile(trash + QLatin1Char('/') + name) == b) return true;
        return false;
    };
    // Where the part is now: "here", "server", "trash" or "" (lost).
    const auto whereIs = [&](const Case& c) {
        const QByteArray b = partBytes.value(partOf(c));
        if (c.localPart && localBytes(partOf(c)) == b) return QStringLiteral("here");
        if (!c.localPart && serverBytes(partOf(c)) == b) return QStringLiteral("server");
        return inTrash(b) ? QStringLiteral("trash") : QString();
    };
    // Every pass: each part whole somewhere the user finds it and named in
    // an event line of the pass; one left aside ends the pass in error.
    const auto checkedPass = [&](const char* which) {
        SCOPED_TRACE(which);
        const QStringList trashBefore = QDir(trash).entryList(QDir::Files | QDir::Hidden);
        const qsizetype from = eventLogSize();
        const int state = pass(t);
        const QString lines = newEventLines(from);
        bool leftAside = false;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const QString where = whereIs(c);
            EXPECT_FALSE(where.isEmpty());
            if (where == QLatin1String("trash") && trashBefore.contains(svrLastPathComponent(partOf(c)))) continue;
            // Beyond a cut the server walk sees no server file: only the
            // upload whose parts would go into it meets one, and names it.
            const bool seen = pageSize == 0 || c.localPart || (c.change == LocalEdit && c.fileSize > 131072);
            if (seen) {
                EXPECT_TRUE(lines.contains(partOf(c))) << lines.toStdString();
            }
            leftAside = leftAside || where != QLatin1String("trash");
        }
        if (leftAside) {
            EXPECT_EQ(state, foldersync::kSyncHasError);
        }
        return state;
    };
    checkedPass("the pass after the changes");
    if (pageSize == 0) {
        // Where a download took the name, the user's file is in the Trash and
        // the server's file here; the others stay where they were, and the
        // upload whose parts would have gone into the server's one waits.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const bool downloaded = c.change == ServerEdit || c.change == ServerNew;
            EXPECT_EQ(whereIs(c), downloaded ? QStringLiteral("trash")
                                             : (c.localPart ? QStringLiteral("here") : QStringLiteral("server")));
            if (downloaded) {
                EXPECT_EQ(localBytes(c.file), bytes(c.fileSize, 's'));
            }
        }
        EXPECT_TRUE(serverBytes(QStringLiteral("d/z.txt")).isNull());
        EXPECT_FALSE(QFile::exists(localRoot() + QStringLiteral("/g/w.txt")));
        EXPECT_EQ(serverBytes(QStringLiteral("e/big.bin")), bytes(1 << 20, 'o'));
        EXPECT_EQ(serverBytes(QStringLiteral("f/s.txt")), bytes(100, 'l'));
    }
    checkedPass("the next pass");
    if (pageSize > 0) {
        m_emu.expectNoViolations();
        return;
    }

    // Renamed by the user, the parts left aside are synchronised.
    QMap<QString, QByteArray> kept;
    for (const Case& c : cases) {
        if (whereIs(c) == QLatin1String("trash")) continue;
        const QString renamed = c.file + QStringLiteral(".kept");
        kept[renamed] = partBytes.value(partOf(c));
        if (c.localPart) {
            ASSERT_TRUE(
                QFile::rename(localRoot() + QLatin1Char('/') + partOf(c), localRoot() + QLatin1Char('/') + renamed));
        } else {
            ASSERT_EQ(TransferApiUtil::DeletePaths({S + QLatin1Char('/') + partOf(c)}, nullptr, true, nullptr), 0u);
            putServer(renamed, kept[renamed], at(30));
        }
    }
    EXPECT_EQ(pass(t), foldersync::kSyncFinished);
    for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
        EXPECT_EQ(localBytes(it.key()), it.value()) << it.key().toStdString();
        EXPECT_EQ(serverBytes(it.key()), it.value()) << it.key().toStdString();
    }
    EXPECT_EQ(serverBytes(QStringLiteral("e/big.bin")), bytes(1 << 20, 'l'));
    m_emu.expectNoViolations();
}

TEST_F(SyncConvergenceTest, AUsersOwnPartFileIsNeverOverwrittenNorDeletedAndAlwaysNamed) {
    usersPartFilesStayWholeAndNamed(0);
}

TEST_F(SyncConvergenceVersionsTest, AUsersOwnPartFileIsNeverOverwrittenNorDeletedAndAlwaysNamed) {
    usersPartFilesStayWholeAndNamed(0);
}

TEST_F(SyncConvergenceTest, AUsersOwnPartFileBeyondACutListingIsNeverOverwrittenNorDeleted) {
    usersPartFilesStayWholeAndNamed(8);
}

namespace {

// Runs `once` at the first refresh of the pass's bar after its transfers
// began (the walks are over, every folder listed).
class AtTransfersStart : public foldersync::RefreshTaskByBackupProtocol {
public:
    explicit AtTransfersStart(std::function<void()> once) : m_once(std::move(once)) {}
    void refreshTaskByBackupDelegate(SyncTask*) override {}
    void refreshTaskProgressBarDelegate(SyncTask* task) override {
        if (m_once && task->totoalTransferFileCount() > 0) std::exchange(m_once, nullptr)();
    }
    void setWorkingTaskDelegate(SyncTask*) override {}

private:
    std::function<void()> m_once;
};

}  // namespace

// A file of the user's saved on the server at "X.part" after the pass listed
// its folder, where the pass uploads X in parts: the upload asks the service,
// not the pass's listing, and leaves it whole; the pass names it, keeps X on
// the server as it was and ends with an error, as does the next.
TEST_F(SyncConvergenceTest, AUsersServerPartSavedAfterTheListingStaysWholeAndNamed) {
    setStrings({{"SyncSkipItem", "left %@: %@."},
                {"SyncPartNameReason", "named like an unfinished transfer"},
                {"StrLogUploadFail", "upload of %@ to %@ failed: %@"},
                {"KespPartFileInTheWay", "a user's .part is in the way"}});
    logOn();
    auto t = task();
    const QByteArray first(300 * 1024, 'a'), edit(310 * 1024, 'b'), users(200 * 1024, 'u');
    putLocal(QStringLiteral("big.bin"), first, at(0));
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    putLocal(QStringLiteral("big.bin"), edit, at(20));

    AtTransfersStart saveUsersPart([&] { putServer(QStringLiteral("big.bin.part"), users, at(21)); });
    t->setDelegate(&saveUsersPart);
    qsizetype from = eventLogSize();
    EXPECT_EQ(pass(t), foldersync::kSyncHasError);
    t->setDelegate(nullptr);
    QString lines = newEventLines(from);
    EXPECT_TRUE(lines.contains(S + QStringLiteral("/big.bin.part"))) << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("a user's .part is in the way"))) << lines.toStdString();
    EXPECT_EQ(serverBytes(QStringLiteral("big.bin.part")), users);
    EXPECT_EQ(serverBytes(QStringLiteral("big.bin")), first);

    from = eventLogSize();
    EXPECT_EQ(pass(t), foldersync::kSyncHasError);
    lines = newEventLines(from);
    EXPECT_TRUE(lines.contains(QStringLiteral("left ") + S + QStringLiteral("/big.bin.part"))) << lines.toStdString();
    EXPECT_EQ(serverBytes(QStringLiteral("big.bin.part")), users);
    EXPECT_EQ(serverBytes(QStringLiteral("big.bin")), first);
    EXPECT_EQ(localBytes(QStringLiteral("big.bin")), edit);
    EXPECT_EQ(lostContents({first, edit, users}), QStringList());
    m_emu.expectNoViolations();
}

// While a file of the user's holds the server name "X.part", the upload of X
// waits: no pass copies X's server version into the sync cache (nor sends
// the previous copy to the recycle bin), and none says that a replaced
// version was kept, however many passes it waits.
TEST_F(SyncConvergenceTest, AnUploadHeldBackByAUsersServerPartCopiesNothing) {
    setStrings({{"SyncSkipItem", "left %@: %@."},
                {"SyncPartNameReason", "named like an unfinished transfer"},
                {"SyncSavedReplacedCopy", "kept %@ as %@."}});
    logOn();
    auto t = task();
    const QByteArray first(300 * 1024, 'a'), edit(310 * 1024, 'b'), users(200 * 1024, 'u');
    putLocal(QStringLiteral("big.bin"), first, at(0));
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    putServer(QStringLiteral("big.bin.part"), users, at(10));
    putLocal(QStringLiteral("big.bin"), edit, at(20));

    const QStringList recycleBin = serverTree(QStringLiteral("/Recycle Bin"));
    const QStringList cache = serverTree(S + QStringLiteral("/SyncCache_DeletedItem"));
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        const qsizetype from = eventLogSize();
        EXPECT_EQ(pass(t), foldersync::kSyncHasError);
        const QString lines = newEventLines(from);
        EXPECT_TRUE(lines.contains(QStringLiteral("left ") + S + QStringLiteral("/big.bin.part")))
            << lines.toStdString();
        EXPECT_FALSE(lines.contains(QStringLiteral("kept "))) << lines.toStdString();
        EXPECT_EQ(serverTree(QStringLiteral("/Recycle Bin")), recycleBin);
        EXPECT_EQ(serverTree(S + QStringLiteral("/SyncCache_DeletedItem")), cache);
        EXPECT_EQ(serverBytes(QStringLiteral("big.bin.part")), users);
        EXPECT_EQ(serverBytes(QStringLiteral("big.bin")), first);
    }

    // The user's file renamed, the upload goes, its replaced version kept.
    ASSERT_EQ(TransferApiUtil::DeletePaths({S + QStringLiteral("/big.bin.part")}, nullptr, true, nullptr), 0u);
    putServer(QStringLiteral("big.bin.kept"), users, at(30));
    const qsizetype from = eventLogSize();
    EXPECT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_TRUE(newEventLines(from).contains(QStringLiteral("kept ")));
    EXPECT_EQ(serverBytes(QStringLiteral("big.bin")), edit);
    EXPECT_EQ(lostContents({first, edit, users}), QStringList());
    m_emu.expectNoViolations();
}

// A folder of the user's named "X.part" is no transfer's partial file: a
// download of X beside it leaves it where it is (X waits, and the pass says
// why), and it stays on both sides, synchronised as any folder, pass after
// pass.
TEST_F(SyncConvergenceTest, AUsersFolderNamedLikeAPartialFileStaysOnBothSides) {
    setStrings({{"StrLogDownloadFail", "download of %@ to %@ failed: %@"},
                {"KespPartFileInTheWay", "a user's .part is in the way"}});
    logOn();
    auto t = task();
    putLocal(QStringLiteral("x.txt"), "the first x", at(0));
    putLocal(QStringLiteral("x.txt.part/inner.txt"), "inside the folder", at(0));
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    ASSERT_EQ(serverBytes(QStringLiteral("x.txt.part/inner.txt")), QByteArray("inside the folder"));
    putServer(QStringLiteral("x.txt"), "the server's edit of x", at(20));

    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        const qsizetype from = eventLogSize();
        EXPECT_EQ(pass(t), foldersync::kSyncHasError);
        EXPECT_TRUE(newEventLines(from).contains(QStringLiteral("a user's .part is in the way")));
        EXPECT_EQ(localBytes(QStringLiteral("x.txt.part/inner.txt")), QByteArray("inside the folder"));
        EXPECT_EQ(serverBytes(QStringLiteral("x.txt.part/inner.txt")), QByteArray("inside the folder"));
        EXPECT_EQ(localBytes(QStringLiteral("x.txt")), QByteArray("the first x"));
        EXPECT_EQ(serverBytes(QStringLiteral("x.txt")), QByteArray("the server's edit of x"));
        EXPECT_EQ(trashed(), QStringList());
    }
    m_emu.expectNoViolations();
}

// A local file of the user's whose name is a download's partial file name
// but for letter case ("X.PART") beside a download of X: on a file system
// that keeps case the download never meets it, and it is left out and named
// by the pass that meets it, the first, as by every later one.
TEST_F(SyncConvergenceTest, ALocalCaseTwinOfAPartialFilesNameIsNamedByThePassThatMeetsIt) {
    setStrings({{"SyncSkipItem", "left %@: %@."}, {"SyncPartNameReason", "named like an unfinished transfer"}});
    logOn();
    auto t = task();
    putLocal(QStringLiteral("x.txt.PART"), "the user's own", at(0));
    if (QFileInfo::exists(localRoot() + QStringLiteral("/x.txt.part")))
        GTEST_SKIP() << "the file system folds case: the download moves the file aside";
    putServer(QStringLiteral("x.txt"), "the server's x", at(0));

    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        const qsizetype from = eventLogSize();
        EXPECT_EQ(pass(t), foldersync::kSyncHasError);
        const QString lines = newEventLines(from);
        EXPECT_EQ(lines.count(QStringLiteral("left ") + localRoot() +
                              QStringLiteral("/x.txt.PART: named like an unfinished transfer.")),
                  1)
            << lines.toStdString();
        EXPECT_EQ(localBytes(QStringLiteral("x.txt")), QByteArray("the server's x"));
        EXPECT_EQ(localBytes(QStringLiteral("x.txt.PART")), QByteArray("the user's own"));
        EXPECT_TRUE(serverBytes(QStringLiteral("x.txt.PART")).isNull());
    }
    m_emu.expectNoViolations();
}
