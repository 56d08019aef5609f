// libcrypto opened on first use: what the loader answers for the system's
// library, a library that is missing and one that lacks libcrypto's
// functions. (The codecs' and ciphers' tests run through its forwarders.)
#include <LibcryptoLoader.h>

#include <gtest/gtest.h>

TEST(LibcryptoLoader, OpensTheSystemsLibraryAndSaysWhyAnotherWillNotDo) {
    struct Case {
        const char* library;
        const char* says;  // "" for a library that serves
    };
    const Case cases[] = {
        {vlm::libcrypto::kLibraryName, ""},
        {"libvlm-no-such-library.so.3", "libvlm-no-such-library.so.3 could not be opened: "},
        // Found, but none of libcrypto's functions in it.
        {"libz.so.1", "libz.so.1 lacks EVP_BytesToKey, EVP_CIPHER_CTX_free, EVP_CIPHER_CTX_new"},
    };
    for (const Case& c : cases) {
        const QString said = vlm::libcrypto::tryLibrary(c.library);
        if (*c.says)
            EXPECT_TRUE(said.startsWith(QString::fromLatin1(c.says))) << c.library << ": " << said.toStdString();
        else
            EXPECT_EQ(said, QString()) << c.library;
    }
    EXPECT_EQ(vlm::libcrypto::load(), QString());
    EXPECT_TRUE(vlm::libcrypto::isLoaded());
}
