// Every file the program keeps that is no SQLite store (the options, the
// saved accounts, the pending shares, the resume records, the password
// store's two files, the user's bookmarks), each through its owner, on a disk that fills, with reads that
// fail, read-only, and damaged: the old contents are never lost or emptied,
// nothing sound is set aside, the user is told once, and with the cause
// gone the next run uses every row.
#include "sharing/FMShareTaskController.h"
#include "shell/FMGlobalFunction.h"
#include "shell/OptionsMan.h"

#include <GtkBookmarks.h>
#include <GuiApplication.h>
#include <LoadString.h>
#include <ManageDebugLog.h>
#include <PasswordMan.h>
#include <PropertyList.h>
#include <ResumeTransferMan.h>
#include <ScriptedPresenter.h>
#include <StoreFaults.h>
#include <StringFormat.h>
#include <TestHome.h>
#include <TransferApiUtil.h>
#include <UserSettingMan.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <functional>
#include <optional>

#include <sys/stat.h>

namespace {

sharing::FMShareTaskController& pending() { return sharing::FMShareTaskController::shareTaskController(); }

QString text(const char* key) { return LoadString::GetValueByKey(QLatin1String(key), QString()); }

// The password store's files, as its owner names them.
class PasswordFiles : public PasswordMan {
public:
    PasswordFiles() : PasswordMan(QStringLiteral("4242")) {}
    QString path(bool isUser) { return GetPSWFilePath(isUser); }
};

QString passwordFile(bool isUser) { return PasswordFiles().path(isUser); }

// The rounds of changes a test makes, at most.
constexpr int kRounds = 20;

const QDateTime kServerTime(QDate(2024, 5, 1), QTime(10, 0, 0), Qt::UTC);

struct KeptFile {
    const char* name;
    const char* title;   // the text key of its title; null: a file of the user's, told of by its caller
    const char* damage;  // the notice of its damage (%@ the kept copy); null: no bytes are damage
    std::function<QString()> path;
    // One change as its owner makes it (the round names the row added).
    std::function<void(int round)> change;
    // What a fresh owner reads of it.
    std::function<QStringList()> load;
};

const KeptFile kKeptFiles[] = {
    {"options", "storeOptions", "msgOptionsDamaged", [] { return OptionsMan::getOptionsFile(); },
     [](int round) {
         OptionsMan options;
         options.SetIntervalMinutes(quint64(round) * 10);
         options.SaveOptions();
     },
     [] {
         OptionsMan options;
         return QStringList{QString::number(options.intervalMinutes())};
     }},
    {"saved accounts", "storeSavedAccounts", "msgAccountsDamaged", [] { return UserSettingMan::GetUserSettingPath(); },
     [](int round) { UserSettingMan::AddUserSettingInfo(QString("user %1").arg(round), "pw", true, false, "P"); },
     [] {
         QStringList names;
         for (const UserSettingInfo& account : UserSettingMan::GetUserInfos()) names << account.name;
         return names;
     }},
    {"pending shares", "storePendingShares", "msgPendingSharesUnreadable",
     [] { return sharing::FMShareTaskController::historyPath(); },
     [](int round) {
         pending().clearShareTask();
         pending().loadShareTaskInfo(false);
         ShareDetailInfo info;
         info.setName(QString("share %1").arg(round));
         info.setFolderPath("/Docs");
         pending().addShareTaskInfo(info, false);
         pending().storeShareTaskInfo();
         pending().clearShareTask();
     },
     [] {
         pending().clearShareTask();
         pending().loadShareTaskInfo(false);
         QStringList names;
         for (const auto& entry : pending().shareTaskArray()) names << entry->shareDetailsInfo->name();
         pending().clearShareTask();
         return names;
     }},
    {"resume records", "storeResumeRecords", nullptr, [] { return ResumeTransferMan::GetResumeDataPath(false); },
     [](int round) {
         const QString local = QDir::home().filePath(QString("download %1.bin").arg(round));
         vlmtest::writeFile(local, QByteArray(qsizetype(ResumeTransferMan::kResumeThreshold) + 1, 'x'));
         ResumeTransferMan::ModifyLogData(QString("/Docs/%1.bin").arg(round), local, 4096, false, false);
     },
     [] {
         QStringList rows;
         for (const QVariant& entry : vlm::plist::readFile(ResumeTransferMan::GetResumeDataPath(false)).toList())
             rows << entry.toMap().value("SvrFile").toString();
         return rows;
     }},
    {"user passwords", "storeUserPasswords", "msgPasswordsDamaged", [] { return passwordFile(true); },
     [](int round) { PasswordMan(QString("customer %1").arg(round)).SetUserPassword(QByteArray::number(round)); },
     [] {
         QStringList customers;
         for (int round = 0; round < kRounds; ++round) {
             QByteArray password;
             if (PasswordMan(QString("customer %1").arg(round)).GetUserPassword(password))
                 customers << QString("customer %1: %2").arg(round).arg(QString::fromLatin1(password));
         }
         return customers;
     }},
    {"path passwords", "storePathPasswords", "msgPasswordsDamaged", [] { return passwordFile(false); },
     [](int round) { PasswordMan("4242").SetPathPassword(QString("/Secret/%1.bin").arg(round), "pw"); },
     [] {
         QStringList paths;
         for (int round = 0; round < kRounds; ++round) {
             QByteArray password;
             if (PasswordMan("4242").GetPathPassword(QString("/Secret/%1.bin").arg(round), password))
                 paths << QString("/Secret/%1.bin").arg(round);
         }
         return paths;
     }},
    {"bookmarks", nullptr, nullptr, [] { return vlm::bookmarks::file(); },
     [](int round) { vlm::bookmarks::append(QUrl::fromLocalFile(QString("/data/folder %1").arg(round))); },
     [] {
         QStringList lines = QString::fromUtf8(vlmtest::readFile(vlm::bookmarks::file())).split('\n');
         lines.removeAll(QString());
         return lines;
     }},
};

enum class Cause { DiskFull, ReadError, ReadOnly, Damaged };

const char* nameOf(Cause cause) {
    switch (cause) {
        case Cause::DiskFull:
            return "a disk that fills";
        case Cause::ReadError:
            return "reads that fail";
        case Cause::ReadOnly:
            return "read-only";
        default:
            return "damaged";
    }
}

class KeptFilesTest : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        vlmtest::guiApplication();
        // The program's own texts, whatever table a test before this one
        // left loaded from its bundle.
        LoadString::shareLoadString().reset();
        ManageDebugLog::shareManageDebugLog().restartForTesting();
        TransferApiUtil::shareTransferApiUtil().setCustomerID(QStringLiteral("4242"));
        ResumeTransferMan::setServerFileLookup([](const QString&) {
            return std::optional<ResumeTransferMan::ServerFileState>({kServerTime, 200000});
        });
        pending().clearShareTask();
        // OK to every notice; which were shown is what told() checks.
        for (int i = 0; i < 20; ++i) presenter.answer(0);
    }
    void TearDown() override {
        pending().clearShareTask();
        ResumeTransferMan::setServerFileLookup(nullptr);
        TransferApiUtil::shareTransferApiUtil().setCustomerID(QStringLiteral(""));
        ManageDebugLog::shareManageDebugLog().waitUntilWritten(5000);
        QCoreApplication::processEvents();
    }
    // The texts the user was told since the last call.
    QStringList told() {
        QCoreApplication::processEvents();
        return presenter.toldSince(&seen);
    }
    // The folder's files but the event log, which a notice told may start
    // beside the saved accounts.
    static QStringList entries(const QString& folder) {
        QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        names.removeAll(QFileInfo(FMGlobalFunction::getSyncTaskEventLogFilePath()).fileName());
        return names;
    }

    vlmtest::TestHome home;
    vlmtest::ScriptedPresenter presenter;
    size_t seen = 0;
};

TEST_P(KeptFilesTest, AFileThatCannotBeUsedNowKeepsItsContentsAndTheUserIsToldOnce) {
    const KeptFile& kept = kKeptFiles[GetParam()];
    const QString file = kept.path();
    ASSERT_FALSE(file.isEmpty());
    const QString folder = QFileInfo(file).path();
    int round = 0;
    QStringList rows;
    for (; round < 3; ++round) kept.change(round);
    rows = kept.load();
    ASSERT_FALSE(rows.isEmpty());
    ASSERT_EQ(told(), QStringList{});

    for (const Cause cause : {Cause::DiskFull, Cause::ReadError, Cause::ReadOnly, Cause::Damaged}) {
        SCOPED_TRACE(std::string(kept.name) + ", " + nameOf(cause));
        if (cause == Cause::Damaged && !kept.damage) continue;
        const QByteArray bytes = vlmtest::readFile(file);
        ASSERT_FALSE(bytes.isEmpty());
        const QStringList before = entries(folder);
        const QString aside = home.path() + "/aside";
        QString why;
        {
            std::optional<vlmtest::FullDisk> full;
            std::optional<vlmtest::ReadOnlyFolder> readOnly;
            switch (cause) {
                case Cause::DiskFull:
                    full.emplace();
                    why = text("storeTroubleDiskFull");
                    break;
                case Cause::ReadError:
                    // /proc/self/mem fails its first read with EIO, as a
                    // failing disk does; the file waits aside meanwhile.
                    ASSERT_TRUE(QFile::rename(file, aside));
                    ASSERT_TRUE(QFile::link("/proc/self/mem", file));
                    why = text("storeTroubleDiskError");
                    break;
                case Cause::ReadOnly:
                    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0400), 0);
                    readOnly.emplace(folder);
                    why = text("storeTroubleNoAccess");
                    break;
                case Cause::Damaged:
                    break;
            }
            if (cause == Cause::Damaged) {
                // Damaged twice: each copy kept under a name of its own,
                // each damage told once, and the owner goes on without it.
                for (const QString& copy : {file + ".damaged", file + ".damaged.2"}) {
                    const QByteArray garbage = "\x01\xff not what was written " + copy.toUtf8();
                    ASSERT_TRUE(vlmtest::writeFile(file, garbage));
                    kept.load();
                    kept.load();
                    EXPECT_EQ(vlmtest::readFile(copy), garbage);
                    struct stat st {};
                    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
                    EXPECT_EQ(st.st_mode & 077, 0u);
                    const QString notice = text(kept.damage);
                    EXPECT_EQ(told(), QStringList{notice.contains("%@") ? stringWithFormat(notice, {copy}) : notice});
                }
                EXPECT_EQ(vlmtest::readFile(file + ".damaged"),
                          "\x01\xff not what was written " + (file + ".damaged").toUtf8());
                rows.clear();
                kept.change(round);
                rows = kept.load();
                EXPECT_FALSE(rows.isEmpty());
                EXPECT_EQ(told(), QStringList{});
                continue;
            }
            // Changed twice (each owner reads the file first).
            kept.change(round);
            kept.change(round + 1);
            kept.load();
        }
        const bool reading = cause == Cause::ReadError;
        if (cause == Cause::ReadError) {
            EXPECT_TRUE(QFileInfo(file).isSymLink());
            ASSERT_TRUE(QFile::remove(file));
            ASSERT_TRUE(QFile::rename(aside, file));
        }
        if (cause == Cause::ReadOnly) {
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
        }
        const QStringList expected =
            kept.title
                ? QStringList{stringWithFormat(text(reading ? "msgStoreCannotBeRead" : "msgStoreCannotBeWritten"),
                                               {text(kept.title), file, why})}
                : QStringList{};
        EXPECT_EQ(told(), expected);
        // A failed read's notice reaches the event log too (a full disk's
        // cannot, nor may a read-only folder's).
        if (reading && kept.title) {
            EXPECT_EQ(QString::fromUtf8(vlmtest::readFile(FMGlobalFunction::getSyncTaskEventLogFilePath()))
                          .count(expected[0]),
                      1);
        }
        EXPECT_EQ(vlmtest::readFile(file), bytes);
        EXPECT_EQ(entries(folder), before);

        // The cause gone: every row, and changes are stored again, untold.
        EXPECT_EQ(kept.load(), rows);
        kept.change(round);
        const QStringList now = kept.load();
        EXPECT_NE(now, rows);
        EXPECT_GE(now.size(), rows.size());
        rows = now;
        ++round;
        EXPECT_EQ(told(), QStringList{});
    }
}

INSTANTIATE_TEST_SUITE_P(Files, KeptFilesTest, ::testing::Range<size_t>(0, std::size(kKeptFiles)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             QString name = QString::fromLatin1(kKeptFiles[info.param].name);
                             name.remove(QLatin1Char(' '));
                             return name.toStdString();
                         });

}  // namespace
