// Whole passes with their transfers, end to end against the emulator: both
// trees equal afterwards, nothing sent again by the next pass, the replaced
// version of a conflict kept in the sync cache, failures that keep rows.
#include "shell/FMGlobalFunction.h"
#include "sync/SyncClock.h"
#include "sync/SyncTask.h"
#include "sync/SyncTaskStates.h"

#include <QtPrinters.h>
#include <SyncHarness.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryFile>

#include <utime.h>

namespace {

using foldersync::SyncTask;

const QString S = QStringLiteral("/Documents/Work");
const QString kUploadPage = QStringLiteral("/api/file/Upload.aspx");
const QString kDeletePage = QStringLiteral("/api/file/DeletePaths.aspx");

class SyncTransfersTest : public vlmtest::SyncHarness {
protected:
    QDateTime at(int minutes) const { return m_base.addSecs(qint64(minutes) * 60); }
    void putServer(const QString& rel, const QByteArray& bytes, const QDateTime& modified) {
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        file.write(bytes);
        file.close();
        QString service = S + QLatin1Char('/') + rel;
        service.replace(QLatin1Char('/'), QLatin1Char('\\'));
        ASSERT_NE(m_emu.placeFile(m_emu.normalUser().name, service, file.fileName(), modified), 0u);
    }
    void putLocal(const QString& rel, const QByteArray& bytes, const QDateTime& modified) {
        writeLocal(rel, bytes);
        const QString path = localRoot() + QLatin1Char('/') + rel;
        struct utimbuf times {};
        times.actime = time_t(modified.toSecsSinceEpoch());
        times.modtime = time_t(modified.toSecsSinceEpoch());
        ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
    }
    std::shared_ptr<SyncTask> task(int overwrite = 0) {
        auto t = makeTask(QStringLiteral("Work"), S);
        SyncTaskInfo info = t->pTaskInfo();
        info.setNSyncOverwriteType(overwrite);
        info.setTaskType(1);
        t->setPTaskInfo(info);
        return t;
    }
    int pass(const std::shared_ptr<SyncTask>& t) {
        t->startBackupProc();
        return t->pTaskInfo().mTaskState();
    }
    // "rel md5" of every file below the local root (the sync cache left out).
    QStringList localDigests() const {
        QStringList out;
        QDirIterator it(localRoot(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString rel = path.mid(localRoot().size() + 1);
            if (rel.startsWith(QLatin1String("SyncCache_DeletedItem"))) continue;
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            out << rel + QLatin1Char(' ') +
                       QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex());
        }
        out.sort();
        return out;
    }
    QStringList serverDigests() {
        QStringList out;
        for (const QString& line : serverTree(S)) {
            if (line.endsWith(QLatin1Char('/')) || line.startsWith(QLatin1String("SyncCache_DeletedItem"))) continue;
            const QString rel = line.section(QLatin1Char(' '), 0, -2);
            QString service = S + QLatin1Char('/') + rel;
            service.replace(QLatin1Char('/'), QLatin1Char('\\'));
            QFile f(m_emu.storedFilePath(m_emu.normalUser().name, service));
            f.open(QIODevice::ReadOnly);
            out << rel + QLatin1Char(' ') +
                       QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex());
        }
        out.sort();
        return out;
    }
    int transferRequests() const {
        int n = 0;
        for (const auto& r : m_emu.requests())
            if (r.path.contains(QLatin1String("Upload"), Qt::CaseInsensitive) ||
                r.path.contains(QLatin1String("DownloadFile"), Qt::CaseInsensitive) ||
                r.path.compare(kDeletePage, Qt::CaseInsensitive) == 0)
                ++n;
        return n;
    }

    const QDateTime m_base = QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::LocalTime);
};

TEST_F(SyncTransfersTest, TwoWayPassesLeaveBothTreesEqual) {
    logOn();
    auto t = task();
    for (int i = 0; i < 20; ++i)
        putLocal(QStringLiteral("up/dir%1/f%2.txt").arg(i % 4).arg(i), QByteArray::number(i), at(0));
    for (int i = 0; i < 20; ++i)
        putServer(QStringLiteral("down/dir%1/g%2.txt").arg(i % 4).arg(i), QByteArray::number(i * 7), at(0));
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(localDigests(), serverDigests());
    EXPECT_EQ(localDigests().size(), 40);

    // Changes and deletions on each side.
    putLocal(QStringLiteral("up/dir0/f0.txt"), "changed locally", at(10));
    putServer(QStringLiteral("down/dir1/g1.txt"), "changed on the server", at(10));
    QFile::remove(localRoot() + QStringLiteral("/up/dir1/f1.txt"));
    ASSERT_EQ(TransferApiUtil::DeletePaths({S + QStringLiteral("/down/dir2/g2.txt")}, nullptr, true, nullptr), 0u);
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(localDigests(), serverDigests());
    EXPECT_EQ(localDigests().size(), 38);

    // Nothing more to send.
    m_emu.clearRequests();
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(transferRequests(), 0);
    m_emu.expectNoViolations();
}

TEST_F(SyncTransfersTest, TheLoserOfAConflictIsKeptInTheSyncCache) {
    const struct {
        int overwrite;
        bool localWins;
    } cases[] = {{0, true}, {1, false}, {2, true}};
    logOn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.overwrite);
        auto t = task(c.overwrite);
        putLocal(QStringLiteral("c.txt"), "base", at(0));
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        putLocal(QStringLiteral("c.txt"), "local edit", at(20));
        putServer(QStringLiteral("c.txt"), "server edit", at(10));
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        EXPECT_EQ(localDigests(), serverDigests());
        QFile winner(localRoot() + QStringLiteral("/c.txt"));
        ASSERT_TRUE(winner.open(QIODevice::ReadOnly));
        EXPECT_EQ(winner.readAll(), c.localWins ? QByteArray("local edit") : QByteArray("server edit"));
        // The loser: in the local cache (a download replaced it) or the
        // server's (an upload replaced it).
        const QStringList cache = c.localWins ? serverTree(S + QStringLiteral("/SyncCache_DeletedItem"))
                                              : localTree(localRoot() + QStringLiteral("/SyncCache_DeletedItem"));
        bool found = false;
        for (const QString& line : cache)
            found = found || line.endsWith(QLatin1String("c.txt ") + QString::number(c.localWins ? 11 : 10));
        EXPECT_TRUE(found) << cache.join(QLatin1Char(',')).toStdString();
        m_tasks.clear();
        const QString db = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work"));
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(db + QString::fromLatin1(suffix));
        QDir(localRoot()).removeRecursively();
        TransferApiUtil::DeletePaths({S}, nullptr, true, nullptr);
    }
}

TEST_F(SyncTransfersTest, AFailedUploadKeepsItsRow) {
    logOn();
    auto t = task();
    putLocal(QStringLiteral("a.txt"), "a", at(0));
    m_emu.forceUploadStatus(3, -1);
    EXPECT_EQ(pass(t), foldersync::kSyncHasError);
    EXPECT_EQ(sqlite3(FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work")),
                      QStringLiteral("select ActionType from Work where LocalPath like '%a.txt'")),
              QStringLiteral("2"));
    m_emu.forceUploadStatus(0, 0);
    EXPECT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(localDigests(), serverDigests());
}

}  // namespace
