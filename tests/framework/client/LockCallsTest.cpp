// The lock calls against the emulator with two users (seeds/sharing.json):
// ann locks her file, bob sees it locked by another and cannot take or give
// it back, ann gives it back; the lock list in any zone.
#include "SharingFixture.h"

#include <APISettings.h>
#include <FileLockInfo.h>

#include <gtest/gtest.h>

namespace {

const QString kLockPage = QStringLiteral("/api/file/LockUnlockFile.aspx");
const QString kListPage = QStringLiteral("/api/file/LockList.aspx");

class LockCallsTest : public vlmtest::SharingTest {};

TEST_F(LockCallsTest, OneUserLocksTheOtherSeesItAndCannotUnlockIt) {
    const vlmtest::TimeZoneScope tokyo("Asia/Tokyo");
    logOnAs("normal");
    // No locks yet: the service's "no locks" reads as an empty list.
    FileLockInfoDict locks;
    ASSERT_EQ(TransferApiUtil::refreshLockFileList("/Shared", "true", locks), KespNoError);
    EXPECT_TRUE(locks.isEmpty());

    FileLockInfo mine;
    mine.setLockPath("/Shared/Inner/b.txt");
    mine.setLockType("W");
    mine.setLockScroper("E");
    QString text;
    ASSERT_EQ(TransferApiUtil::lockFile(mine, text), KespNoError);
    ASSERT_EQ(TransferApiUtil::lockFile(mine, text), KespNoError);  // one's own lock again
    EXPECT_EQ(m_emu.requests(kLockPage).last().param("share"), QStringLiteral("false"));
    EXPECT_EQ(m_emu.requests(kLockPage).last().param("perm"), QStringLiteral("7"));

    // Share the folder to bob.
    ShareDetailInfo share;
    share.setName("Shared");
    share.setUsers("bob");
    share.setFolderPath("/Shared");
    share.setPermission(7.0f);
    ASSERT_EQ(TransferApiUtil::EditShare(&share), KespNoError);

    logOnAs("second");
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-5);
    ASSERT_EQ(TransferApiUtil::refreshLockFileList("//ann/Shared", "false", locks), KespNoError);
    EXPECT_TRUE(locks.isEmpty());  // the file lies deeper
    ASSERT_EQ(TransferApiUtil::refreshLockFileList("//ann/Shared", "true", locks), KespNoError);
    ASSERT_EQ(locks.size(), 1);
    const std::shared_ptr<FileLockInfo> listed = locks.value("//ann/shared/inner/b.txt");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->lockPath(), QStringLiteral("//ann/Shared/Inner/b.txt"));
    EXPECT_EQ(listed->fileName(), QStringLiteral("b.txt"));
    EXPECT_EQ(listed->lockBy(), QStringLiteral("ann"));
    EXPECT_EQ(listed->owner(), QStringLiteral("ann"));
    EXPECT_EQ(listed->lockType(), QStringLiteral("W"));
    EXPECT_EQ(listed->lockScroper(), QStringLiteral("E"));
    EXPECT_GE(listed->lockDate(), before);
    EXPECT_EQ(listed->lockDate().timeSpec(), Qt::UTC);
    EXPECT_EQ(listed->lockDate().secsTo(listed->expireationDate()), 4 * 3600);

    // bob's lock meets ann's: the record says who holds it until when.
    FileLockInfo his;
    his.setLockPath("//ann/Shared/Inner/b.txt");
    his.setLockType("W");
    his.setLockScroper("E");
    ASSERT_EQ(TransferApiUtil::lockFile(his, text), KespFileLockedByOther);
    EXPECT_EQ(m_emu.requests(kLockPage).last().param("share"), QStringLiteral("true"));
    EXPECT_FALSE(text.isEmpty());
    EXPECT_EQ(his.lockBy(), QStringLiteral("ann"));
    EXPECT_EQ(his.expireationDate(), listed->expireationDate());
    EXPECT_EQ(his.lockPath(), QStringLiteral("//ann/Shared/Inner/b.txt"));

    // Nor can he give it back; the record is filled with the lock that stands.
    QString unlockText;
    FileLockInfo standing;
    standing.setLockType("R");
    EXPECT_EQ(TransferApiUtil::unlockFile("//ann/Shared/Inner/b.txt", unlockText, standing), KespLockHeldByOther);
    EXPECT_FALSE(unlockText.isEmpty());
    EXPECT_EQ(standing.lockBy(), QStringLiteral("ann"));
    EXPECT_EQ(standing.lockType(), QStringLiteral("W"));
    const vlmtest::EmulatorRequest unlock = m_emu.requests(kLockPage).last();
    EXPECT_EQ(unlock.param("action"), QStringLiteral("unlock"));
    EXPECT_EQ(unlock.param("lockType"), QStringLiteral("W"));
    EXPECT_EQ(unlock.param("lockScope"), QStringLiteral("E"));

    // ann gives it back; then it is not locked at all.
    logOnAs("normal");
    FileLockInfo none;
    ASSERT_EQ(TransferApiUtil::unlockFile("/Shared/Inner/b.txt", unlockText, none), KespNoError);
    unlockText.clear();
    EXPECT_EQ(TransferApiUtil::unlockFile("/Shared/Inner/b.txt", unlockText, none), KespFileNotLocked);
    EXPECT_FALSE(unlockText.isEmpty());
    FileLockInfoDict after{{"kept", listed}};
    ASSERT_EQ(TransferApiUtil::refreshLockFileList("/Shared", "true", after), KespNoError);
    EXPECT_EQ(after.keys(), QStringList({"kept"}));  // untouched

    // Refusals: no such file, a folder.
    FileLockInfo folder;
    folder.setLockPath("/Shared/Inner");
    EXPECT_EQ(TransferApiUtil::lockFile(folder, text), KespFileError);
}

// Each refusal is its own code, with the service's text where it has one.
TEST_F(LockCallsTest, RefusalsAreTheirOwnCodesWithTheServicesText) {
    logOnAs("normal");
    struct Row {
        bool lock;
        int status;
        quint64 expected;
        bool text;
    };
    const Row rows[] = {
        {true, 25, KespLockRefused, true},
        {true, 27, KespLockedManually, true},
        {true, 2, KespFileError, false},
        {true, 18, KespNegativeCash, false},
        {true, 44, 44, false},
        {false, 29, KespUnlockRefused, true},
        {false, 30, KespFileNotLocked, true},
        {false, 2, KespFileError, false},
        {false, 18, KespNegativeCash, false},
    };
    for (const Row& row : rows) {
        m_emu.forceStatus(kLockPage, row.status);
        FileLockInfo lock;
        lock.setLockPath("/Docs/plan.txt");
        QString text;
        const quint64 code = row.lock ? TransferApiUtil::lockFile(lock, text)
                                      : TransferApiUtil::unlockFile("/Docs/plan.txt", text, lock);
        EXPECT_EQ(code, row.expected) << row.status;
        EXPECT_EQ(!text.isEmpty(), row.text) << row.status;
        EXPECT_EQ(lock.bManualLock(), row.status == 27) << row.status;
    }
}

// The list asks for a compressed reply when the service allows it, and
// every value of the lock requests travels escaped.
TEST_F(LockCallsTest, CompressedListsAndEscapedValues) {
    logOnAs("normal");
    FileLockInfo plan;
    plan.setLockPath("/Docs/plan.txt");
    plan.setLockType("W x");
    plan.setLockScroper("E&F");
    QString text;
    ASSERT_EQ(TransferApiUtil::lockFile(plan, text), KespNoError);
    const vlmtest::EmulatorRequest sent = m_emu.requests(kLockPage).last();
    EXPECT_TRUE(sent.body.contains("lockType=W%20x")) << sent.body.toStdString();
    EXPECT_TRUE(sent.body.contains("lockScope=E%26F")) << sent.body.toStdString();
    EXPECT_TRUE(sent.body.contains("objPath=%5CDocs%5Cplan.txt")) << sent.body.toStdString();

    FileLockInfoDict locks;
    ASSERT_EQ(TransferApiUtil::refreshLockFileList("/Docs", "false", locks), KespNoError);
    ASSERT_EQ(locks.size(), 1);
    EXPECT_EQ(locks.value("/docs/plan.txt")->lockScroper(), QStringLiteral("E&F"));
    const bool gzip = APISettings::shareSettings().bSupportGZip();
    EXPECT_EQ(m_emu.requests(kListPage).last().param("velmorazip"), gzip ? QStringLiteral("true") : QString());
}

}  // namespace
