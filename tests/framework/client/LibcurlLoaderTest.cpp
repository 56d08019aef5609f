// libcurl opened on first use: what the loader answers for the system's
// library, a library that is missing and one that lacks libcurl's functions.
#include <LibcurlLoader.h>

#include <gtest/gtest.h>

TEST(LibcurlLoader, OpensTheSystemsLibraryAndSaysWhyAnotherWillNotDo) {
    struct Case {
        const char* library;
        const char* says;  // "" for a library that serves
    };
    const Case cases[] = {
        {vlm::libcurl::kLibraryName, ""},
        {"libvlm-no-such-library.so.4", "libvlm-no-such-library.so.4 could not be opened: "},
        // Found, but none of libcurl's functions in it.
        {"libz.so.1", "libz.so.1 lacks curl_global_init, curl_global_cleanup, curl_version_info, curl_easy_init"},
    };
    for (const Case& c : cases) {
        const QString said = vlm::libcurl::tryLibrary(c.library);
        if (*c.says)
            EXPECT_TRUE(said.startsWith(QString::fromLatin1(c.says))) << c.library << ": " << said.toStdString();
        else
            EXPECT_EQ(said, QString()) << c.library;
    }
    EXPECT_EQ(vlm::libcurl::load(), QString());
    EXPECT_TRUE(vlm::libcurl::isLoaded());
}
