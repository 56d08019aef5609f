// Kept files written whole or not at all: a disk that fills while the new
// contents are written, a read-only file or folder, and reads that fail now
// rather than find damage.
#include <GtkBookmarks.h>
#include <PropertyList.h>
#include <StoreFaults.h>
#include <TestHome.h>
#include <WholeFile.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the write in a child process whose files cannot grow past `limit`
// bytes (SIGXFSZ ignored, so a write past it fails with EFBIG as on a full
// disk); the child's answer: 0 for success, else an error number.
int inChildWithFileLimit(rlim_t limit, const std::function<int()>& write) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(125);
        ::_exit(write() & 0x7f);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
}

QByteArray lines(int count, const char* prefix) {
    QByteArray all;
    for (int i = 0; i < count; ++i) all += QByteArray(prefix) + QByteArray::number(i) + '\n';
    return all;
}

}  // namespace

// Every writer of a kept file, on a disk that fills: each answers failure,
// and the old file stays byte for byte with nothing left beside it.
TEST(WholeFile, ADiskThatFillsLeavesTheOldFileWholeAndTheWriteFails) {
    vlmtest::TestHome home;
    const QString folder = home.path() + "/kept";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString bookmarks = vlm::bookmarks::file();
    const struct {
        const char* name;
        QString path;
        std::function<int()> write;
        bool errnoAnswer;  // the writer answers the error number itself
    } writers[] = {
        {"replace", folder + "/list", [&] { return vlm::wholefile::replace(folder + "/list", lines(400, "new ")); },
         true},
        {"property list", folder + "/Options.plist",
         [&] {
             QVariantMap big;
             for (int i = 0; i < 200; ++i) big.insert(QString("key %1").arg(i), QString(40, QChar('v')));
             int error = 0;
             return vlm::plist::writeFile(folder + "/Options.plist", big, vlm::plist::Format::Xml, 0600, &error)
                        ? 0
                        : (error ? error : 1);
         },
         true},
        {"bookmarks", bookmarks,
         [&] { return vlm::bookmarks::append(QUrl::fromLocalFile(folder + QString(3000, QChar('d')))) ? 0 : 1; },
         false},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        const QByteArray old = lines(100, "file:///old/bookmark%20");
        ASSERT_TRUE(vlmtest::writeFile(w.path, old));
        const QStringList before = entries(QFileInfo(w.path).path());
        const int answer = inChildWithFileLimit(rlim_t(old.size()), w.write);
        if (w.errnoAnswer)
            EXPECT_EQ(answer, EFBIG);
        else
            EXPECT_NE(answer, 0);
        EXPECT_EQ(vlmtest::readFile(w.path), old);
        EXPECT_EQ(entries(QFileInfo(w.path).path()), before);
        // With room, the same write goes through.
        EXPECT_EQ(w.write(), 0);
        EXPECT_NE(vlmtest::readFile(w.path), old);
    }
}

// A read-only file and a read-only folder refuse the write; the file stays.
// The mode of a file replaced is kept, a link's target replaced.
TEST(WholeFile, ReadOnlyIsRefusedAndTheFilesModeAndLinkAreKept) {
    vlmtest::TestHome home;
    const QString folder = home.path() + "/kept";
    const QString file = folder + "/list";
    ASSERT_TRUE(vlmtest::writeFile(file, "old\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0440), 0);
    {
        vlmtest::ReadOnlyFolder readOnly(home.path() + "/elsewhere-" + QString::number(::getpid()));
        // The thread passes over permissions no more (also as root).
        EXPECT_EQ(vlm::wholefile::replace(file, "new\n"), EACCES);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    {
        vlmtest::ReadOnlyFolder readOnly(folder);
        if (!readOnly.holds()) GTEST_SKIP() << "this thread can still write in a read-only folder";
        EXPECT_EQ(vlm::wholefile::replace(file, "new\n"), EACCES);
    }
    EXPECT_EQ(vlmtest::readFile(file), "old\n");
    EXPECT_EQ(entries(folder), QStringList{"list"});

    ASSERT_EQ(vlm::wholefile::replace(file, "new\n"), 0);
    EXPECT_EQ(modeOf(file), 0640u);
    ASSERT_TRUE(QFile::link(file, folder + "/link"));
    ASSERT_EQ(vlm::wholefile::replace(folder + "/link", "through\n"), 0);
    EXPECT_TRUE(QFileInfo(folder + "/link").isSymLink());
    EXPECT_EQ(vlmtest::readFile(file), "through\n");
    ASSERT_EQ(vlm::wholefile::replace(folder + "/own", "x", 0600), 0);
    EXPECT_EQ(modeOf(folder + "/own"), 0600u);
}

// A file that cannot be read now answers its error, never bytes to judge:
// /proc/self/mem fails its first read with EIO, as a failing disk does.
TEST(WholeFile, AReadErrorIsToldFromAMissingFileAndFromDamage) {
    vlmtest::TestHome home;
    const QString failing = home.path() + "/failing.plist";
    ASSERT_TRUE(QFile::link("/proc/self/mem", failing));
    QByteArray bytes = "left";
    EXPECT_EQ(vlm::wholefile::read(failing, &bytes), EIO);
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_EQ(vlm::wholefile::read(home.path() + "/missing", &bytes), ENOENT);

    int error = -1;
    EXPECT_FALSE(vlm::plist::readFile(failing, &error).isValid());
    EXPECT_EQ(error, EIO);
    EXPECT_FALSE(vlm::plist::readFile(home.path() + "/missing", &error).isValid());
    EXPECT_EQ(error, ENOENT);
    ASSERT_TRUE(vlmtest::writeFile(home.path() + "/damaged.plist", "<plist><dict><key>"));
    EXPECT_FALSE(vlm::plist::readFile(home.path() + "/damaged.plist", &error).isValid());
    EXPECT_EQ(error, 0);
}

// A write through links replaces the file at the end of the chain, however
// long, and keeps every link; a chain that ends nowhere or comes back to
// itself is refused with nothing made and no link written over.
TEST(WholeFile, AChainOfLinksIsFollowedToItsFile) {
    vlmtest::TestHome home;
    const QString folder = home.path() + "/kept";
    const QString file = folder + "/real/list";
    ASSERT_TRUE(vlmtest::writeFile(file, "old\n"));
    ASSERT_TRUE(QDir().mkpath(folder + "/links"));
    const auto link = [&](const QString& target, const QString& name) {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(folder + name).constData()) == 0;
    };
    const struct {
        const char* what;
        std::function<bool()> make;  // the links, the path written being folder + "/links/a"
        int answer;
    } cases[] = {
        {"two links", [&] { return link(file, "/links/b") && link(folder + "/links/b", "/links/a"); }, 0},
        {"three links, relative",
         [&] { return link("../real/list", "/links/c") && link("c", "/links/b") && link("./b", "/links/a"); }, 0},
        {"a chain that ends nowhere",
         [&] { return link(folder + "/real/missing", "/links/b") && link("b", "/links/a"); }, ENOENT},
        {"one link to nowhere", [&] { return link("../real/missing", "/links/a"); }, ENOENT},
        {"a loop", [&] { return link("a", "/links/b") && link("b", "/links/a"); }, ELOOP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir(folder + "/links").removeRecursively());
        ASSERT_TRUE(QDir().mkpath(folder + "/links"));
        ASSERT_TRUE(vlmtest::writeFile(file, "old\n"));
        ASSERT_TRUE(c.make());
        const QStringList links = entries(folder + "/links");
        EXPECT_EQ(vlm::wholefile::replace(folder + "/links/a", "new\n"), c.answer);
        EXPECT_EQ(vlmtest::readFile(file), c.answer == 0 ? "new\n" : "old\n");
        EXPECT_EQ(entries(folder + "/links"), links);
        for (const QString& name : links)
            EXPECT_TRUE(QFileInfo(folder + "/links/" + name).isSymLink()) << qPrintable(name);
        EXPECT_EQ(entries(folder + "/real"), QStringList{"list"});
    }
}
