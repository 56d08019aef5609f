/*
 * Adds, finds and removes the desktop entries that start a given program, and checks how a
 * program's path is written into an Exec value and read back. The tests that use entries construct
 * a TestHome before they ask for the entry directory, then place hand-written entries there or let
 * addEntry make one. Entries are told apart by the program their Exec value leads to, not by their
 * file names. The last test works on strings alone.
 */
#include <Autostart.h>
#include <TestHome.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

namespace {

// Makes the parent folders first, since QFile::open creates none. A failed ASSERT here returns
// from the helper only, so the calling test runs on.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// Writes the text as given, so a test can have entries that addEntry would not make: extra
// arguments, a Hidden key or broken quoting.
void writeEntry(const QString& file, const QByteArray& text) {
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

TEST(Autostart, EntryPassesTheValidatorAndRunsTheProgram) {
    vlmtest::TestHome home;
    // A path that needs quoting and escaping in an Exec line.
    const QString app = home.path() + "/My Apps/100% \"real\" $dir/Velmora File Manager";
    touch(app);
    ASSERT_TRUE(vlm::autostart::addEntry(app));
    const QStringList entries = QDir(vlm::autostart::directory()).entryList(QDir::Files);
    ASSERT_EQ(entries.size(), 1);
    const QString file = vlm::autostart::directory() + "/" + entries[0];
    EXPECT_TRUE(file.endsWith(".desktop"));
    QByteArray out;
    EXPECT_EQ(vlmtest::runCommand("desktop-file-validate '" + file + "' 2>&1", &out), 0) << out.constData();
    // Mere warnings leave the validator's exit status at 0, so its output, with stderr joined in,
    // must be empty too.
    EXPECT_TRUE(out.trimmed().isEmpty()) << out.constData();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_FALSE(text.contains("Hidden"));
    EXPECT_EQ(vlm::autostart::entriesFor(app), QStringList{file});
    EXPECT_TRUE(vlm::autostart::hasEntry(app));
}

TEST(Autostart, RemoveDropsEveryEntryOfTheProgramOnly) {
    vlmtest::TestHome home;
    const QString app = home.path() + "/bin/velmora";
    const QString other = home.path() + "/bin/other";
    touch(app);
    touch(other);
    ASSERT_TRUE(QFile::link(app, home.path() + "/bin/link-to-velmora"));
    const QString dir = vlm::autostart::directory();
    ASSERT_TRUE(vlm::autostart::addEntry(app));
    // Reaches the program through a symbolic link and passes an argument: both must still count as
    // this program.
    writeEntry(dir + "/old-name.desktop", "[Desktop Entry]\nType=Application\nName=x\nExec=" +
                                              (home.path() + "/bin/link-to-velmora --tray").toUtf8() + "\n");
    writeEntry(dir + "/quoted.desktop",
               "[Desktop Entry]\nType=Application\nName=x\nExec=\"" + app.toUtf8() + "\" %U\n");
    writeEntry(dir + "/other.desktop", "[Desktop Entry]\nType=Application\nName=x\nExec=" + other.toUtf8() + "\n");
    writeEntry(dir + "/broken.desktop", "[Desktop Entry]\nExec=\"unterminated\n");
    // The three are addEntry's own, old-name and quoted. The broken entry names no program, so the
    // removal below must leave it alone.
    EXPECT_EQ(vlm::autostart::entriesFor(app).size(), 3);
    EXPECT_TRUE(vlm::autostart::removeEntries(app));
    EXPECT_FALSE(vlm::autostart::hasEntry(app));
    QStringList left = QDir(dir).entryList(QDir::Files);
    left.sort();
    EXPECT_EQ(left, QStringList({"broken.desktop", "other.desktop"}));
    EXPECT_TRUE(vlm::autostart::hasEntry(other));
}

TEST(Autostart, DisabledEntriesDoNotCount) {
    vlmtest::TestHome home;
    const QString app = home.path() + "/bin/velmora";
    touch(app);
    writeEntry(vlm::autostart::directory() + "/a.desktop",
               "[Desktop Entry]\nType=Application\nName=x\nExec=" + app.toUtf8() + "\nHidden=true\n");
    // A hidden entry starts nothing, so hasEntry denies it, yet entriesFor still lists its file.
    EXPECT_FALSE(vlm::autostart::hasEntry(app));
    EXPECT_EQ(vlm::autostart::entriesFor(app).size(), 1);
}

TEST(Autostart, ExecValuesRoundTrip) {
    // Two layers of escaping: inside the quotes a backslash goes before a quote, dollar or
    // backslash, then each backslash is doubled for the desktop file's string value. So one
    // backslash in a path becomes two, then four. A percent sign is doubled without needing
    // quotes.
    const struct {
        const char* path;
        const char* exec;
    } rows[] = {
        {"/usr/bin/velmora", "/usr/bin/velmora"}, {"/opt/My App/run", "\"/opt/My App/run\""},
        {"/opt/a\"b", "\"/opt/a\\\\\"b\""},       {"/opt/a$b", "\"/opt/a\\\\$b\""},
        {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},     {"/opt/100%", "/opt/100%%"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(vlm::autostart::execValue(r.path), QString(r.exec)) << r.path;
        EXPECT_EQ(vlm::autostart::execProgram(vlm::autostart::execValue(r.path)), QString(r.path)) << r.path;
    }
    EXPECT_EQ(vlm::autostart::execProgram("/usr/bin/velmora --hidden %U"), "/usr/bin/velmora");
    // No program can be read from an empty value or an unclosed quote, and the answer is null
    // rather than a partial path.
    EXPECT_TRUE(vlm::autostart::execProgram("").isNull());
    EXPECT_TRUE(vlm::autostart::execProgram("\"/no/end").isNull());
}

}  // namespace
