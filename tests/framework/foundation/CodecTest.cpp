// Digests, Base64 and password ciphers against md5sum, sha1sum, base64 and
// openssl on the same bytes.
#include "Base64.h"
#include "NSData+Encryption.h"
#include "NSString+Encryption.h"

#include <TestHome.h>

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Fixture for the tests that compare the library with command line tools. Inputs go into files so
// that both sides read exactly the same bytes, and each test gets its own directory.
class CodecTest : public ::testing::Test {
protected:
    // The cipher test reuses names such as p0 and c0 for each cipher, so a second write must
    // replace the old content.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(vlmtest::writeFile(path, bytes));
        return path;
    }
    // A non-zero exit is recorded together with the command, but the output is still returned, so
    // the caller's comparison also runs and shows what the tool gave.
    QByteArray run(const QString& command) {
        QByteArray out;
        EXPECT_EQ(vlmtest::runCommand(command, &out), 0) << command.toStdString();
        return out;
    }
    // First word of a tool's output ("<hex>  -" of md5sum, "...= <hex>" of openssl).
    static QByteArray hexOf(const QByteArray& toolOutput, bool lastWord = false) {
        // trimmed() removes the line end that would otherwise cling to the last word. Splitting an
        // empty output still gives one empty word, so first() and last() have an element even
        // after a failed command.
        const QList<QByteArray> words = toolOutput.trimmed().split(' ');
        return lastWord ? words.last() : words.first();
    }
    QTemporaryDir m_dir;
};

// A fixed seed gives the same bytes on each run, so a failure can be repeated. bounded(256) yields
// 0 to 255, which covers every byte value.
QByteArray randomBytes(int n, quint32 seed) {
    QRandomGenerator gen(seed);
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i) b[i] = char(gen.bounded(256));
    return b;
}

const QList<QByteArray>& sampleInputs() {
    // Built once and shared, so the 1 MiB entry is not generated again for each loop step.
    // QByteArray("") is empty but not null; null input has its own checks. The entry that starts
    // with a zero byte would expose code that stops at a C string's end.
    static const QList<QByteArray> inputs = {QByteArray(""),       QByteArray("a"),
                                             QByteArray("abc"),    QByteArray(1, '\0') + QByteArray("\xff\x80 line\n"),
                                             randomBytes(1000, 7), randomBytes(1 << 20, 8)};
    return inputs;
}

}  // namespace

TEST_F(CodecTest, DigestsMatchOutsideTools) {
    for (int i = 0; i < sampleInputs().size(); ++i) {
        const QByteArray& in = sampleInputs()[i];
        SCOPED_TRACE(in.size());
        const QString path = write(QStringLiteral("in%1").arg(i), in);
        EXPECT_EQ(md5Digest(in).toHex(), hexOf(run(QStringLiteral("md5sum '%1'").arg(path))));
        EXPECT_EQ(sha1Digest(in).toHex(), hexOf(run(QStringLiteral("sha1sum '%1'").arg(path))));
        // The pointer and length forms must honour the given length instead of looking for a
        // terminating zero.
        EXPECT_EQ(md5DigestWithBytes(in.constData(), in.size()), md5Digest(in));
        EXPECT_EQ(sha1DigestWithBytes(in.constData(), in.size()), sha1Digest(in));
        // The key's UTF-8 bytes are the HMAC key.
        EXPECT_EQ(sha1HMacWithKey(in, QStringLiteral("s3cr\u00e9t")).toHex(),
                  hexOf(run(QStringLiteral("openssl dgst -sha1 -hmac 's3cr\u00e9t' '%1'").arg(path)), true));
    }
    // Null input gives a null digest, whereas the empty sample above gets the real digest of zero
    // bytes, as md5sum prints for an empty file.
    EXPECT_TRUE(md5Digest(QByteArray()).isNull());
    EXPECT_TRUE(sha1HMacWithKey(QByteArray(), QStringLiteral("k")).isNull());
}

TEST_F(CodecTest, Base64EncodersMatchBase64Tool) {
    for (int i = 0; i < sampleInputs().size(); ++i) {
        const QByteArray& in = sampleInputs()[i];
        SCOPED_TRACE(in.size());
        // -w0 turns off line wrapping, so the tool's output is one unbroken line that can be
        // compared without trimming.
        const QByteArray expected = run(QStringLiteral("base64 -w0 '%1'").arg(write(QStringLiteral("b%1").arg(i), in)));
        EXPECT_EQ(encodeBase64(in), expected);
        EXPECT_EQ(stringWithEncodeBase64(in), QString::fromLatin1(expected));
        EXPECT_EQ(Base64::encode(in), QString::fromLatin1(expected));
        EXPECT_EQ(decodeBase64(expected), in);
        EXPECT_EQ(Base64::decode(QString::fromLatin1(expected)), in);
    }
    // Padding by the number of bytes in the last group.
    EXPECT_EQ(Base64::encode("abc", 3), QStringLiteral("YWJj"));
    // The sample sizes 0, 1, 3, 9, 1000 and 1048576 leave zero or one byte after the last full
    // group of three, so the ending with a single "=" is exercised here.
    EXPECT_EQ(Base64::encode("ab", 2), QStringLiteral("YWI="));
    EXPECT_EQ(Base64::encode("a", 1), QStringLiteral("YQ=="));
    // A null pointer gives a null string, while a valid pointer with length 0 gives an empty one
    // that is not null.
    EXPECT_TRUE(Base64::encode(nullptr, 0).isNull());
    EXPECT_FALSE(Base64::encode("", 0).isNull());
}

TEST(Base64Decode, StrictDecoderRefusesWhatIsNotBase64) {
    struct Case {
        QByteArray text;
        QByteArray expected;
    };
    const Case cases[] = {
        {"YWJj", "abc"},
        {"YWI=", "ab"},
        {"YQ==\r\n", "a"},                   // trailing line end of a reply
        {"<P>RETURN_STATUS=0</P>\r\n", ""},  // a plain reply
        {"YWJ", ""},                         // not a multiple of 4
        {"YW=j", ""},                        // "=" inside
        {"Y===", ""},                        // too much padding
        {"YW Jj", ""},                       // space inside
        {"YWJj\x80\x80\x80\x80", ""},        // outside ASCII
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QByteArray out = decodeBase64(c.text);
        // Refused text comes back empty but not null, the same as empty input. A caller can
        // therefore tell only null input apart by isNull().
        EXPECT_FALSE(out.isNull());
        EXPECT_EQ(out, c.expected);
    }
    EXPECT_TRUE(decodeBase64(QByteArray()).isNull());
    // The string form: ASCII only.
    EXPECT_EQ(decodeBase64(QStringLiteral("YWJj")), QByteArray("abc"));
    // The string form reports a character outside ASCII as null, unlike the byte form, which
    // answers bytes outside ASCII with an empty array.
    EXPECT_TRUE(decodeBase64(QStringLiteral("YWJj\u00e9")).isNull());
    EXPECT_TRUE(decodeBase64(QString()).isNull());
}

TEST(Base64Decode, TableDecoderIsLenient) {
    struct Case {
        const char* text;
        qsizetype length;
        QByteArray expected;
        bool null;
    };
    // Worked example for "Y*Jj": the values 24, 0, 9 and 35 are the bits 011000 000000 001001
    // 100011, which regroup into the bytes 60 02 63.
    const Case cases[] = {
        {"YWJj", 4, "abc", false},
        {"YWI=", 4, "ab", false},
        {"YQ==", 4, "a", false},
        {"YWJjZA", 6, QByteArray(), true},  // length not a multiple of 4
        {nullptr, 0, QByteArray(), true},
        {"", 0, "", false},
        {"Y*Jj", 4, QByteArray::fromHex("600263"), false},  // "*" counts as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        const QByteArray out = Base64::decode(c.text, c.length);
        // QByteArray treats null and empty as equal, so the comparison of contents below could not
        // tell a refused text from an empty result.
        EXPECT_EQ(out.isNull(), c.null);
        EXPECT_EQ(out, c.expected);
    }
    const unsigned char* table = Base64::decodingTable();
    EXPECT_EQ(table[int('A')], 0);
    EXPECT_EQ(table[int('/')], 63);
    // 64 lies above the digit values 0 to 63 and so cannot be confused with one.
    EXPECT_EQ(table[0], 64);
    // "=" shares the value 0 with "A", so the table alone cannot tell padding from data.
    EXPECT_EQ(table[int('=')], 0);
}

// With -nosalt, key and IV depend on the password alone. The output is then the same on each run
// and can be compared byte for byte.
TEST_F(CodecTest, PasswordCiphersMatchOpensslEncBothWays) {
    struct Cipher {
        const char* tool;
        QByteArray (*encrypt)(const QByteArray&, const QString&);
        QByteArray (*decrypt)(const QByteArray&, const QString&);
    };
    // The tool text is placed after a "-" in the command, so it may carry further options. OpenSSL
    // 3 keeps Blowfish in the legacy provider, and naming that one stops the default provider from
    // loading by itself, so both are named.
    const Cipher ciphers[] = {
        {"aes-128-cbc", encryptAES128WithPassword, decryptAES128WithPassword},
        {"aes-256-cbc", encryptAES256WithPassword, decryptAES256WithPassword},
        {"bf-cbc -provider legacy -provider default", encryptBlowfishWithPassword, decryptBlowfishWithPassword},
    };
    // The sizes probe the padding, which always adds at least one byte. Sixteen bytes fill whole
    // blocks and so gain another: 32 bytes with AES, 24 with Blowfish. Empty input becomes one
    // block of padding.
    const QList<QByteArray> inputs = {QByteArray(""), QByteArray("x"), QByteArray(16, 'q'), randomBytes(1000, 3),
                                      randomBytes(5000, 4)};
    // The space checks that the password is taken whole, the non-ASCII letter that both sides
    // encode it alike.
    const QString password = QStringLiteral("pa ss\u00fcword");
    for (const Cipher& c : ciphers) {
        for (int i = 0; i < inputs.size(); ++i) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(c.tool)).arg(inputs[i].size()).toStdString());
            const QString plainPath = write(QStringLiteral("p%1").arg(i), inputs[i]);
            const QString tool = QStringLiteral("openssl enc -%1 -md md5 -nosalt -pass 'pass:%2' 2>/dev/null")
                                     .arg(QLatin1String(c.tool), password);
            // arg() binds to the literal before the "+", so only the path's own placeholder is
            // filled and the password inside the tool text is not scanned again.
            const QByteArray expected = run(tool + QStringLiteral(" -in '%1'").arg(plainPath));
            const QByteArray ours = c.encrypt(inputs[i], password);
            EXPECT_EQ(ours.toHex(), expected.toHex());
            // Their cipher text read by us, ours read by them.
            EXPECT_EQ(c.decrypt(expected, password), inputs[i]);
            const QString ourPath = write(QStringLiteral("c%1").arg(i), ours);
            EXPECT_EQ(run(tool + QStringLiteral(" -d -in '%1'").arg(ourPath)), inputs[i]);
        }
    }
}

TEST(PasswordCipher, FailuresGiveNil) {
    const QByteArray sealed = encryptAES128WithPassword(QByteArray("some secret text"), QStringLiteral("right"));
    // The text is exactly 16 bytes, so padding adds a full block. Cutting the result to 20 bytes
    // below then leaves one block and a fragment of 4.
    ASSERT_EQ(sealed.size(), 32);
    // Cut cipher text, an empty one and a null password cannot be read.
    EXPECT_TRUE(decryptAES128WithPassword(sealed.left(20), QStringLiteral("right")).isNull());
    // Even an empty plain text encrypts to one block, so no password can produce an empty cipher
    // text.
    EXPECT_TRUE(decryptAES128WithPassword(QByteArray(""), QStringLiteral("right")).isNull());
    EXPECT_TRUE(encryptAES256WithPassword(QByteArray("x"), QString()).isNull());
    EXPECT_TRUE(encryptBlowfishWithPassword(QByteArray(), QStringLiteral("p")).isNull());
    // A wrong password does not give the text back (bad padding gives nil).
    EXPECT_NE(decryptAES128WithPassword(sealed, QStringLiteral("wrong")), QByteArray("some secret text"));
}

// Each group of n bytes is reversed in place, and a shorter last group is reversed within itself:
// ten bytes with n = 4 become 3 2 1 0, 7 6 5 4, 9 8. A group size of 0 leaves the bytes as they
// are.
TEST(ReverseBytes, GroupsAreReversed) {
    QByteArray ten;
    for (char i = 0; i < 10; ++i) ten.append(i);
    struct Case {
        QByteArray in;
        qsizetype n;
        QByteArray expected;
    };
    const Case cases[] = {
        {ten, 4, QByteArray::fromHex("03020100070605040908")},
        {ten, 10, QByteArray::fromHex("09080706050403020100")},
        {ten, 3, QByteArray::fromHex("02010005040308070609")},
        {ten, 1, ten},
        {ten, 0, ten},
        {QByteArray("a"), 4, QByteArray("a")},
    };
    for (const Case& c : cases) EXPECT_EQ(reverse(c.in, c.n).toHex(), c.expected.toHex()) << c.n;
    EXPECT_TRUE(reverse(QByteArray(), 2).isNull());
}
