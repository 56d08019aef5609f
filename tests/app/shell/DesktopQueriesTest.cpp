// The shell's queries of the desktop and of local sizes, in a home of their
// own with fixture desktop entries.
#include "shell/FMGlobalFunction.h"

#include <ChildProcess.h>
#include <QtPrinters.h>
#include <ScopedEnv.h>
#include <TestHome.h>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace {

using vlmtest::ScopedEnv;

// Fixture for the tests that read desktop entries, association lists, bookmarks and the recently
// used list. Members are built in the order they are declared, so m_system has to stay above the
// variables whose values are made from its path.
class DesktopQueriesTest : public ::testing::Test {
protected:
    // The search variables already point into m_system when this runs; here the folders they name
    // come into being. The mkpath of share/applications also makes share, which the link to the
    // MIME database needs as its parent.
    void SetUp() override {
        ASSERT_TRUE(m_system.isValid());
        QDir().mkpath(m_system.filePath(QStringLiteral("share/applications")));
        QDir().mkpath(m_system.filePath(QStringLiteral("xdg")));
        // The machine's MIME database stays in reach (content types).
        if (QFileInfo(QStringLiteral("/usr/share/mime")).isDir()) {
            ASSERT_TRUE(
                QFile::link(QStringLiteral("/usr/share/mime"), m_system.filePath(QStringLiteral("share/mime"))));
        }
    }

    // The user's own applications folder, as against systemApps(), which lies in the single folder
    // named by XDG_DATA_DIRS. Tests put entries in both to show that both are searched.
    QString apps() const { return m_home.dataHome() + QStringLiteral("/applications"); }
    QString systemApps() const { return m_system.filePath(QStringLiteral("share/applications")); }

    // Writes a minimal desktop entry, with id serving as file name and as Name. The three values
    // are filled in by one arg() call, so a marker such as %1 inside exec would not be replaced
    // again. ASSERT_TRUE needs a void function and leaves only this helper, not the calling test.
    void entry(const QString& folder, const QString& id, const QString& exec, const QString& types) {
        ASSERT_TRUE(vlmtest::writeFile(folder + QLatin1Char('/') + id,
                                       QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n"
                                                      "MimeType=%3\n")
                                           .arg(id, exec, types)
                                           .toUtf8()));
    }

    vlmtest::TestHome m_home;
    QTemporaryDir m_system;
    // No desktop of the machine's own: only the fixtures count.
    ScopedEnv m_dataDirs{"XDG_DATA_DIRS", QFile::encodeName(m_system.filePath(QStringLiteral("share")))};
    ScopedEnv m_configDirs{"XDG_CONFIG_DIRS", QFile::encodeName(m_system.filePath(QStringLiteral("xdg")))};
    // An empty value keeps association lists that belong to a particular desktop, which take their
    // file name from this variable, out of the lookup.
    ScopedEnv m_desktop{"XDG_CURRENT_DESKTOP", QByteArray()};
    QTemporaryDir m_files;
};

TEST_F(DesktopQueriesTest, ApplicationsOfATypeAgreeWithTheDesktopTools) {
    // Each entry has one part to play. Writer is known only through the user's added associations,
    // Viewer is the default and in the cache, Hidden is in the cache but removed by the user, and
    // Extra declares no type yet is added by the user.
    entry(apps(), QStringLiteral("org.vlm.Writer.desktop"), QStringLiteral("writer %F"), QStringLiteral("text/plain;"));
    entry(systemApps(), QStringLiteral("org.vlm.Viewer.desktop"), QStringLiteral("viewer %U"),
          QStringLiteral("text/plain;image/png;"));
    entry(systemApps(), QStringLiteral("org.vlm.Hidden.desktop"), QStringLiteral("hidden"),
          QStringLiteral("text/plain;"));
    entry(systemApps(), QStringLiteral("org.vlm.Extra.desktop"), QStringLiteral("extra"), QString());
    // The cache also names org.vlm.Gone.desktop, for which no entry is written, so that an
    // identifier without a file has to be dropped from the answer.
    ASSERT_TRUE(vlmtest::writeFile(systemApps() + QStringLiteral("/mimeinfo.cache"),
                                   "[MIME Cache]\ntext/plain=org.vlm.Viewer.desktop;org.vlm.Hidden.desktop;"
                                   "org.vlm.Gone.desktop;\nimage/png=org.vlm.Viewer.desktop;\n"));
    // For text/plain the expected list follows from this: Extra and Writer in the order added,
    // then Viewer from the cache, while Hidden is struck out and Gone has no entry. The default is
    // Viewer although it is not among the added ones.
    ASSERT_TRUE(vlmtest::writeFile(m_home.configHome() + QStringLiteral("/mimeapps.list"),
                                   "# the user's choices\n[Default Applications]\ntext/plain=org.vlm.Viewer.desktop\n"
                                   "[Added Associations]\ntext/plain=org.vlm.Extra.desktop;org.vlm.Writer.desktop;\n"
                                   "[Removed Associations]\ntext/plain=org.vlm.Hidden.desktop;\n"));

    const QString note = m_files.filePath(QStringLiteral("note.txt"));
    ASSERT_TRUE(vlmtest::writeFile(note, "plain words\n"));
    EXPECT_EQ(FMGlobalFunction::getFileUTI(note), QStringLiteral("text/plain"));
    // A missing file gives a null type, not a guess from its .txt ending.
    EXPECT_TRUE(FMGlobalFunction::getFileUTI(m_files.filePath(QStringLiteral("missing.txt"))).isNull());

    // The three types cover three cases: text/plain has a default in the user's list, image/png is
    // known only from the cache, and the last has no application at all.
    for (const char* type : {"text/plain", "image/png", "application/x-vlm-none"}) {
        SCOPED_TRACE(type);
        QByteArray tool;
        ASSERT_EQ(vlmtest::runCommand(QStringLiteral("xdg-mime query default %1").arg(QLatin1String(type)), &tool), 0);
        const QString expected = QString::fromUtf8(tool).trimmed();
        const QString answer = FMGlobalFunction::getFileDefaultOpenWith(QString::fromLatin1(type));
        EXPECT_EQ(answer, expected.isEmpty() ? QString() : expected);
        // QString compares a null string equal to an empty one, so the comparison above cannot
        // tell them apart. This check demands a null answer exactly when the tool printed nothing.
        EXPECT_EQ(answer.isNull(), expected.isEmpty());
    }
    // Agreement with the tool would also hold if both found nothing, so the answer for text/plain
    // is pinned to the fixture's own entry.
    EXPECT_EQ(FMGlobalFunction::getFileDefaultOpenWith(QStringLiteral("text/plain")),
              QStringLiteral("org.vlm.Viewer.desktop"));
    // Something that is no type never reaches the tool as an option.
    for (const char* bad : {"--help", "text/plain --version", "", "text"})
        EXPECT_TRUE(FMGlobalFunction::getFileDefaultOpenWith(QString::fromLatin1(bad)).isNull()) << bad;

    // Added associations first (the user's first), then the cache; removed
    // ones and entries that do not exist left out.
    EXPECT_EQ(FMGlobalFunction::getFileAssociatedWithApps(note),
              QStringList({"org.vlm.Extra.desktop", "org.vlm.Writer.desktop", "org.vlm.Viewer.desktop"}));
    EXPECT_TRUE(FMGlobalFunction::getFileAssociatedWithApps(m_files.filePath(QStringLiteral("none"))).isEmpty());
}

TEST_F(DesktopQueriesTest, ARunningApplicationIsFoundByItsEntrysProgram) {
    // A program of our own name, so that nothing else on the machine runs it.
    const QString program = m_files.filePath(QStringLiteral("vlm-test-sleeper"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner));
    // The path is quoted inside Exec and followed by an argument, so the program has to be parsed
    // out of the command line before it can be compared with a process. The entry needs no MIME
    // type to be found by its identifier.
    entry(apps(), QStringLiteral("org.vlm.Sleeper.desktop"), QStringLiteral("\"%1\" 60").arg(program), QString());

    EXPECT_FALSE(FMGlobalFunction::isRunningApp(QStringLiteral("org.vlm.Sleeper")));
    // -1 stands for no running process, whether the entry exists, as here, or is unknown, as with
    // org.vlm.Unknown below.
    EXPECT_EQ(FMGlobalFunction::getRunningAppPID(QStringLiteral("org.vlm.Sleeper")), -1);
    // posix_spawn returns once the program runs.
    vlmtest::ChildProcess sleeper;
    ASSERT_TRUE(sleeper.start(program, {QStringLiteral("60")}));
    // The identifier is accepted with or without its .desktop ending, but its letter case counts:
    // ORG.vlm.Sleeper names no entry file, so the running program is not found through it.
    for (const char* name : {"org.vlm.Sleeper", "org.vlm.Sleeper.desktop", "ORG.vlm.Sleeper"}) {
        SCOPED_TRACE(name);
        const bool exists = QString::fromLatin1(name) != QLatin1String("ORG.vlm.Sleeper");
        EXPECT_EQ(FMGlobalFunction::getRunningAppPID(QString::fromLatin1(name)),
                  exists ? qint64(sleeper.pid()) : qint64(-1));
        EXPECT_EQ(FMGlobalFunction::isRunningApp(QString::fromLatin1(name)), exists);
    }
    EXPECT_EQ(FMGlobalFunction::getRunningAppPID(QStringLiteral("org.vlm.Unknown")), -1);
    sleeper.kill();
    // The answer must follow the process at once: the same query that gave the child's pid a
    // moment ago gives -1 after the kill.
    EXPECT_EQ(FMGlobalFunction::getRunningAppPID(QStringLiteral("org.vlm.Sleeper")), -1);
}

TEST_F(DesktopQueriesTest, OpenFilesOfAProcess) {
    const QString held = m_files.filePath(QStringLiteral("Held File.txt"));
    const QString closed = m_files.filePath(QStringLiteral("closed.txt"));
    ASSERT_TRUE(vlmtest::writeFile(held, "x"));
    ASSERT_TRUE(vlmtest::writeFile(closed, "y"));
    // The child opens both, closes the second, says so and waits.
    vlmtest::ChildProcess child;
    // With -c the script's own arguments start at sys.argv[1], so held is opened as f and stays
    // open, while closed is opened as g and closed before the line is printed. Printing last means
    // that both steps are done once "ready" arrives.
    ASSERT_TRUE(child.start(QStandardPaths::findExecutable(QStringLiteral("python3")),
                            {QStringLiteral("-c"),
                             QStringLiteral("import sys,time\nf=open(sys.argv[1])\ng=open(sys.argv[2])\ng.close()\n"
                                            "print('ready',flush=True)\ntime.sleep(60)\n"),
                             held, closed}));
    // Its line, or its end.
    QDeadlineTimer deadline(20000);
    while (!child.output().contains('\n') && !deadline.hasExpired()) ASSERT_FALSE(child.waitForFinished(10));
    // The wait above ends on a full line or when 20 seconds have passed, so this check tells the
    // two apart.
    ASSERT_EQ(child.output().trimmed(), QByteArray("ready"));
    const qint64 pid = child.pid();
    EXPECT_TRUE(FMGlobalFunction::existInOpenFilesAndPorts(pid, held));
    // The upper-case path names no file on a case-sensitive file system, so it can match only by a
    // comparison of names that ignores case.
    EXPECT_TRUE(FMGlobalFunction::existInOpenFilesAndPorts(pid, held.toUpper()));
    EXPECT_FALSE(FMGlobalFunction::existInOpenFilesAndPorts(pid, closed));
    // An empty path must match nothing, although it is formally a part of every open file's name.
    EXPECT_FALSE(FMGlobalFunction::existInOpenFilesAndPorts(pid, QString()));
    child.kill();
    EXPECT_FALSE(FMGlobalFunction::existInOpenFilesAndPorts(pid, held));
    // -1 is what getRunningAppPID gives for an application that does not run, so it can be passed
    // on here and simply yields false.
    EXPECT_FALSE(FMGlobalFunction::existInOpenFilesAndPorts(-1, held));
}

TEST_F(DesktopQueriesTest, FavouritesEditTheBookmarksFileKeepingOtherLines) {
    const QString bookmarks = m_home.configHome() + QStringLiteral("/gtk-3.0/bookmarks");
    // The other lines mix labels, remote addresses and a blank line, so that any reformatting
    // shows up in the byte-for-byte comparisons. The closing newline lets an appended bookmark
    // begin on a line of its own.
    const QByteArray others = "file:///srv/Projects Projects\nsftp://host.example/home/ann\n\nsmb://nas/share Music\n";
    ASSERT_TRUE(vlmtest::writeFile(bookmarks, others));
    const QString folder = m_files.filePath(QStringLiteral("Velmora Sync"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QUrl url = QUrl::fromLocalFile(folder);
    // The encoded form turns the space in the folder's name into %20. In this file a plain space
    // separates the address from its label, so an unencoded name would be cut at "Velmora".
    const QByteArray line = url.toEncoded();

    EXPECT_TRUE(FMGlobalFunction::appendFinderFavoriteItemWithURL(url));
    // Appending does not look for an existing bookmark: the second call succeeds as well and
    // leaves two equal lines, which the deletion below then has to remove together.
    EXPECT_TRUE(FMGlobalFunction::appendFinderFavoriteItemWithURL(url));
    EXPECT_EQ(vlmtest::readFile(bookmarks), others + line + "\n" + line + "\n");
    EXPECT_FALSE(FMGlobalFunction::appendFinderFavoriteItemWithURL(QUrl(QStringLiteral("https://example.com/"))));

    // Every bookmark of it goes, matched without regard to letter case.
    EXPECT_TRUE(FMGlobalFunction::deleteFinderFavoriteItemWithURL(QUrl::fromLocalFile(folder.toUpper())));
    EXPECT_EQ(vlmtest::readFile(bookmarks), others);
    // With no bookmark of the folder left, deletion reports false and leaves the file as it was.
    EXPECT_FALSE(FMGlobalFunction::deleteFinderFavoriteItemWithURL(url));
    EXPECT_EQ(vlmtest::readFile(bookmarks), others);

    // No file yet: made with its folder.
    QFile::remove(bookmarks);
    EXPECT_TRUE(FMGlobalFunction::appendFinderFavoriteItemWithURL(url));
    EXPECT_EQ(vlmtest::readFile(bookmarks), line + "\n");
}

TEST_F(DesktopQueriesTest, LastOpenedComesFromTheRecentlyUsedList) {
    const QString report = m_files.filePath(QStringLiteral("Report 1.odt"));
    const QString other = m_files.filePath(QStringLiteral("other.txt"));
    ASSERT_TRUE(vlmtest::writeFile(report, "r"));
    ASSERT_TRUE(vlmtest::writeFile(other, "o"));
    // The list names files by encoded address, so "Report 1.odt" is stored as Report%201.odt and
    // the query has to bring path and address to the same form.
    const QByteArray href = QUrl::fromLocalFile(report).toEncoded();
    ASSERT_TRUE(vlmtest::writeFile(m_home.dataHome() + QStringLiteral("/recently-used.xbel"),
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\">\n"
                                   "  <bookmark href=\"" +
                                       href +
                                       "\" added=\"2026-01-01T10:00:00Z\" modified=\"2026-01-02T10:00:00Z\" "
                                       "visited=\"2026-03-04T05:06:07.5Z\"/>\n"
                                       "  <bookmark href=\"" +
                                       QUrl::fromLocalFile(other).toEncoded() +
                                       "\" added=\"2026-01-01T10:00:00Z\"/>\n"
                                       "</xbel>\n"));
    // The answer is the visited time, not the added or modified one, and keeps its fraction:
    // 05:06:07.5Z becomes 500 milliseconds past the second, in UTC.
    EXPECT_EQ(FMGlobalFunction::getFileDateLastOpened(report),
              QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 500), Qt::UTC));
    // This file is in the list with an added time only. Having been added does not count as
    // opened, so the date is null, as it is for a file that is not listed.
    EXPECT_TRUE(FMGlobalFunction::getFileDateLastOpened(other).isNull());
    EXPECT_TRUE(FMGlobalFunction::getFileDateLastOpened(m_files.filePath(QStringLiteral("x"))).isNull());
}

TEST_F(DesktopQueriesTest, FolderIconNeedsAFolder) {
    const QString file = m_files.filePath(QStringLiteral("plain"));
    ASSERT_TRUE(vlmtest::writeFile(file, "p"));
    // The first argument is the item to be given an icon. A plain file is refused here and a path
    // that does not exist in the next call.
    EXPECT_FALSE(FMGlobalFunction::changeFolderIcon(file, file));
    EXPECT_FALSE(FMGlobalFunction::changeFolderIcon(m_files.filePath(QStringLiteral("none")), file));
}

// The interpreter itself (a version manager's shim would run a script under
// another name).
QString realPython() {
    QByteArray out;
    vlmtest::runCommand(QStringLiteral("python3 -c 'import sys; print(sys.executable)'"), &out);
    return QString::fromUtf8(out).trimmed();
}

// Starts a child and waits until it has said "ready".
bool startReady(vlmtest::ChildProcess& child, const QString& program, const QStringList& arguments) {
    if (!child.start(program, arguments)) return false;
    // At most 4000 rounds of 5 ms, about 20 seconds, and fewer if the child ends early. The output
    // is looked at once more after the loop, so it alone decides the result.
    for (int i = 0; i < 4000 && child.running() && !child.output().contains("ready"); ++i) QThread::msleep(5);
    return child.output().contains("ready");
}

// An application is found by whatever name its processes go by: the
// program of TryExec or of Exec after "env", a script's own name (the
// kernel's command name, cut to 15 bytes), and what a launcher started.
TEST_F(DesktopQueriesTest, AnApplicationIsFoundByTheNamesItsProcessesGoBy) {
    const QString python = realPython();
    ASSERT_FALSE(python.isEmpty());
    // Names of this run's own (the kernel keeps the first 15 bytes of the script's).
    const QString script = m_files.filePath(QStringLiteral("%1-vlm-long-script-editor").arg(::getpid()));
    // The kernel starts the interpreter for a script but takes the process's command name from the
    // script. With pid 12345 the name 12345-vlm-long-script-editor is cut to "12345-vlm-long-", so
    // a comparison with the full name would fail.
    ASSERT_TRUE(vlmtest::writeFile(
        script,
        QStringLiteral("#!%1\nimport time\nprint('ready', flush=True)\ntime.sleep(60)\n").arg(python).toUtf8()));
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner));
    // A launcher of another name that starts the script and waits for it.
    const QString launcher = m_files.filePath(QStringLiteral("%1-vlm-launcher").arg(::getpid()));
    // The script runs in the background and the shell waits for it, so both processes exist at the
    // same time, the script as the launcher's child.
    ASSERT_TRUE(vlmtest::writeFile(launcher, QStringLiteral("#!/bin/sh\n\"%1\" &\nwait\n").arg(script).toUtf8()));
    ASSERT_TRUE(QFile::setPermissions(launcher, QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner));

    entry(apps(), QStringLiteral("org.vlm.Script.desktop"), QStringLiteral("\"%1\" %f").arg(script), QString());
    // To reach the program, the assignments after env must be skipped, including one whose quoted
    // value holds a space. Splitting at every space would take a piece of FOO's value for the
    // program.
    entry(apps(), QStringLiteral("org.vlm.Env.desktop"), QStringLiteral("env LANG=C FOO=\"a b\" \"%1\" %f").arg(script),
          QString());
    // Written out by hand because entry() has no TryExec. Exec names a program that does not
    // exist, so only TryExec can lead to the script.
    ASSERT_TRUE(vlmtest::writeFile(apps() + QStringLiteral("/org.vlm.Try.desktop"),
                                   QStringLiteral("[Desktop Entry]\nType=Application\nName=T\nTryExec=%1\n"
                                                  "Exec=vlm-not-there %f\n")
                                       .arg(script)
                                       .toUtf8()));
    entry(apps(), QStringLiteral("org.vlm.Launcher.desktop"), QStringLiteral("\"%1\"").arg(launcher), QString());

    for (const char* id : {"org.vlm.Script", "org.vlm.Env", "org.vlm.Try", "org.vlm.Launcher"})
        EXPECT_FALSE(FMGlobalFunction::isRunningApp(QString::fromLatin1(id))) << id;

    vlmtest::ChildProcess direct;
    ASSERT_TRUE(startReady(direct, script, {}));
    for (const char* id : {"org.vlm.Script", "org.vlm.Env", "org.vlm.Try"}) {
        SCOPED_TRACE(id);
        // Three entries lead to one process, and each must list it exactly once even though it
        // could match by more than one of its names.
        EXPECT_EQ(FMGlobalFunction::getRunningAppPIDs(QString::fromLatin1(id)), QList<qint64>({direct.pid()}));
        EXPECT_EQ(FMGlobalFunction::getRunningAppPID(QString::fromLatin1(id)), direct.pid());
    }
    // The script running by itself is no sign of the launcher, since the launcher's entry names
    // another program. Only a script started by the launcher counts for it, as shown next.
    EXPECT_FALSE(FMGlobalFunction::isRunningApp(QStringLiteral("org.vlm.Launcher")));
    direct.kill();

    vlmtest::ChildProcess launched;
    ASSERT_TRUE(startReady(launched, launcher, {}));
    const QList<qint64> pids = FMGlobalFunction::getRunningAppPIDs(QStringLiteral("org.vlm.Launcher"));
    ASSERT_EQ(pids.size(), 2);  // the launcher, and the script under its own name
    EXPECT_EQ(pids.first(), launched.pid());
    // The script inside the launched pair is also found through its own entry, which must not list
    // the launcher.
    EXPECT_EQ(FMGlobalFunction::getRunningAppPIDs(QStringLiteral("org.vlm.Script")), QList<qint64>({pids.last()}));
    ::kill(pid_t(pids.last()), SIGKILL);
    // The script has been ended by its own pid just before, because it is the launcher's child and
    // not the process this object started.
    launched.kill();
}

// A process holds a file it has open or mapped, named by its real path; a
// longer name that merely begins with it is another file; a process that has
// gone holds nothing.
TEST_F(DesktopQueriesTest, AProcessHoldsWhatItHasOpenOrMapped) {
    const QString doc = m_files.filePath(QStringLiteral("a.doc"));
    const QString docx = m_files.filePath(QStringLiteral("a.docx"));
    const QString mapped = m_files.filePath(QStringLiteral("mapped.bin"));
    const QString link = m_files.filePath(QStringLiteral("link to a.docx"));
    ASSERT_TRUE(vlmtest::writeFile(doc, "d"));
    ASSERT_TRUE(vlmtest::writeFile(docx, "x"));
    // The file must not be empty: a length of 0 asks Python to map the whole file, and an empty
    // file cannot be mapped.
    ASSERT_TRUE(vlmtest::writeFile(mapped, QByteArray(8192, 'm')));
    ASSERT_TRUE(QFile::link(docx, link));
    vlmtest::ChildProcess child;
    ASSERT_TRUE(startReady(child, realPython(),
                           {QStringLiteral("-c"),
                            QStringLiteral("import mmap,sys,time\nf=open(sys.argv[1])\ng=open(sys.argv[2],'rb')\n"
                                           "m=mmap.mmap(g.fileno(),0,access=mmap.ACCESS_READ)\ng.close()\n"
                                           "print('ready',flush=True)\ntime.sleep(60)\n"),
                            docx, mapped}));
    const qint64 pid = child.pid();
    EXPECT_TRUE(FMGlobalFunction::existInOpenFilesAndPorts(pid, docx));
    // The process opened a.docx, not the link, so the link has to be resolved to its target before
    // the names are compared.
    EXPECT_TRUE(FMGlobalFunction::existInOpenFilesAndPorts(pid, link));
    EXPECT_TRUE(FMGlobalFunction::existInOpenFilesAndPorts(pid, mapped));
    // a.doc is the beginning of a.docx, which is open, so a search for the path as a mere part of
    // the open file's name would wrongly answer true.
    EXPECT_FALSE(FMGlobalFunction::existInOpenFilesAndPorts(pid, doc));
    child.kill();
    EXPECT_FALSE(FMGlobalFunction::existInOpenFilesAndPorts(pid, docx));
}

// The default application is asked once per type until the association
// files change.
TEST_F(DesktopQueriesTest, DefaultApplicationsAreKeptUntilTheAssociationsChange) {
    // A stand-in of the tool first in PATH that counts its runs.
    QByteArray real;
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("command -v xdg-mime"), &real), 0);
    const QString bin = m_files.filePath(QStringLiteral("bin"));
    const QString count = m_files.filePath(QStringLiteral("runs"));
    // Each run adds one line to the count file and then hands over to the real tool with the same
    // arguments, so the answers stay genuine. The bin folder is not made beforehand; writeFile is
    // relied on to create it.
    ASSERT_TRUE(vlmtest::writeFile(bin + QStringLiteral("/xdg-mime"),
                                   QStringLiteral("#!/bin/sh\necho run >> '%1'\nexec '%2' \"$@\"\n")
                                       .arg(count, QString::fromUtf8(real.trimmed()))
                                       .toUtf8()));
    ASSERT_TRUE(QFile::setPermissions(bin + QStringLiteral("/xdg-mime"),
                                      QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner));
    const ScopedEnv path("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
    const auto runs = [&] { return vlmtest::readFile(count).count('\n'); };

    // Programs that exist: the tool passes over a default whose program is missing.
    entry(apps(), QStringLiteral("org.vlm.First.desktop"), QStringLiteral("cat %f"), QStringLiteral("text/x-vlm;"));
    entry(apps(), QStringLiteral("org.vlm.Second.desktop"), QStringLiteral("sed %f"), QStringLiteral("text/x-vlm;"));
    const QString list = m_home.configHome() + QStringLiteral("/mimeapps.list");
    ASSERT_TRUE(vlmtest::writeFile(list, "[Default Applications]\ntext/x-vlm=org.vlm.First.desktop\n"));
    EXPECT_EQ(FMGlobalFunction::getFileDefaultOpenWith(QStringLiteral("text/x-vlm")),
              QStringLiteral("org.vlm.First.desktop"));
    EXPECT_EQ(FMGlobalFunction::getFileDefaultOpenWith(QStringLiteral("text/x-vlm")),
              QStringLiteral("org.vlm.First.desktop"));
    // Two equal queries, one run: the second answer came from the kept one.
    EXPECT_EQ(runs(), 1);

    ASSERT_TRUE(vlmtest::writeFile(list, "[Default Applications]\ntext/x-vlm=org.vlm.Second.desktop\n"));
    EXPECT_EQ(FMGlobalFunction::getFileDefaultOpenWith(QStringLiteral("text/x-vlm")),
              QStringLiteral("org.vlm.Second.desktop"));
    EXPECT_EQ(runs(), 2);
    // A cache of the applications folder that appears counts too.
    ASSERT_TRUE(vlmtest::writeFile(apps() + QStringLiteral("/mimeinfo.cache"), "[MIME Cache]\n"));
    EXPECT_EQ(FMGlobalFunction::getFileDefaultOpenWith(QStringLiteral("text/x-vlm")),
              QStringLiteral("org.vlm.Second.desktop"));
    // The answer is the same as before the cache appeared, so only the run count shows that the
    // tool was asked again.
    EXPECT_EQ(runs(), 3);
    EXPECT_TRUE(FMGlobalFunction::getFileDefaultOpenWith(QStringLiteral("text/x-vlm-none")).isNull());
    EXPECT_TRUE(FMGlobalFunction::getFileDefaultOpenWith(QStringLiteral("text/x-vlm-none")).isNull());
    // Having no default is kept as well: the two queries for text/x-vlm-none add a single run,
    // from 3 to 4.
    EXPECT_EQ(runs(), 4);
}

// ---- Sizes and copy detection ----

quint64 sumOfFindSizes(const QString& folder) {
    // Each file's size once per inode, as find reports them.
    QByteArray out;
    // Each line holds inode and size. Hard links to one file give equal lines, which sort -u
    // merges, while different files of equal size keep different inodes. Only regular files are
    // listed, so symbolic links add nothing.
    EXPECT_EQ(vlmtest::runCommand(QStringLiteral("find '%1' -type f -printf '%i %s\\n' | sort -u").arg(folder), &out),
              0);
    quint64 sum = 0;
    for (const QByteArray& line : out.split('\n'))
        if (!line.isEmpty()) sum += line.split(' ').value(1).toULongLong();
    return sum;
}

// Builds a tree in which every wrong way of adding up gives a different total: a hard link to
// a.jpg, a link to a 70000-byte file outside, and a link to the parent folder, which leads back
// into the tree itself if followed.
class FolderSizeTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_tree = m_files.filePath(QStringLiteral("Album"));
        ASSERT_TRUE(vlmtest::writeFile(m_tree + QStringLiteral("/a.jpg"), QByteArray(10000, 'a')));
        ASSERT_TRUE(vlmtest::writeFile(m_tree + QStringLiteral("/one byte"), "1"));
        ASSERT_TRUE(vlmtest::writeFile(m_tree + QStringLiteral("/empty"), ""));
        ASSERT_TRUE(vlmtest::writeFile(m_tree + QStringLiteral("/deep/er/b.raw"), QByteArray(5001, 'b')));
        ASSERT_TRUE(QDir().mkpath(m_tree + QStringLiteral("/hollow")));
        const QString outside = m_files.filePath(QStringLiteral("outside.bin"));
        ASSERT_TRUE(vlmtest::writeFile(outside, QByteArray(70000, 'o')));
        // A second name for the same inode, made in the folder that writing b.raw has just
        // created. Its 10000 bytes must not be added again.
        ASSERT_EQ(::link(QFile::encodeName(m_tree + QStringLiteral("/a.jpg")).constData(),
                         QFile::encodeName(m_tree + QStringLiteral("/deep/a-again.jpg")).constData()),
                  0);
        ASSERT_TRUE(QFile::link(outside, m_tree + QStringLiteral("/link.bin")));
        ASSERT_TRUE(QFile::link(m_files.path(), m_tree + QStringLiteral("/up")));
    }

    QTemporaryDir m_files;
    QString m_tree;
};

TEST_F(FolderSizeTest, TheSumOfTheFilesBytesEachFileOnceLinksNotFollowed) {
    // The sum is 15001. Counting the hard link twice would give 25001, and following link.bin on
    // top of that 95001.
    const quint64 expected = 10000 + 1 + 5001;
    EXPECT_EQ(sumOfFindSizes(m_tree), expected);
    EXPECT_EQ(FMGlobalFunction::folderSizeAtPath(m_tree), expected);
    EXPECT_EQ(FMGlobalFunction::folderSizeAtPath(m_tree + QStringLiteral("/deep/er/b.raw")), 5001u);
    // A link is not followed even when it is the path asked for, so the answer is 0 and not the
    // target's 70000.
    EXPECT_EQ(FMGlobalFunction::folderSizeAtPath(m_tree + QStringLiteral("/link.bin")), 0u);
    EXPECT_EQ(FMGlobalFunction::folderSizeAtPath(m_tree + QStringLiteral("/hollow")), 0u);
    EXPECT_EQ(FMGlobalFunction::folderSizeAtPath(m_tree + QStringLiteral("/missing")), 0u);
    EXPECT_EQ(FMGlobalFunction::folderSizeAtPath(QString()), 0u);

    // A copy on another file system has the same size (allocated blocks differ).
    if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable()) GTEST_SKIP() << "no /dev/shm";
    QTemporaryDir shm(QStringLiteral("/dev/shm/vlm-size-XXXXXX"));
    ASSERT_TRUE(shm.isValid());
    const QString copy = shm.filePath(QStringLiteral("Album"));
    // cp -a keeps hard links and symbolic links as they are. A copy that split the hard link into
    // two files would measure 25001 instead of 15001.
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("cp -a '%1' '%2'").arg(m_tree, copy)), 0);
    EXPECT_EQ(FMGlobalFunction::folderSizeAtPath(copy), expected);
    EXPECT_EQ(sumOfFindSizes(copy), expected);
}

TEST_F(FolderSizeTest, AnItemIsCopyingWhileItsSizeDiffersFromTheClipboardsOrGrows) {
    QList<QUrl> clipboard;
    // The reader holds a reference to the local list, so assigning to clipboard changes what the
    // next check sees. It has to be taken out again before the list goes out of scope.
    FMGlobalFunction::setPasteboardFileURLsReader([&] { return clipboard; });
    FMGlobalFunction::setCopyCheckIntervalForTesting(300);

    // A folder on the clipboard decides by its size against the part of the
    // path that names it.
    const QString target = m_files.filePath(QStringLiteral("Copies/Album"));
    // Only the parent Copies is made first; cp then creates Album itself from the contents of the
    // source, links included.
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("mkdir -p '%1' && cp -a '%2/.' '%3'")
                                      .arg(m_files.filePath(QStringLiteral("Copies")), m_tree, target)),
              0);
    const QString inside = target + QStringLiteral("/deep/er/b.raw");
    // outside.bin names no part of the path, so the check has to go on to the second address.
    // Album does: both trees measure 15001, hence not copying. Without b.raw the copy measures
    // 10001, which differs, hence copying, even though the path asked about is only the deep
    // folder within it.
    clipboard = {QUrl::fromLocalFile(m_files.filePath(QStringLiteral("outside.bin"))), QUrl::fromLocalFile(m_tree)};
    EXPECT_FALSE(FMGlobalFunction::checkPathIsCopying(target + QStringLiteral("/deep")));
    ASSERT_TRUE(QFile::remove(inside));
    EXPECT_TRUE(FMGlobalFunction::checkPathIsCopying(target + QStringLiteral("/deep")));

    // A file of the same name (any case) decides by whether it grows.
    const QString growing = m_files.filePath(QStringLiteral("Copies/OUTSIDE.bin"));
    ASSERT_TRUE(vlmtest::writeFile(growing, "start"));
    clipboard = {QUrl::fromLocalFile(m_tree), QUrl::fromLocalFile(m_files.filePath(QStringLiteral("outside.bin")))};
    // The item holds 5 bytes and the clipboard's file 70000, yet the answer is false: for a file
    // the sizes are not compared, only growth between two looks counts.
    EXPECT_FALSE(FMGlobalFunction::checkPathIsCopying(growing));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        QFile f(growing);
        if (!f.open(QIODevice::Append)) return;
        while (!stop) {
            f.write(QByteArray(4096, 'g'));
            // QFile buffers what is written, so without the flush the file's size on disk would
            // lag behind and the growth might go unseen.
            f.flush();
            QThread::msleep(20);
        }
    });
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that has not been
    // joined, which ends the whole program.
    EXPECT_TRUE(FMGlobalFunction::checkPathIsCopying(growing));
    stop = true;
    // Only after the join is it certain that no further write comes, which the next check needs to
    // see a steady size.
    writer.join();
    EXPECT_FALSE(FMGlobalFunction::checkPathIsCopying(growing));

    // Nothing of its kind and name on the clipboard: not copying.
    clipboard = {QUrl::fromLocalFile(m_tree)};
    // The file's path has no part called Album, so the folder on the clipboard does not concern
    // it.
    EXPECT_FALSE(FMGlobalFunction::checkPathIsCopying(growing));
    clipboard.clear();
    EXPECT_FALSE(FMGlobalFunction::checkPathIsCopying(target));
    // Both settings outlive the test, so the reader is removed and the interval set back for
    // whatever runs next in this process.
    FMGlobalFunction::setPasteboardFileURLsReader(nullptr);
    FMGlobalFunction::setCopyCheckIntervalForTesting(2000);
}

}  // namespace
