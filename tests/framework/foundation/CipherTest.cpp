// The block cipher class against the AES reference vectors and openssl enc.
#include "CRijndael.h"

#include <TestHome.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// The output is as long as the input, since the class adds no padding. The cipher comes by
// non-const reference because a run in a chained mode moves its chain on, so a second call does
// not start from the same state.
QByteArray encryptRun(CRijndael& c, const QByteArray& in, int mode) {
    QByteArray out(in.size(), '\0');
    EXPECT_TRUE(c.Encrypt(in.constData(), out.data(), size_t(in.size()), mode));
    return out;
}

// Starts from whatever chain the object holds; to get back a chained run from its beginning, call
// MakeKey first.
QByteArray decryptRun(CRijndael& c, const QByteArray& in, int mode) {
    QByteArray out(in.size(), '\0');
    EXPECT_TRUE(c.Decrypt(in.constData(), out.data(), size_t(in.size()), mode));
    return out;
}

// The values start 11, 48, 85. As 37 is odd, none repeats within 256 bytes, so all blocks differ
// and a swapped or repeated one would show in the result.
QByteArray patternBytes(int n) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i) b[i] = char((i * 37 + 11) & 0xFF);
    return b;
}

}  // namespace

TEST(CRijndael, ReferenceVectorsOfEachKeyLength) {
    // The key is read as a C string, so only reference keys without a zero
    // byte can be used: FIPS-197 appendix B and the SP 800-38A ECB vectors.
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
        int rounds;
    };
    // Keys of 16, 24 and 32 bytes give 10, 12 and 14 rounds, that is a quarter of the length plus
    // 6.
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32",
         10},
        {"2b7e151628aed2a6abf7158809cf4f3c", "6bc1bee22e409f96e93d7e117393172a", "3ad77bb40d7a3660a89ecaf32466ef97",
         10},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "6bc1bee22e409f96e93d7e117393172a",
         "bd334f1d6e45f25ff712a214571fa5cc", 12},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "6bc1bee22e409f96e93d7e117393172a",
         "f3eed1bdb5d2a03c064b5a7e3db181f8", 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const QByteArray key = hex(c.key);
        // Guards the table: a zero byte would end the key early, and the vector would then fail
        // for a reason that has nothing to do with the cipher.
        ASSERT_FALSE(key.contains('\0'));
        CRijndael r;
        ASSERT_TRUE(r.MakeKey(key.constData(), nullptr, int(key.size()), 16));
        EXPECT_EQ(r.GetRounds(), c.rounds);
        char out[16], back[16];
        ASSERT_TRUE(r.EncryptBlock(hex(c.plain).constData(), out));
        // The arrays carry no terminating zero, so the length of 16 has to be given.
        EXPECT_EQ(QByteArray(out, 16).toHex(), QByteArray(c.cipher));
        ASSERT_TRUE(r.DecryptBlock(out, back));
        EXPECT_EQ(QByteArray(back, 16), hex(c.plain));
    }
}

TEST(CRijndael, KeyIsCStringZeroFilledAndCutToKeyLength) {
    const QByteArray block = patternBytes(32);
    // A five-byte password is the key "abcde" followed by eleven zero bytes.
    CRijndael shortKey;
    // The 16 is the length of the key to make, not that of the text, which may be shorter or
    // longer.
    ASSERT_TRUE(shortKey.MakeKey("abcde", nullptr, 16, 16));
    CRijndael padded;
    // Sixteen key bytes and one more zero as terminator. Read as a C string it ends after the e,
    // so it has to give the same key as the short text.
    const char explicitKey[17] = {'a', 'b', 'c', 'd', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(padded.MakeKey(explicitKey, nullptr, 16, 16));
    QTemporaryDir dir;
    QFile f(dir.filePath("in"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(block);
    f.close();
    QByteArray viaOpenssl;
    // The hex key is abcde and eleven zero bytes written out. Without -nopad openssl would add a
    // block of padding, and its 48 bytes could not equal the 32 of the class.
    ASSERT_EQ(vlmtest::runCommand(
                  QStringLiteral("openssl enc -aes-128-ecb -nopad -K 61626364650000000000000000000000 -in '%1'")
                      .arg(dir.filePath("in")),
                  &viaOpenssl),
              0);
    EXPECT_EQ(encryptRun(shortKey, block, CRijndael::ECB).toHex(), viaOpenssl.toHex());
    EXPECT_EQ(encryptRun(padded, block, CRijndael::ECB).toHex(), viaOpenssl.toHex());

    // Passwords that agree in their first 16 bytes make the same key.
    CRijndael a, b;
    // The two texts part only after the f, their sixteenth character.
    ASSERT_TRUE(a.MakeKey("0123456789abcdefXYZ", nullptr, 16, 16));
    ASSERT_TRUE(b.MakeKey("0123456789abcdef-something-else", nullptr, 16, 16));
    EXPECT_EQ(encryptRun(a, block, CRijndael::ECB), encryptRun(b, block, CRijndael::ECB));
}

TEST(CRijndael, RefusesMisuseAndStaysUsable) {
    CRijndael r;
    char buf[48] = {};
    // No key has been made yet, so both the single block and the longer runs must refuse.
    EXPECT_FALSE(r.EncryptBlock(buf, buf));
    EXPECT_FALSE(r.Encrypt(buf, buf, 16, CRijndael::ECB));
    EXPECT_STREQ(r.LastError(), CRijndael::sm_szErrorMsg1);
    EXPECT_FALSE(r.Decrypt(buf, buf, 16, CRijndael::CBC));

    EXPECT_FALSE(r.MakeKey(nullptr, nullptr, 16, 16));
    // A key of 20 bytes is none of the AES lengths 16, 24 and 32.
    EXPECT_FALSE(r.MakeKey("key", nullptr, 20, 16));
    EXPECT_FALSE(r.MakeKey("key", nullptr, 16, 8));
    // Blocks of 24 and 32 bytes are not AES and are refused.
    EXPECT_FALSE(r.MakeKey("key", nullptr, 16, 24));
    EXPECT_FALSE(r.MakeKey("key", nullptr, 32, 32));
    // None of the refused calls may leave the object marked as having a key.
    EXPECT_FALSE(r.IsKeyInitialized());

    ASSERT_TRUE(r.MakeKey("key", nullptr, 24, 16));
    EXPECT_EQ(r.GetRounds(), 12);
    // Lengths must be whole blocks and not zero. 24 is there because it is a multiple of 8 but not
    // of 16. All three fit into buf, so only the length can be the ground for refusal.
    for (size_t n : {size_t(0), size_t(24), size_t(15)}) {
        EXPECT_FALSE(r.Encrypt(buf, buf, n, CRijndael::ECB)) << n;
        EXPECT_STREQ(r.LastError(), CRijndael::sm_szErrorMsg2);
        EXPECT_FALSE(r.Decrypt(buf, buf, n, CRijndael::CFB)) << n;
    }
    // The key made above survives the refused runs.
    EXPECT_TRUE(r.Encrypt(buf, buf, 32, CRijndael::ECB));
}

TEST(CRijndael, ModesMatchOpensslAndChainCarriesOver) {
    const QByteArray plain = patternBytes(64);
    const QByteArray iv = hex("000102030405060708090a0b0c0d0e0f");
    QTemporaryDir dir;
    QFile f(dir.filePath("plain"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(plain);
    f.close();
    // Key "velmora-key-0123" as hex.
    const char* key = "velmora-key-0123";
    const QString keyHex = QString::fromLatin1(QByteArray(key).toHex());
    struct Mode {
        int mode;
        const char* name;
    };
    for (const Mode m : {Mode{CRijndael::ECB, "aes-128-ecb"}, Mode{CRijndael::CBC, "aes-128-cbc"},
                         Mode{CRijndael::CFB, "aes-128-cfb"}}) {
        SCOPED_TRACE(m.name);
        QByteArray expected;
        // ECB has no chaining, so openssl gets no -iv. MakeKey below is still given iv in all
        // three modes, and in ECB it must make no difference.
        const QString ivArg =
            m.mode == CRijndael::ECB ? QString() : QStringLiteral(" -iv ") + QString::fromLatin1(iv.toHex());
        ASSERT_EQ(vlmtest::runCommand(QStringLiteral("openssl enc -%1 -nopad -K %2%3 -in '%4'")
                                          .arg(QLatin1String(m.name), keyHex, ivArg, dir.filePath("plain")),
                                      &expected),
                  0);
        CRijndael whole;
        ASSERT_TRUE(whole.MakeKey(key, iv.constData(), 16, 16));
        EXPECT_EQ(encryptRun(whole, plain, m.mode).toHex(), expected.toHex());

        // The same run fed in pieces, in place.
        CRijndael pieces;
        ASSERT_TRUE(pieces.MakeKey(key, iv.constData(), 16, 16));
        QByteArray buf = plain;
        // Cut as 16 and 48 bytes, the result equals the whole run only if the object keeps its
        // chain between calls. If the second call began again at iv, CBC and CFB would differ from
        // the seventeenth byte on.
        ASSERT_TRUE(pieces.Encrypt(buf.constData(), buf.data(), 16, m.mode));
        ASSERT_TRUE(pieces.Encrypt(buf.constData() + 16, buf.data() + 16, 48, m.mode));
        EXPECT_EQ(buf.toHex(), expected.toHex());

        // Deciphering in pieces after a new MakeKey (which resets the chain).
        ASSERT_TRUE(pieces.MakeKey(key, iv.constData(), 16, 16));
        // Cut differently from the enciphering, at 32 bytes. Working in place, each cipher block
        // has to be kept before the plain text overwrites it, as the next block needs it in CBC
        // and CFB.
        ASSERT_TRUE(pieces.Decrypt(buf.constData(), buf.data(), 32, m.mode));
        ASSERT_TRUE(pieces.Decrypt(buf.constData() + 32, buf.data() + 32, 32, m.mode));
        EXPECT_EQ(buf, plain);
        // No MakeKey comes before this run, so the chain is not reset to iv. That is why only the
        // success of the run and its size are checked, not the bytes.
        EXPECT_EQ(decryptRun(whole, expected, m.mode).size(), 64);
    }
}

// InitCRijndael forgets the key material but keeps the flag: every run is
// then refused rather than run without a key.
TEST(CRijndael, RunsAfterInitCRijndaelAreRefused) {
    // Two whole blocks, so the length gives no reason to refuse.
    char buf[32] = {};
    for (int mode : {int(CRijndael::ECB), int(CRijndael::CBC), int(CRijndael::CFB)}) {
        SCOPED_TRACE(mode);
        CRijndael r;
        ASSERT_TRUE(r.MakeKey("key", nullptr, 16, 16));
        r.InitCRijndael();
        // The flag alone therefore does not tell whether a run will succeed.
        EXPECT_TRUE(r.IsKeyInitialized());
        EXPECT_FALSE(r.EncryptBlock(buf, buf));
        EXPECT_FALSE(r.DecryptBlock(buf, buf));
        EXPECT_FALSE(r.Encrypt(buf, buf, sizeof buf, mode));
        EXPECT_FALSE(r.Decrypt(buf, buf, sizeof buf, mode));
        // A new key makes it usable again.
        ASSERT_TRUE(r.MakeKey("key", nullptr, 16, 16));
        EXPECT_TRUE(r.Encrypt(buf, buf, sizeof buf, mode));
    }
}
