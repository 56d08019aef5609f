/*
 * Checks where resources are looked up and how the XDG folders follow the environment. A
 * FixtureBundle takes over the resource root while it lives, and the root before it returns when
 * it is destroyed. The XDG test changes one variable at a time, so its steps depend on their
 * order.
 */
#include <Bundle.h>
#include <TestHome.h>
#include <XdgPaths.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

TEST(Bundle, FixtureBundleIsUsedAndRestored) {
    const QString before = vlm::Bundle::resourceRoot();
    {
        vlmtest::FixtureBundle bundle;
        EXPECT_EQ(vlm::Bundle::resourceRoot(), bundle.path());
        // The fixture starts without settings: the lookup gives null until setSettings has
        // supplied the file.
        EXPECT_TRUE(vlm::Bundle::pathForResource("setting", "plist").isNull());
        bundle.setSettings({{"Host1", "h"}});
        EXPECT_EQ(vlm::Bundle::pathForResource("setting", "plist"), bundle.path() + "/setting.plist");
        bundle.setStrings("common", {{"a", "b"}});
        // The caller names only the table; the lookup itself goes into the language folder.
        EXPECT_EQ(vlm::Bundle::pathForResource("common", "strings"),
                  bundle.path() + "/strings/en.lproj/common.strings");
    }
    EXPECT_EQ(vlm::Bundle::resourceRoot(), before);
}

TEST(Bundle, BuildTreeUsesSourceResources) {
    // No fixture is alive here, so this is the default root.
    EXPECT_TRUE(vlm::Bundle::resourceRoot().endsWith("/resources"));
    EXPECT_FALSE(vlm::Bundle::pathForResource("setting", "plist").isEmpty());
}

TEST(XdgPaths, FollowTheEnvironment) {
    vlmtest::TestHome home;
    EXPECT_EQ(vlm::xdg::home(), home.path());
    EXPECT_EQ(vlm::xdg::dataHome(), home.dataHome());
    EXPECT_EQ(vlm::xdg::documentsDir(), home.documents());
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(vlm::xdg::dataHome(), home.path() + "/.local/share");
    ::setenv("XDG_DATA_HOME", "relative/path", 1);  // relative values are ignored
    EXPECT_EQ(vlm::xdg::dataHome(), home.path() + "/.local/share");
    ::unsetenv("XDG_DOCUMENTS_DIR");
    vlmtest::FixtureBundle b;
    b.writeFile("unused", "");
    QDir().mkpath(home.configHome());
    QFile f(home.configHome() + "/user-dirs.dirs");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    // Closing flushes the buffered text to disk before documentsDir reads it. With the variable
    // unset, the folder comes from this file, its comment line skipped and $HOME expanded.
    f.close();
    EXPECT_EQ(vlm::xdg::documentsDir(), home.path() + "/Dokumente");
}
