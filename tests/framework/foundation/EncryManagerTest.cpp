// The encrypted-file format checked with python3 and openssl, and the key
// prompt driven by a script.
#include "EncryManager.h"
#include "LoadString.h"
#include "PasswordMan.h"

#include <ScriptedPresenter.h>
#include <TestHome.h>

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The seed fixes the whole sequence, so a failing case gives the same bytes on the next run.
// bounded(256) yields 0 to 255, which covers every byte value.
QByteArray randomBytes(qsizetype n, quint32 seed) {
    QRandomGenerator gen(seed);
    QByteArray b(n, '\0');
    for (qsizetype i = 0; i < n; ++i) b[i] = char(gen.bounded(256));
    return b;
}

// Goes to zlib directly instead of through EncryManager::BufferCrc32, so the header's checksum is
// compared with an independent calculation. The inner call with Z_NULL returns zlib's starting
// value.
quint32 crcOf(const QByteArray& b) {
    return quint32(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(b.constData()), uInt(b.size())));
}

// A key prompt that answers from a script and counts its calls.
class ScriptedKeyPrompt : public EncryKeyPrompt {
public:
    // ok becomes the prompt's return value, where false stands for a cancel. The key is handed
    // over in both cases.
    struct Answer {
        bool ok;
        QString key;
    };
    // Answers are used up in the order they were queued, one for each prompt, so a test queues
    // them before the call that will ask.
    void answer(bool ok, const QString& key = QString()) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_answers.push_back({ok, key});
    }
    // The call is recorded before the script is looked at, so a prompt with no answer left is
    // still counted. It then fails the test and acts as a cancel.
    bool EnterEncryKeyProc(QString& key, bool isEncrypt) override {
        // The sleep comes before the lock. Held inside it, the mutex would line up overlapping
        // prompts by itself and block calls() for the whole delay.
        if (m_delay.count()) std::this_thread::sleep_for(m_delay);
        std::lock_guard<std::mutex> g(m_mutex);
        m_calls.push_back(isEncrypt);
        if (m_answers.empty()) {
            ADD_FAILURE() << "unexpected key prompt";
            return false;
        }
        const Answer a = m_answers.front();
        m_answers.pop_front();
        key = a.key;
        return a.ok;
    }
    // Returns a copy made under the lock, so the caller can examine it while other threads are
    // still prompting.
    std::vector<bool> calls() const {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_calls;
    }
    // Takes no lock, and EnterEncryKeyProc reads the delay without one too, so it has to be set
    // before any thread can prompt.
    void setDelay(std::chrono::milliseconds d) { m_delay = d; }

private:
    mutable std::mutex m_mutex;
    std::deque<Answer> m_answers;
    std::vector<bool> m_calls;
    std::chrono::milliseconds m_delay{0};
};

// The prompt, the loop mode and the customer ID source are static state that outlives a test, so
// SetUp puts them in a known state and TearDown clears them again. By default there is a session
// for cust1, a scripted prompt and loop mode off; tests that need no session clear the ID source
// themselves.
class EncryManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_bundle.setSettings({{QStringLiteral("PasswordStoreKey"), QStringLiteral("402917quietfox8836150")}});
        m_bundle.setStrings(QStringLiteral("resource"),
                            {{QStringLiteral("EncryKeyError"), QStringLiteral("Wrong key.")}});
        LoadString::shareLoadString().reset();
        PasswordMan::SetCustomerIDSource([] { return QStringLiteral("cust1"); });
        // Only the address of the member is registered, so TearDown must take it out before the
        // fixture is destroyed.
        EncryManager::SetEnterEncryKeyProc(&m_prompt);
        EncryManager::LeaveLoopMode();
    }
    void TearDown() override {
        EncryManager::SetEnterEncryKeyProc(nullptr);
        EncryManager::LeaveLoopMode();
        PasswordMan::SetCustomerIDSource(nullptr);
        LoadString::shareLoadString().reset();
    }
    // A stored file for a password: header + enciphered body.
    static QByteArray headerFor(const QByteArray& password) {
        // Only the header is built here, without a body. The CRC is the one field set; the others
        // keep the defaults of EncryptHeaderInfo.
        EncryptHeaderInfo h;
        h.dwCRCPSW = crcOf(password);
        return h.toBytes();
    }

    vlmtest::TestHome m_home;
    vlmtest::FixtureBundle m_bundle;
    ScriptedKeyPrompt m_prompt;
};

}  // namespace

TEST_F(EncryManagerTest, EncipheredFilesCheckOutWithPythonAndOpenssl) {
    const QByteArray password("Secret key 1");
    PasswordMan(QStringLiteral("cust1")).SetUserPassword(password);
    QTemporaryDir dir;
    // The AES-128 key is the password filled up with zero bytes to 16: "Secret key 1" has 12
    // bytes, so 4 zeros follow. openssl takes it as 32 hex digits.
    const QString keyHex = QString::fromLatin1((password + QByteArray(16 - password.size(), '\0')).toHex());
    // The sizes sit around the 16-byte block: no body, a tail alone (1 and 15), exactly one block,
    // one block and a byte, and 65536 blocks with a 3-byte tail.
    for (qsizetype size :
         {qsizetype(0), qsizetype(1), qsizetype(15), qsizetype(16), qsizetype(17), qsizetype((1 << 20) + 3)}) {
        SCOPED_TRACE(size);
        const QByteArray plain = randomBytes(size, quint32(size + 1));
        EncryManager manager(QStringLiteral("/enc/file%1").arg(size));
        const QByteArray header = manager.CreateHeader();
        ASSERT_EQ(header.size(), 128);
        const QByteArray body = manager.EncryptData(plain);
        ASSERT_EQ(body.size(), size);  // no padding
        {
            // The inner scope closes both files, which flushes them before the shell command reads
            // them.
            QFile f(dir.filePath("stored"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(header + body);
            QFile p(dir.filePath("plain"));
            ASSERT_TRUE(p.open(QIODevice::WriteOnly | QIODevice::Truncate));
            p.write(plain);
        }
        // python3 checks the header fields and splits the body; openssl
        // deciphers the whole blocks; python3 puts the tail back and compares.
        const QString command =
            QStringLiteral(
                "cd '%1' && python3 -c \"import struct,zlib; d=open('stored','rb').read(); "
                "s,v,c=struct.unpack('<III',d[:12]); assert s==128 and v==0x01321AF2, (s,v); "
                "assert c==zlib.crc32(b'%2'), c; assert d[12:128]==bytes(116); b=d[128:]; w=len(b)//16*16; "
                "open('W','wb').write(b[:w]); open('T','wb').write(bytes(x^255 for x in b[w:]))\" "
                "&& (if [ -s W ]; then openssl enc -d -aes-128-ecb -nopad -K %3 -in W -out P; else : > P; fi) "
                "&& cat P T | cmp - plain && echo ok")
                .arg(dir.path(), QString::fromLatin1(password), keyHex);
        // The steps are joined with &&, so a failed assert, an openssl error or a difference found
        // by cmp gives a non-zero status, and "ok" is printed only after all of them passed.
        QByteArray out;
        EXPECT_EQ(vlmtest::runCommand(command, &out), 0);
        EXPECT_EQ(out.trimmed(), QByteArray("ok"));

        // In pieces of 16-byte multiples, the last one any length.
        QByteArray pieces;
        // 4096 is a multiple of 16, so no piece but the last can have a tail, and each block is
        // enciphered as it would be in the whole. The largest size gives 256 full pieces and one
        // of 3 bytes.
        for (qsizetype pos = 0; pos < size; pos += 4096) pieces += manager.EncryptData(plain.mid(pos, 4096));
        EXPECT_EQ(pieces, body);

        // Read back: the header finds the key and the body deciphers.
        EncryManager reader(QStringLiteral("/enc/file%1").arg(size));
        // Up to 10 bytes of body follow the header here, so CheckHeader must accept more than 128
        // bytes. DecryptData gets the body alone.
        ASSERT_TRUE(reader.CheckHeader(header + body.left(10)));
        EXPECT_EQ(reader.DecryptData(body), plain);
    }
    // The stored user password was enough for both directions, so the user was never asked.
    EXPECT_TRUE(m_prompt.calls().empty());
}

TEST_F(EncryManagerTest, BodyRuleOnSmallBuffers) {
    const QString pw = QStringLiteral("pw");
    // Fifteen bytes do not fill a block, so no AES is involved and every bit is simply flipped.
    const QByteArray fifteen = randomBytes(15, 1);
    QByteArray complemented = fifteen;
    for (char& c : complemented) c = char(~c);
    EXPECT_EQ(EncryManager::EncryptDataWithPassword(fifteen, pw), complemented);

    // Twenty bytes make one AES block and a 4-byte tail, and the two parts are checked separately.
    const QByteArray twenty = randomBytes(20, 2);
    const QByteArray sealed = EncryManager::EncryptDataWithPassword(twenty, pw);
    QByteArray tail = twenty.mid(16);
    for (char& c : tail) c = char(~c);
    EXPECT_EQ(sealed.size(), 20);
    EXPECT_EQ(sealed.mid(16), tail);
    EXPECT_NE(sealed.left(16), twenty.left(16));
    EXPECT_EQ(EncryManager::DecryptDataWithPassword(sealed, pw), twenty);

    // Forty bytes are cut at 32, a block boundary. The blocks do not depend on each other, so the
    // two results joined equal the one for the whole.
    const QByteArray forty = randomBytes(40, 3);
    EXPECT_EQ(EncryManager::EncryptDataWithPassword(forty.left(32), pw) +
                  EncryManager::EncryptDataWithPassword(forty.mid(32), pw),
              EncryManager::EncryptDataWithPassword(forty, pw));

    // Empty input gives an empty array that is not null. The difference matters because null is
    // how a refusal is reported, as in the last check of this test.
    EXPECT_EQ(EncryManager::EncryptDataWithPassword(QByteArray(), pw), QByteArray(""));
    EXPECT_FALSE(EncryManager::EncryptDataWithPassword(QByteArray(), pw).isNull());

    // The variable starts at 1 to show that its old content does not enter the result. 0xCBF43926
    // is the well-known CRC-32 check value for these nine digits.
    uint32_t crc = 1;
    EXPECT_TRUE(EncryManager::BufferCrc32("123456789", 9, &crc));
    EXPECT_EQ(crc, 0xCBF43926u);

    // CBC over whole blocks with the data's first block as chaining value.
    const QByteArray blocks = randomBytes(48, 4);
    // CBC recovers a block from its own ciphertext and the ciphertext block before it, so the
    // second and third blocks come back whatever the chaining value was. The first depends on that
    // value and is left out of the comparison.
    const QByteArray cbc = EncryManager::EncryptAES128WithPassword(blocks, pw);
    ASSERT_EQ(cbc.size(), 48);
    EXPECT_EQ(EncryManager::DecryptAES128WithPassword(cbc, pw).mid(16), blocks.mid(16));
    // Twenty bytes are not whole blocks, and this form has no rule for a tail, so it answers null.
    EXPECT_TRUE(EncryManager::EncryptAES128WithPassword(randomBytes(20, 5), pw).isNull());
}

TEST_F(EncryManagerTest, HeaderBytes) {
    PasswordMan(QStringLiteral("cust1")).SetUserPassword(QByteArray("abc"));
    EncryManager manager(QStringLiteral("/enc/x"));
    const QByteArray header = manager.CreateHeader();
    // Both numbers are stored low byte first: 128 becomes 80 00 00 00 and 0x01321AF2 becomes f2 1a
    // 32 01.
    QByteArray expected = QByteArray::fromHex("80000000f21a3201");
    const quint32 crc = crcOf("abc");  // 0x352441C2
    // The CRC is also written low byte first, so 0x352441C2 gives c2 41 24 35. With the 116 zeros
    // after it the header comes to 4 + 4 + 4 + 116 = 128 bytes.
    for (int i = 0; i < 4; ++i) expected.append(char((crc >> (8 * i)) & 0xFF));
    expected.append(QByteArray(116, '\0'));
    EXPECT_EQ(header.toHex(), expected.toHex());
    // Enciphering records the key for the path, for a later download.
    QByteArray recorded;
    EXPECT_TRUE(PasswordMan(QStringLiteral("cust1")).GetPathPassword(QStringLiteral("/enc/x"), recorded));
    EXPECT_EQ(recorded, QByteArray("abc"));

    // No stored key and no prompt: no header.
    PasswordMan::SetCustomerIDSource(nullptr);
    EncryManager::SetEnterEncryKeyProc(nullptr);
    EXPECT_TRUE(EncryManager(QStringLiteral("/enc/y")).CreateHeader().isNull());
    // Data shorter than a header is refused.
    EXPECT_FALSE(EncryManager(QStringLiteral("/enc/x")).CheckHeader(header.left(100)));
}

TEST_F(EncryManagerTest, PromptCancelWrongThenRightKey) {
    vlmtest::ScriptedPresenter presenter;
    const QByteArray header = headerFor("right key");
    // A stored password of the wrong CRC, loop mode off: the user is asked;
    // cancelling fails without a message.
    PasswordMan(QStringLiteral("cust1")).SetUserPassword(QByteArray("stale key"));
    m_prompt.answer(false);
    EXPECT_FALSE(EncryManager(QStringLiteral("/enc/a")).CheckHeader(header));
    EXPECT_TRUE(presenter.shown().empty());

    // A wrong key, the message, then the right key.
    m_prompt.answer(true, QStringLiteral("wrong key"));
    m_prompt.answer(true, QStringLiteral("right key"));
    presenter.answer(0);
    EncryManager manager(QStringLiteral("/enc/a"));
    ASSERT_TRUE(manager.CheckHeader(header));
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown()[0].informative, QStringLiteral("Wrong key."));
    EXPECT_EQ(presenter.shown()[0].message, QStringLiteral(""));
    // One call comes from the cancelled attempt and two from this one. Each is false because the
    // key was wanted for reading, not for enciphering.
    EXPECT_EQ(m_prompt.calls(), (std::vector<bool>{false, false, false}));
    // The manager keeps the key that CheckHeader accepted, so DecryptData needs no key of its own.
    EXPECT_EQ(manager.DecryptData(EncryManager::EncryptDataWithPassword("hello", QStringLiteral("right key"))),
              QByteArray("hello"));
    // The key found is recorded for the path: the next download asks nothing.
    EXPECT_TRUE(EncryManager(QStringLiteral("/enc/a")).CheckHeader(header));
    EXPECT_EQ(m_prompt.calls().size(), 3u);

    // A wrong key followed by cancel fails.
    m_prompt.answer(true, QStringLiteral("nope"));
    m_prompt.answer(false);
    presenter.answer(0);
    EXPECT_FALSE(EncryManager(QStringLiteral("/enc/b")).CheckHeader(headerFor("other")));
}

TEST_F(EncryManagerTest, LoopModeReusesTheLastKey) {
    // Without a session the cached key is the only thing that can spare the second prompt.
    PasswordMan::SetCustomerIDSource(nullptr);  // no session: nothing stored for the user
    const QByteArray header = headerFor("loop key");
    EncryManager::EnterLoopMode();
    m_prompt.answer(true, QStringLiteral("loop key"));
    EXPECT_TRUE(EncryManager(QStringLiteral("/enc/1")).CheckHeader(header));
    // A second file with the same key: nothing asked.
    EXPECT_TRUE(EncryManager(QStringLiteral("/enc/2")).CheckHeader(header));
    EXPECT_EQ(m_prompt.calls().size(), 1u);

    // Leaving loop mode empties the cache.
    EncryManager::LeaveLoopMode();
    // The script needs an entry here because the prompt is expected again, and cancelling it makes
    // CheckHeader fail.
    m_prompt.answer(false);
    EXPECT_FALSE(EncryManager(QStringLiteral("/enc/3")).CheckHeader(header));
    EXPECT_EQ(m_prompt.calls().size(), 2u);
}

TEST_F(EncryManagerTest, LongKeyIsCutTo63Bytes) {
    PasswordMan::SetCustomerIDSource(nullptr);
    const QString longKey = QString(70, QLatin1Char('k'));
    m_prompt.answer(true, longKey);
    EncryManager manager(QStringLiteral("/enc/long"));
    const QByteArray header = manager.CreateHeader();
    ASSERT_FALSE(header.isNull());
    // The CRC covers the whole key that was kept, so it shows that the cut fell at 63 bytes and
    // not at 70.
    EXPECT_EQ(EncryptHeaderInfo::fromBytes(header.constData()).dwCRCPSW, crcOf(QByteArray(63, 'k')));
    // Seventeen bytes use the key for one block and add a 1-byte tail.
    const QByteArray body = manager.EncryptData(QByteArray("0123456789abcdef!"));
    EXPECT_EQ(body, EncryManager::EncryptDataWithPassword("0123456789abcdef!", QString(63, QLatin1Char('k'))));
}

TEST_F(EncryManagerTest, OnePromptAtATimeAndWaitersUseTheCache) {
    PasswordMan::SetCustomerIDSource(nullptr);
    EncryManager::EnterLoopMode();
    const QByteArray header = headerFor("shared key");
    // The delay keeps the first prompt open long enough for the other threads to arrive and wait.
    // Only one answer is queued, so a second prompt would fail the test.
    m_prompt.setDelay(std::chrono::milliseconds(50));
    m_prompt.answer(true, QStringLiteral("shared key"));
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        // i is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because the threads are joined before those variables go away.
        threads.emplace_back([&, i] {
            if (EncryManager(QStringLiteral("/enc/p%1").arg(i)).CheckHeader(header)) ++ok;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(ok.load(), 6);
    EXPECT_EQ(m_prompt.calls().size(), 1u);
}
