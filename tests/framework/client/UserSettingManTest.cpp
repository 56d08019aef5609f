// Saved logon accounts: the file's layout (checked with openssl and plistlib
// from outside), replacement by name, damaged files, concurrent writers.
#include "TransferApiUtil.h"
#include "UserSettingMan.h"

#include <TestHome.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

namespace {

// The text has 20 characters, but the script in decodeOutside hands openssl only the first 16,
// which is all that a 128-bit AES key takes. The script repeats the text literally, so a change
// here has to be made there too.
const QString kKey = QStringLiteral("19880317nightlyvault");

// googletest builds a new fixture object for each test, so home, bundle and the settings are set
// up anew every time. The tests that begin by expecting no file count on that.
class UserSettingManTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The key setting has to be there before the first account call: without it both adding
        // and reading fail, as WithoutTheKeySettingNothingIsWrittenOrRead shows. The host set
        // below becomes part of the file's name.
        bundle.setSettings(
            {{QStringLiteral("usersettingpsw"), kKey}, {QStringLiteral("Host1"), QStringLiteral("h.example")}});
        TransferApiUtil::shareTransferApiUtil().setHost(QStringLiteral("h.example"));
    }
    // Asked anew on each call, so the tests that damage or inspect the file work on the same path
    // as the class. The expected ending of the path is checked once, in the first test.
    QString filePath() const { return UserSettingMan::GetUserSettingPath(); }

    // Deciphers the file outside the program: openssl for the whole blocks, the
    // complement for the short tail, plistlib for the list. JSON of the list.
    QJsonArray decodeOutside() {
        // Bytes 0 to 7 hold a little-endian marker, bytes 8 to 15 the complement of the body's
        // length, and the body follows. With a body of 100 bytes, 96 go through openssl as six
        // blocks and the last 4 are only complemented. A failing openssl, a wrong marker or an
        // unreadable list ends the script with a nonzero code, which the check on rc reports.
        const QString script = QStringLiteral(
            "import json, plistlib, subprocess, sys\n"
            "d = open(sys.argv[1], 'rb').read()\n"
            "key = b'19880317nightlyvault'[:16].hex()\n"
            "n = int.from_bytes(bytes(b ^ 0xFF for b in d[8:16]), 'little')\n"
            "body = d[16:16 + n]\n"
            "whole = len(body) // 16 * 16\n"
            "plain = subprocess.run(['openssl', 'enc', '-d', '-aes-128-ecb', '-nopad', '-K', key],\n"
            "    input=body[:whole], capture_output=True, check=True).stdout\n"
            "plain += bytes(b ^ 0xFF for b in body[whole:])\n"
            "assert int.from_bytes(d[0:8], 'little') == 0x01321AF2\n"
            "print(json.dumps(plistlib.loads(plain)))\n");
        QFile scriptFile(home.path() + QStringLiteral("/decode.py"));
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so
        // cannot stand in a function that returns an array. After a failure the array comes back
        // empty, and the caller's check of its size stops the test.
        EXPECT_TRUE(scriptFile.open(QIODevice::WriteOnly));
        scriptFile.write(script.toUtf8());
        // Closing writes out the buffered text; python3 could otherwise read an incomplete script.
        scriptFile.close();
        QByteArray out;
        const int rc =
            vlmtest::runCommand(QStringLiteral("python3 '%1' '%2'").arg(scriptFile.fileName(), filePath()), &out);
        EXPECT_EQ(rc, 0) << out.constData();
        return QJsonDocument::fromJson(out).array();
    }

    // Members are constructed in the order of declaration and destroyed in reverse, so home is
    // there before bundle and outlives it.
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
};

TEST_F(UserSettingManTest, FileIsReadableOutsideAndMostRecentAccountComesFirst) {
    ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(QStringLiteral("alice"), QStringLiteral("pw&1"), true, false,
                                                   QStringLiteral("P")));
    ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(QStringLiteral("bob"), QStringLiteral("s3cret"), false, true,
                                                   QStringLiteral("B")));

    EXPECT_TRUE(filePath().endsWith(QStringLiteral("/Velmora/GlobalData/h.exampleusersetting")));
    // Qt reports the owner's rights and those of the current user as separate flags, so mode 0600
    // on one's own file shows up as these four.
    EXPECT_EQ(QFileInfo(filePath()).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

    // The list is first read without the class's own reader. A mistake made alike in writing and
    // reading would pass a plain round trip but not this.
    const QJsonArray list = decodeOutside();
    ASSERT_EQ(list.size(), 2);
    const QJsonObject first = list.at(0).toObject();
    EXPECT_EQ(first.value(QStringLiteral("userName")).toString(), QStringLiteral("bob"));
    EXPECT_EQ(first.value(QStringLiteral("userPassword")).toString(), QStringLiteral("s3cret"));
    EXPECT_EQ(first.value(QStringLiteral("userType")).toString(), QStringLiteral("B"));
    // Compared as a JSON value, since toBool() also gives false for a missing key or a value of
    // another type. Only a stored boolean false passes here.
    EXPECT_EQ(first.value(QStringLiteral("isRememberPassword")), QJsonValue(false));
    EXPECT_EQ(first.value(QStringLiteral("isAutoLogon")), QJsonValue(true));
    EXPECT_EQ(list.at(1).toObject().value(QStringLiteral("userName")).toString(), QStringLiteral("alice"));

    // GetUserInfo gives one account, the front of the list, which is the one added last.
    const std::optional<UserSettingInfo> info = UserSettingMan::GetUserInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, QStringLiteral("bob"));
    EXPECT_EQ(info->password, QStringLiteral("s3cret"));
    EXPECT_EQ(info->type, QStringLiteral("B"));
    EXPECT_FALSE(info->bRmbPsw);
    EXPECT_TRUE(info->bAutoLogon);
}

TEST_F(UserSettingManTest, SameNameInOtherCaseReplacesTheAccountAndMovesItToTheFront) {
    ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(QStringLiteral("Alice"), QStringLiteral("one"), true, false,
                                                   QStringLiteral("P")));
    ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(QStringLiteral("carol"), QStringLiteral("c"), true, false,
                                                   QStringLiteral("P")));
    ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(QStringLiteral("ALICE"), QStringLiteral("two"), true, false,
                                                   QStringLiteral("P")));

    // Loading through an object exposes the whole list, where GetUserInfo would show only its
    // front. The list went from Alice, to carol and Alice, to ALICE and carol.
    UserSettingMan man;
    ASSERT_TRUE(man.LoadUserSettingInfo());
    ASSERT_EQ(man.userInfos.size(), 2);
    // The entry takes over the new spelling of the name together with the new password.
    EXPECT_EQ(man.userInfos.at(0).toMap().value(usersettingNameKey).toString(), QStringLiteral("ALICE"));
    EXPECT_EQ(man.userInfos.at(0).toMap().value(usersettingPswKey).toString(), QStringLiteral("two"));
    EXPECT_EQ(man.userInfos.at(1).toMap().value(usersettingNameKey).toString(), QStringLiteral("carol"));
}

TEST_F(UserSettingManTest, ChangePasswordTouchesOnlyThatAccount) {
    EXPECT_FALSE(UserSettingMan::ChangeUserPassword(QStringLiteral("nobody"), QStringLiteral("x")));  // no file
    ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(QStringLiteral("alice"), QStringLiteral("a"), true, true,
                                                   QStringLiteral("P")));
    ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(QStringLiteral("bob"), QStringLiteral("b"), true, false,
                                                   QStringLiteral("P")));

    // The name is matched without regard to case, as when adding. An unknown name still gives true
    // once a list exists, so the result does not tell whether an account was changed.
    ASSERT_TRUE(UserSettingMan::ChangeUserPassword(QStringLiteral("ALICE"), QStringLiteral("new")));
    EXPECT_TRUE(UserSettingMan::ChangeUserPassword(QStringLiteral("nobody"), QStringLiteral("x")));

    UserSettingMan man;
    ASSERT_TRUE(man.LoadUserSettingInfo());
    ASSERT_EQ(man.userInfos.size(), 2);
    // Unlike adding, a change of password leaves the order alone: bob stays in front and alice
    // second.
    EXPECT_EQ(man.userInfos.at(0).toMap().value(usersettingPswKey).toString(), QStringLiteral("b"));
    const QVariantMap alice = man.userInfos.at(1).toMap();
    EXPECT_EQ(alice.value(usersettingPswKey).toString(), QStringLiteral("new"));
    EXPECT_TRUE(alice.value(autoLogonKey).toBool());
}

TEST_F(UserSettingManTest, MissingShortOrDamagedFilesReadAsNoAccount) {
    EXPECT_FALSE(UserSettingMan::GetUserInfo().has_value());  // no file

    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // A header of 16 bytes whose first eight stay zero. The 40 bytes added below agree with the
    // stored length, so this case differs from the one whose length runs past the end.
    QByteArray damaged(16, '\0');
    qToLittleEndian<quint64>(~quint64(40), damaged.data() + 8);  // a length of 40 bytes (short form: complemented)
    damaged += QByteArray(40, 'x');                              // that do not decipher to a list
    // The first case is one byte short of the 16-byte header.
    const Case cases[] = {
        {"15 bytes", QByteArray(15, '\x01')},
        {"length beyond the end", QByteArray(16, '\0')},  // complemented zero: a huge length
        {"not a list", damaged},
    };
    // Counts the copies set aside so far, which gives the name to expect: .damaged in the first
    // round, then .damaged.2 and .damaged.3.
    int copies = 0;
    for (const Case& c : cases) {
        // QFile makes no folders, so in the first round, before any account was added, this opens
        // only if the folder is there already.
        QFile file(filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        EXPECT_FALSE(UserSettingMan::GetUserInfo().has_value()) << c.what;
        // A damaged list is replaced by the next account added, its bytes
        // kept aside under a name of their own (earlier copies stay).
        ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(QStringLiteral("dave"), QStringLiteral("d"), true, false,
                                                       QStringLiteral("P")));
        ASSERT_TRUE(UserSettingMan::GetUserInfo().has_value());
        EXPECT_EQ(UserSettingMan::GetUserInfo()->name, QStringLiteral("dave"));
        ++copies;
        QFile kept(filePath() + QStringLiteral(".damaged") +
                   (copies == 1 ? QString() : QStringLiteral(".") + QString::number(copies)));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << c.what;
        EXPECT_EQ(kept.readAll(), c.bytes) << c.what;
        // Takes away dave's list but not the copies set aside. After the last round no list is
        // left, so erin below starts a new one.
        QFile::remove(filePath());
    }
    // A sound list is never moved aside.
    for (const QString& name : QDir(QFileInfo(filePath()).path()).entryList({"*.damaged*"}))
        QFile::remove(QFileInfo(filePath()).path() + QLatin1Char('/') + name);
    // The second call is the one that matters: fay is added to a sound list that has to be read
    // first. The copies were deleted above, so a .damaged file could only come from these two
    // calls.
    ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(QStringLiteral("erin"), QStringLiteral("e"), true, false,
                                                   QStringLiteral("P")));
    ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(QStringLiteral("fay"), QStringLiteral("f"), true, false,
                                                   QStringLiteral("P")));
    EXPECT_FALSE(QFileInfo::exists(filePath() + QStringLiteral(".damaged")));
}

TEST_F(UserSettingManTest, BytesAfterTheStoredLengthDoNotSpoilTheList) {
    ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(QStringLiteral("erin"), QStringLiteral("e"), true, false,
                                                   QStringLiteral("P")));
    QFile file(filePath());
    ASSERT_TRUE(file.open(QIODevice::Append));
    // 21 bytes are one block and five more, so a reader going by the file's size would get both
    // the blocks and the tail wrong. A body of 300 bytes has 18 blocks and a tail of 12; taken as
    // 321 it would have 20 blocks and a tail of 1.
    file.write(QByteArray(21, '\x5A'));  // moves where a last short block would be cut
    file.close();
    const std::optional<UserSettingInfo> info = UserSettingMan::GetUserInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, QStringLiteral("erin"));
}

TEST_F(UserSettingManTest, WithoutTheKeySettingNothingIsWrittenOrRead) {
    ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(QStringLiteral("fay"), QStringLiteral("f"), true, false,
                                                   QStringLiteral("P")));
    bundle.setSettings({{QStringLiteral("Host1"), QStringLiteral("h.example")}});
    EXPECT_FALSE(UserSettingMan::GetUserInfo().has_value());
    EXPECT_FALSE(UserSettingMan::AddUserSettingInfo(QStringLiteral("gus"), QStringLiteral("g"), true, false,
                                                    QStringLiteral("P")));
    bundle.setSettings({{QStringLiteral("usersettingpsw"), kKey}});
    // Finding fay in front also shows that the refused call for gus left the file as it was.
    EXPECT_EQ(UserSettingMan::GetUserInfo()->name, QStringLiteral("fay"));
}

TEST_F(UserSettingManTest, ConcurrentWritersLoseNoAccount) {
    constexpr int kThreads = 8;
    constexpr int kEach = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // 40 names all differ, so no call replaces another's account, and a failed or overwritten
        // one shows up as a smaller count below.
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                UserSettingMan::AddUserSettingInfo(QStringLiteral("user%1_%2").arg(t).arg(i), QStringLiteral("p"), true,
                                                   false, QStringLiteral("P"));
        });
    }
    // All writers must be done before the list is counted, and a std::thread destroyed while still
    // joinable ends the program.
    for (std::thread& t : threads) t.join();
    UserSettingMan man;
    ASSERT_TRUE(man.LoadUserSettingInfo());
    EXPECT_EQ(man.userInfos.size(), kThreads * kEach);
    // No .new file may be left beside the list once the writers are done.
    EXPECT_FALSE(QFile::exists(filePath() + QStringLiteral(".new")));
}

}  // namespace

// The global data folder is private even when something made it earlier with
// a wider mode.
TEST_F(UserSettingManTest, AWiderGlobalDataFolderIsMadePrivate) {
    // mkdir makes one level at a time, so the parent comes first. It fails on a folder that
    // exists, so the two checks also prove that the class had not made them before.
    const QString folder = home.dataHome() + QStringLiteral("/Velmora/GlobalData");
    ASSERT_EQ(::mkdir(QFile::encodeName(home.dataHome() + QStringLiteral("/Velmora")).constData(), 0755), 0);
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0755), 0);
    ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(QStringLiteral("ann"), QStringLiteral("pw"), true, false,
                                                   QStringLiteral("F")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so none of those may be
    // set either.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}
