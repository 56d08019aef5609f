// The password store: file layout read back outside the program, fallbacks,
// and parallel writers.
#include "LoadString.h"
#include "PasswordMan.h"

#include <TestHome.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// Has 21 characters, more than the 16 that serve as the AES key, so the decoding test also shows
// that the rest is left out of the key.
const QString kStoreKey = QStringLiteral("402917quietfox8836150");

// Gives each test its own home folder and a bundle whose settings hold the store key. The string
// table is shared by the whole process, so it is reset on both sides of a test.
class PasswordManTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_bundle.setSettings({{QStringLiteral("PasswordStoreKey"), kStoreKey}});
        LoadString::shareLoadString().reset();
    }
    void TearDown() override { LoadString::shareLoadString().reset(); }

    QString folder() const { return m_home.dataHome() + QStringLiteral("/Velmora/GlobalData"); }
    QString userFile() const { return folder() + QStringLiteral("/mainData.dat"); }
    // Gives an empty array when the file cannot be opened, so a missing file and an empty one look
    // alike to the caller.
    QByteArray readFile(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Truncating matters because the tests replace a file by shorter ones, and old bytes must not
    // remain behind the new. A failed ASSERT leaves only this helper, not the test that called it.
    void writeFile(const QString& path, const QByteArray& bytes) const {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    vlmtest::TestHome m_home;
    vlmtest::FixtureBundle m_bundle;
};

// Rebuilds the length from header bytes 8 to 15, lowest byte first, after flipping their bits. A
// length of 304 (0x130) is stored as CF FE FF FF FF FF FF FF: CF flips to 0x30 and FE to 0x01,
// giving 48 + 256. The cast cuts the flipped value back to eight bits, since ~ works on int and
// would set the upper bits too. The file must have at least 16 bytes.
quint64 complementedLength(const QByteArray& file) {
    quint64 length = 0;
    for (int i = 0; i < 8; ++i) length |= quint64(static_cast<unsigned char>(~file.at(8 + i))) << (8 * i);
    return length;
}

}  // namespace

TEST_F(PasswordManTest, UserPasswordRoundTripAndDecodedOutside) {
    PasswordMan store(QStringLiteral("cust42"));
    ASSERT_TRUE(store.SetUserPassword(QByteArray("my pass\xc3\xa9word")));

    QByteArray out;
    // Read through a new object, so the password has to come from the store and not from a field
    // of the object that set it.
    EXPECT_TRUE(PasswordMan(QStringLiteral("cust42")).GetUserPassword(out));
    EXPECT_EQ(out, QByteArray("my pass\xc3\xa9word"));
    QByteArray other;
    EXPECT_FALSE(PasswordMan(QStringLiteral("cust43")).GetUserPassword(other));
    EXPECT_TRUE(other.isEmpty());

    // Layout: magic, complemented little-endian length, enciphered list.
    const QByteArray file = readFile(userFile());
    ASSERT_GE(file.size(), 16);
    EXPECT_EQ(file.left(8).toHex(), QByteArray("f21a320100000000"));
    // The length counts the enciphered list alone, without the 16 header bytes.
    EXPECT_EQ(complementedLength(file), quint64(file.size() - 16));

    // Private folder and file.
    struct stat st {};
    // The mask below drops the file type bits, leaving the permissions to compare.
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(userFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Read by python3 and openssl alone: the whole blocks through AES-128-ECB
    // under the key's first 16 bytes, the tail complemented.
    const QString keyHex = QString::fromLatin1(kStoreKey.toLatin1().left(16).toHex());
    QByteArray decoded;
    // Python splits the list at the last whole block: with L = 300, w is 288, so 288 bytes go to W
    // for openssl and 12 go to T with their bits flipped. The length is a whole number of blocks,
    // hence -nopad. P and T joined must parse as a property list, of which the entry's hex and the
    // number of entries are printed.
    const QString command =
        QStringLiteral(
            "cd '%1' && python3 -c \"d=open('%2','rb').read(); L=int.from_bytes(bytes(b^255 for b in "
            "d[8:16]),'little'); "
            "b=d[16:16+L]; w=L//16*16; open('W','wb').write(b[:w]); open('T','wb').write(bytes(x^255 for x in "
            "b[w:]))\" "
            "&& openssl enc -d -aes-128-ecb -nopad -K %3 -in W -out P && cat P T | python3 -c "
            "\"import plistlib,sys; d=plistlib.loads(sys.stdin.buffer.read()); print(d['cust42'].hex(), len(d))\"")
            .arg(m_home.path(), userFile(), keyHex);
    ASSERT_EQ(vlmtest::runCommand(command, &decoded), 0);
    // The final 1 is the number of entries: looking up "cust43" added none.
    EXPECT_EQ(decoded.trimmed(), QByteArray("my pass\xc3\xa9word").toHex() + " 1");
}

TEST_F(PasswordManTest, PathPasswordsAndFallbacks) {
    PasswordMan store(QStringLiteral("c1"));
    QByteArray out;
    // Nothing stored yet.
    EXPECT_FALSE(store.GetPassword(QStringLiteral("/enc/a.txt"), false, out));
    // Stored before any user password exists, so that the next lookup can show that enciphering
    // does not fall back to a path's password.
    ASSERT_TRUE(store.SetPassword(QStringLiteral("/enc/a.txt"), false, QByteArray("pathpw")));
    EXPECT_TRUE(QFileInfo::exists(folder() + QStringLiteral("/c1pathData.dat")));
    // Without a user password, enciphering finds nothing.
    EXPECT_FALSE(store.GetPassword(QStringLiteral("/enc/a.txt"), true, out));
    // With the enciphering flag set and no path, this stores the user's password, as the "userpw"
    // rows below confirm.
    ASSERT_TRUE(store.SetPassword(QString(), true, QByteArray("userpw")));

    struct Case {
        const char* path;
        bool isEncrypt;
        QByteArray expected;
    };
    const Case cases[] = {
        {"/enc/a.txt", false, "pathpw"},  // the path's own password
        {"/enc/b.txt", false, "userpw"},  // none for the path: the user's
        {"/enc/a.txt", true, "userpw"},   // enciphering: always the user's
    };
    for (const Case& c : cases) {
        QByteArray got;
        EXPECT_TRUE(store.GetPassword(QString::fromLatin1(c.path), c.isEncrypt, got)) << c.path;
        EXPECT_EQ(got, c.expected) << c.path << c.isEncrypt;
    }
    // Another customer's path file is separate.
    EXPECT_FALSE(PasswordMan(QStringLiteral("c2")).GetPathPassword(QStringLiteral("/enc/a.txt"), out));

    // Empty customer id: no user password either way; empty path: nothing.
    PasswordMan noSession{QString()};
    // An empty customer id is refused on writing as well as on reading, so nothing is stored under
    // an empty key.
    EXPECT_FALSE(noSession.SetUserPassword(QByteArray("x")));
    EXPECT_FALSE(noSession.GetUserPassword(out));
    EXPECT_FALSE(store.SetPathPassword(QString(), QByteArray("x")));
    EXPECT_FALSE(store.GetPathPassword(QStringLiteral(""), out));

    // A password longer than 63 bytes is kept as its first 63.
    ASSERT_TRUE(store.SetPathPassword(QStringLiteral("/long"), QByteArray(70, 'k')));
    ASSERT_TRUE(store.GetPathPassword(QStringLiteral("/long"), out));
    EXPECT_EQ(out, QByteArray(63, 'k'));
}

TEST_F(PasswordManTest, ShortOrDamagedFileReadsAsEmpty) {
    PasswordMan store(QStringLiteral("c1"));
    ASSERT_TRUE(store.SetUserPassword(QByteArray("first")));
    // A valid file, from which the damaged ones below are cut.
    const QByteArray good = readFile(userFile());

    QByteArray out;
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"remaining length shorter than L", good.left(good.size() - 1)},
        {"header only", good.left(16)},
        {"cut inside the header", good.left(10)},
        {"empty", QByteArray("")},
    };
    for (const Case& c : cases) {
        // Replaces the whole file, so each case starts from its own bytes and not from what the
        // last one left.
        writeFile(userFile(), c.bytes);
        EXPECT_FALSE(store.GetUserPassword(out)) << c.name;
    }
    // Trailing bytes after the list are not deciphered into it.
    writeFile(userFile(), good + QByteArray("trailing garbage"));
    // The length in the header bounds the list, so the surplus bytes change nothing.
    ASSERT_TRUE(store.GetUserPassword(out));
    EXPECT_EQ(out, QByteArray("first"));

    // The next change starts a new store; the damaged one is kept aside.
    const QByteArray cut = good.left(good.size() - 1);
    writeFile(userFile(), cut);
    // Written under another customer id, so the result shows both sides: the first customer's
    // entry is gone with the unreadable list, while the new one is readable.
    ASSERT_TRUE(PasswordMan(QStringLiteral("c2")).SetUserPassword(QByteArray("second")));
    EXPECT_FALSE(store.GetUserPassword(out));
    ASSERT_TRUE(PasswordMan(QStringLiteral("c2")).GetUserPassword(out));
    EXPECT_EQ(out, QByteArray("second"));
    // The expected number is 4 + 1 = 5, counting on from the table's four damaged files. The
    // intact file with trailing bytes takes no number.
    EXPECT_EQ(readFile(userFile() + QStringLiteral(".damaged.%1").arg(std::size(cases) + 1)), cut);
}

// All threads add entries for the same customer, so they compete for one file, and an update based
// on an outdated copy would drop somebody's entry.
TEST_F(PasswordManTest, ParallelWritersLoseNoEntry) {
    constexpr int kThreads = 8;
    constexpr int kEach = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                // A separate object for each write: the writers have to be kept apart across
                // objects, not by something one object holds.
                PasswordMan store(QStringLiteral("c1"));
                EXPECT_TRUE(store.SetPathPassword(QStringLiteral("/enc/t%1/f%2").arg(t).arg(i),
                                                  QByteArray::number(t * 1000 + i)));
            }
        });
    }
    // All writers must be done before counting starts.
    for (std::thread& th : threads) th.join();
    PasswordMan store(QStringLiteral("c1"));
    int found = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            QByteArray out;
            // The values differ for every pair, since i stays below 1000: thread 3, entry 7 holds
            // 3007. An entry holding another's value is therefore not counted, just like a lost
            // one.
            if (store.GetPathPassword(QStringLiteral("/enc/t%1/f%2").arg(t).arg(i), out) &&
                out == QByteArray::number(t * 1000 + i))
                ++found;
        }
    }
    EXPECT_EQ(found, kThreads * kEach);
    // Only the store itself is left in the folder: no temporary files.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("c1pathData.dat")});
}

TEST_F(PasswordManTest, NoStoreKeySettingStoresNothing) {
    // Replaces the settings made in SetUp, leaving no PasswordStoreKey.
    m_bundle.setSettings({});
    PasswordMan store(QStringLiteral("c1"));
    EXPECT_FALSE(store.SetUserPassword(QByteArray("pw")));
    QByteArray out;
    EXPECT_FALSE(store.GetUserPassword(out));
    // The refused write must not even leave a file behind.
    EXPECT_FALSE(QFileInfo::exists(userFile()));
}

TEST_F(PasswordManTest, SessionCustomerIdComesFromInstalledSource) {
    // The source is consulted for objects made without an id, and it is static, so it serves every
    // such object until it is replaced.
    PasswordMan::SetCustomerIDSource([] { return QStringLiteral("fromSession"); });
    EXPECT_TRUE(PasswordMan().SetUserPassword(QByteArray("pw")));
    // Removes the source again, both for the tests that follow and for the next check: without it,
    // a PasswordMan made with no id finds nothing.
    PasswordMan::SetCustomerIDSource(nullptr);
    QByteArray out;
    EXPECT_FALSE(PasswordMan().GetUserPassword(out));
    // Naming the id outright finds the entry, which shows that it was stored under the id the
    // source gave.
    EXPECT_TRUE(PasswordMan(QStringLiteral("fromSession")).GetUserPassword(out));
    EXPECT_EQ(out, QByteArray("pw"));
}

// The customer id comes from the service's reply: one that is not a plain
// file name never places a store file outside the store's folder.
TEST_F(PasswordManTest, CustomerIdNeverLeavesTheFolder) {
    // escaped is the start of a file name to look for in the data home, or null where there is
    // none to check. For "../../escape", two steps up from Velmora/GlobalData lead to the data
    // home, so the file to look for there is "escapepathData.dat".
    struct Case {
        const char* customerID;
        const char* escaped;
    };
    const Case cases[] = {
        {"../../escape", "escape"},
        {"/../../../elsewhere", "elsewhere"},
        {"sub/dir", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.customerID);
        PasswordMan store{QString::fromLatin1(c.customerID)};
        // The write is refused outright; the id is not shortened or altered into a usable name.
        EXPECT_FALSE(store.SetPathPassword(QStringLiteral("/enc/a.txt"), QByteArray("pw")));
        QByteArray out;
        EXPECT_FALSE(store.GetPathPassword(QStringLiteral("/enc/a.txt"), out));
        if (c.escaped) {
            EXPECT_FALSE(QFileInfo::exists(m_home.dataHome() + QLatin1Char('/') + QLatin1String(c.escaped) +
                                           QStringLiteral("pathData.dat")));
        }
        // The user's own password is a key inside "mainData.dat", not a name.
        EXPECT_TRUE(store.SetUserPassword(QByteArray("userpw")));
        ASSERT_TRUE(store.GetUserPassword(out));
        EXPECT_EQ(out, QByteArray("userpw"));
    }
    // Looked at after all rows: the refused path writes left no file in the folder either.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("mainData.dat")});
}

// A writer killed at any point leaves at most one temporary file, which the
// next write removes: killed writes do not pile up.
TEST_F(PasswordManTest, KilledWritersLeaveNoPileOfTemporaryFiles) {
    // Completed before any writer is killed, so this entry has to survive all the rounds; it is
    // read back at the end.
    ASSERT_TRUE(PasswordMan(QStringLiteral("c1")).SetPathPassword(QStringLiteral("/enc/first"), "1"));
    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        // Has to stop the test on failure: with a child of -1, the kill below would signal every
        // process the user may signal.
        ASSERT_GE(child, 0);
        // The child's loop has no end, so it never returns into the test runner and leaves only by
        // the signal.
        if (child == 0) {
            // Writes until killed.
            for (int i = 0;; ++i)
                PasswordMan(QStringLiteral("c1")).SetPathPassword(QStringLiteral("/enc/k%1").arg(i), "x");
        }
        // The delay grows from 20 to 97 milliseconds over the rounds, so that the kill lands at
        // different points of a write.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * round));
        ::kill(child, SIGKILL);
        // Waiting for the child's end comes before listing the folder, so that no writer is still
        // changing it.
        int status = 0;
        ::waitpid(child, &status, 0);
        const QStringList names = QDir(folder()).entryList(QDir::Files);
        // Two files are the store and one temporary file. If each kill left one more, a later
        // round would exceed this.
        EXPECT_LE(names.size(), 2) << names.join(' ').toStdString();
    }
    QByteArray out;
    // This write runs to its end and so clears away what the last kill may have left, which is why
    // exactly one file is expected below.
    ASSERT_TRUE(PasswordMan(QStringLiteral("c1")).SetPathPassword(QStringLiteral("/enc/last"), "2"));
    EXPECT_TRUE(PasswordMan(QStringLiteral("c1")).GetPathPassword(QStringLiteral("/enc/first"), out));
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("c1pathData.dat")});
}
