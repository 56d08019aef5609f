// The entry point of every test binary. Before any test runs, HOME and the XDG
// folders point at a temporary folder for the whole process, so that nothing a
// test starts (the debug log's writer, say) can reach the real home. Fixtures
// that need their own folders nest vlmtest::TestHome inside this one. The
// process also gets a runtime folder of its own (0700): where it is unset (a
// root shell in CI) parallel tests would otherwise meet on the same sockets
// (the program's single-instance socket, say).
//
// A binary built with VLM_TEST_SHARE_GL_CONTEXTS (the web windows' tests)
// sets Qt::AA_ShareOpenGLContexts before any application object exists, as
// the program does.
//
// Console lines (Qt messages of any category) are held back while a test runs
// and shown only when it fails, so that a passing run prints nothing but the
// test results. With QT_LOGGING_RULES set, the lines go straight to the
// console as the rules select them.
#include <gtest/gtest.h>

#include <ManageDebugLog.h>

#include <QCoreApplication>
#include <QReadWriteLock>
#include <QString>
#include <QThreadPool>
#include <QtGlobal>

#include <dlfcn.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

class HeldConsole : public ::testing::EmptyTestEventListener {
public:
    static void install(::testing::TestEventListeners& listeners) {
        qInstallMessageHandler(&HeldConsole::handler);
        listeners.Append(new HeldConsole);
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        const std::string line = qFormatLogMessage(type, context, message).toStdString();
        std::lock_guard<std::mutex> lock(s_mutex);
        if (type == QtFatalMsg) {
            // The process ends after this: show what led to it.
            for (const std::string& held : s_lines) std::fprintf(stderr, "%s\n", held.c_str());
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
            s_lines.clear();
            return;
        }
        s_lines.push_back(line);
    }

    // Lines written between two tests go with the next one.
    void OnTestEnd(const ::testing::TestInfo& info) override {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (info.result()->Failed() && !s_lines.empty()) {
            std::fprintf(stderr, "---- console of %s.%s ----\n", info.test_suite_name(), info.name());
            for (const std::string& held : s_lines) std::fprintf(stderr, "%s\n", held.c_str());
            std::fprintf(stderr, "---- end of console ----\n");
            std::fflush(stderr);
        }
        s_lines.clear();
    }

    static inline std::mutex s_mutex;
    static inline std::vector<std::string> s_lines;
};

}  // namespace

#if defined(__SANITIZE_THREAD__)
// Under the thread sanitizer, Qt's painting gets no thread pool. QtGui splits
// a large fill into parts run on Qt's global pool and waits for them with a
// semaphore; each part's closure is made on the painting thread and freed on a
// pooled one, handed over inside Qt under its own mutex, a futex the sanitizer
// does not see, so every such hand-over reads as a race (none of their frames
// has a name to suppress: they are QtGui's internal functions). Given no
// pool, QtGui paints on the calling thread, as it does whenever the pool is
// gone. Every other caller (Qt's own, ours) gets the pool as before. This
// definition in the test binary comes before QtCore's in the dynamic linker's
// search, so QtGui's calls reach it.
QThreadPool* QThreadPool::globalInstance() {
    using Lookup = QThreadPool* (*)();
    static const Lookup qtCore = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "_ZN11QThreadPool14globalInstanceEv"));
    Dl_info caller{};
    if (::dladdr(__builtin_return_address(0), &caller) && caller.dli_fname &&
        std::strstr(caller.dli_fname, "libQt6Gui.so"))
        return nullptr;
    return qtCore ? qtCore() : nullptr;
}

// Qt keeps the waiting part of a contended QReadWriteLock (a mutex and its
// wait conditions) in a free list of its own, whose block it allocates on the
// first contention of the process and hands to the lock through an atomic
// exchange inside the library, which the sanitizer does not see. The first
// thread to lock that part's mutex then reads as racing with the block's
// allocation on another thread; Qt's calendar registry, its system locale and
// its type registry are such locks, taken from every thread. Contended here
// once, by a second thread joined before any test starts, the block is
// allocated before every thread the tests make, in an order the sanitizer
// sees. Later parts of the block are handed over under their own mutex,
// which it sees too.
static void allocateQtLockWaitBlock() {
    QReadWriteLock lock;
    lock.lockForWrite();
    std::thread reader([&lock] {
        if (lock.tryLockForRead(1)) lock.unlock();
    });
    reader.join();
    lock.unlock();
}
#endif

int main(int argc, char** argv) {
#ifdef VLM_TEST_SHARE_GL_CONTEXTS
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
#if defined(__SANITIZE_THREAD__)
    allocateQtLockWaitBlock();
#endif
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        HeldConsole::install(::testing::UnitTest::GetInstance()->listeners());

    std::string pattern = (std::filesystem::temp_directory_path() / "vlm-test-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 2;
    const std::filesystem::path home(pattern);
    const struct {
        const char* var;
        const char* sub;
    } folders[] = {
        {"HOME", ""},
        {"XDG_DATA_HOME", ".local/share"},
        {"XDG_CONFIG_HOME", ".config"},
        {"XDG_CACHE_HOME", ".cache"},
        {"XDG_STATE_HOME", ".local/state"},
        {"XDG_DOCUMENTS_DIR", "Documents"},
        {"XDG_DESKTOP_DIR", "Desktop"},
    };
    for (const auto& f : folders) {
        const std::filesystem::path p = home / f.sub;
        std::error_code ec;
        std::filesystem::create_directories(p, ec);
        ::setenv(f.var, p.c_str(), 1);
    }
    const std::filesystem::path runtime = home / "runtime";
    std::error_code ec;
    std::filesystem::create_directories(runtime, ec);
    ::chmod(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    const int result = RUN_ALL_TESTS();

    // The debug log's writer ends here, its lines written: left running, it
    // could still be opening its file (Qt's locale lookup of the resource
    // bundle) while the process's statics are destroyed at exit.
    ManageDebugLog::shareManageDebugLog().waitFinishAndStopThread();

    std::filesystem::remove_all(home, ec);
    return result;
}
