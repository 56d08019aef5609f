#include <SingleInstance.h>
#include <TestHome.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Runs the event loop until the condition holds or the time is up.
struct Waiter {
    bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(2);
        }
        return done();
    }
};
}  // namespace

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "test_platform";
            static char* argv[] = {name, nullptr};
            m_app = std::make_unique<QCoreApplication>(argc, argv);
        }
        ASSERT_TRUE(m_runtime.isValid());
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }
    void TearDown() override {
        if (m_savedRuntime.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
    }

    // Runs the event loop until the files arrive (or the time is up).
    QStringList waitForFiles(QStringList& received, int timeoutMs = 5000) {
        Waiter waiter;
        waiter.waitUntil([&] { return !received.isEmpty(); }, timeoutMs);
        return received;
    }

    std::unique_ptr<QCoreApplication> m_app;
    QTemporaryDir m_runtime;
    QByteArray m_savedRuntime;
};

// Sends the files from a child process (the hand-over blocks until the first
// instance has read them, which needs this process's event loop). With
// dropToUid the child first becomes that user.
pid_t handOverFromChild(const QString& path, const QStringList& files, uid_t dropToUid = 0, int timeoutMs = 3000) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (dropToUid != 0 && (::setgid(dropToUid) != 0 || ::setuid(dropToUid) != 0)) ::_exit(3);
        ::_exit(vlm::SingleInstance::handOver(path, files, timeoutMs) ? 0 : 1);
    }
    return pid;
}

int exitCodeOf(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The folder is this user's, 0700, below XDG_RUNTIME_DIR, or below the temp
// folder where that is unset; a folder that is a link is refused.
TEST_F(SingleInstanceTest, TheSocketFolderIsPrivate) {
    const QString folder = vlm::SingleInstance::socketFolder();
    EXPECT_EQ(folder, m_runtime.path() + "/Velmora");
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_EQ(vlm::SingleInstance::socketFolder(), folder);
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    QDir(folder).removeRecursively();
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder));
    EXPECT_TRUE(vlm::SingleInstance::socketFolder().isNull());
    QFile::remove(folder);

    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(vlm::SingleInstance::socketFolder(), QDir::tempPath() + QStringLiteral("/velmora-%1").arg(::geteuid()));
}

// The first start listens; a later one hands its files over and is done; a
// socket left by a crash (nobody answers) is replaced.
TEST_F(SingleInstanceTest, ALaterStartHandsItsFilesToTheFirst) {
    // A socket file nobody listens on, as a crashed first instance leaves it.
    const QString path = vlm::SingleInstance::socketPath("app.socket");
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, QFile::encodeName(path).constData());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(QFileInfo::exists(path));

    QStringList received;
    vlm::SingleInstance first;
    ASSERT_EQ(first.start("app.socket", {}, [&](const QStringList& files) { received = files; }),
              vlm::SingleInstance::Start::First);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    const QStringList files{"/tmp/a file.vlmshortcut", QString::fromUtf8("/tmp/\xc3\xa9t\xc3\xa9\nline")};
    const pid_t child = handOverFromChild(path, files);
    EXPECT_EQ(waitForFiles(received), files);
    EXPECT_EQ(exitCodeOf(child), 0);
}

// A peer of another user is refused before anything it sends is read. The
// socket is opened to everyone for this test only, to reach the check behind
// the folder's mode.
TEST_F(SingleInstanceTest, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    QStringList received;
    vlm::SingleInstance first;
    ASSERT_EQ(first.start("app.socket", {}, [&](const QStringList& files) { received = files; }),
              vlm::SingleInstance::Start::First);
    const QString path = first.listeningPath();
    ::chmod(QFile::encodeName(m_runtime.path()).constData(), 0755);
    ::chmod(QFile::encodeName(QFileInfo(path).path()).constData(), 0755);
    ::chmod(QFile::encodeName(path).constData(), 0777);

    const pid_t stranger = handOverFromChild(path, {"/tmp/from-nobody"}, nobody->pw_uid);
    Waiter waiter;
    int code = -1;
    waiter.waitUntil(
        [&] {
            int status = 0;
            if (::waitpid(stranger, &status, WNOHANG) != stranger) return false;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        },
        5000);
    EXPECT_NE(code, 3) << "the child could not become nobody";
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.isEmpty()) << received.join(",").toStdString();

    // Our own user is still heard.
    const pid_t friendly = handOverFromChild(path, {"/tmp/from-us"});
    EXPECT_EQ(waitForFiles(received), QStringList{"/tmp/from-us"});
    EXPECT_EQ(exitCodeOf(friendly), 0);
}

namespace {

// Opens a connection to the path without sending anything; -1 when the
// listener's backlog is full.
int idleConnection(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, QFile::encodeName(path).constData());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

double cpuSeconds() {
    rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// 1,024 connections that send nothing: the first instance keeps at most its
// cap, a later start is still served while they hold, and those that send
// nothing are closed once their time is up.
TEST_F(SingleInstanceTest, IdleConnectionsKeepNobodyWaiting) {
    rlimit limit = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 2048) GTEST_SKIP() << "too few descriptors allowed";

    QStringList received;
    vlm::SingleInstance first;
    ASSERT_EQ(first.start("app.socket", {}, [&](const QStringList& files) { received = files; }),
              vlm::SingleInstance::Start::First);
    const QString path = first.listeningPath();
    // The crowd's connections are closed as idle only after twenty minutes,
    // and the later start waits as long: served in time for the test runner,
    // it was served past the crowd, not after it had gone.
    constexpr int kLongMs = 20 * 60 * 1000;
    first.setIdleConnectionMs(kLongMs);
    std::vector<int> idle;
    Waiter waiter;
    for (int i = 0; i < 1024; ++i) {
        int fd = idleConnection(path);
        // A full backlog: let the first instance take what waits.
        for (int tries = 0; fd < 0 && tries < 100; ++tries) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            fd = idleConnection(path);
        }
        ASSERT_GE(fd, 0) << "connection " << i;
        idle.push_back(fd);
    }
    waiter.waitUntil([] { return false; }, 200);
    EXPECT_LE(first.openConnections(), vlm::SingleInstance::kMaxConnections);

    const pid_t child = handOverFromChild(path, {"/tmp/after-the-crowd"}, 0, kLongMs);
    // A child turned away ends the wait too, with its failure.
    int status = 0;
    bool ended = false;
    const auto childEnded = [&] {
        if (!ended && ::waitpid(child, &status, WNOHANG) == child) ended = true;
        return ended;
    };
    waiter.waitUntil([&] { return !received.isEmpty() || childEnded(); }, kLongMs);
    if (!ended) ::waitpid(child, &status, 0);
    EXPECT_EQ(received, QStringList{"/tmp/after-the-crowd"});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const int fd : idle) ::close(fd);

    // Those that send nothing are closed once their time is up: each of
    // these sees the first instance's end of its connection.
    first.setIdleConnectionMs(100);
    std::vector<int> silent;
    for (int i = 0; i < 8; ++i) {
        int fd = idleConnection(path);
        // What is left of the crowd may still fill the backlog.
        for (int tries = 0; fd < 0 && tries < 100; ++tries) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            fd = idleConnection(path);
        }
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
    }
    const auto closedByTheFirst = [](int fd) {
        char byte = 0;
        return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    };
    EXPECT_TRUE(waiter.waitUntil([&] { return std::all_of(silent.begin(), silent.end(), closedByTheFirst); }, kLongMs));
    for (const int fd : silent) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

// With no descriptor left for a waiting connection, the first instance
// pauses instead of trying again at once (its CPU stays near 0), and takes
// the connection once descriptors are free again.
TEST_F(SingleInstanceTest, NoDescriptorLeftPausesTheListener) {
    vlm::SingleInstance first;
    ASSERT_EQ(first.start("app.socket", {}, [](const QStringList&) {}), vlm::SingleInstance::Start::First);
    const int waiting = idleConnection(first.listeningPath());
    ASSERT_GE(waiting, 0);
    // Every descriptor in use: the limit at the highest open one, the gaps filled.
    rlimit limit = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    int highest = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System))
        highest = std::max(highest, entry.toInt());
    limit.rlim_cur = rlim_t(highest + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<int> fillers;
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) fillers.push_back(fd);

    const double before = cpuSeconds();
    Waiter waiter;
    waiter.waitUntil([] { return false; }, 1000);
    const double used = cpuSeconds() - before;
    for (const int fd : fillers) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_LT(used, 0.3);
    EXPECT_TRUE(waiter.waitUntil([&] { return first.openConnections() == 1; }, 2000));
    ::close(waiting);
}
