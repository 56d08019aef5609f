// The bundle's settings file is parsed again whenever it changed, and only
// then: each read looks at the file's identity, size and times.
#include <TestHome.h>
#include <VLMSetting.h>

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

// Values of equal length give files of equal size, so swapping "aaaa" for "bbbb" cannot be noticed
// by the size.
const char* const kPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict><key>Key</key><string>%1</string></dict></plist>\n";

QByteArray settingsWith(const char* value) { return QString::fromLatin1(kPlist).arg(QLatin1String(value)).toUtf8(); }

// Rewrites the file where it is (same inode).
void writeInPlace(const QString& path, const QByteArray& bytes) {
    // Without O_CREAT the file must already exist, and truncating keeps its inode.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC);
    // A failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
}

// Puts another file in its place (another inode).
void replaceThroughRename(const QString& path, const QByteArray& bytes) {
    // The new file lies beside the old one, so the rename stays within one file system and
    // replaces it in one step.
    ASSERT_TRUE(vlmtest::writeFile(path + QStringLiteral(".new"), bytes));
    ASSERT_EQ(
        ::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData()), 0);
}

timespec modificationTime(const QString& path) {
    // Zeroed first, so a failed stat yields time zero rather than garbage.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mtim;
}

void setModificationTime(const QString& path, const timespec& time) {
    // Access and modification time can be set, but the kernel moves the status change time to now.
    // That time still betrays a change whose modification time was put back.
    const timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Bytes this thread has read through read() and the like (the kernel's count).
qint64 bytesReadByThisThread() {
    QFile io(QStringLiteral("/proc/thread-self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    // rchar counts bytes handed over by read calls even when they come from the page cache, so a
    // parse shows up although the disk is not touched. Reading this counter adds a little to the
    // next count.
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

// "none" tells a missing file or key from any value the tests write.
QString key() { return VLMSetting::GetSettingValueForKey(QStringLiteral("Key"), QStringLiteral("none")); }

// File times advance with the kernel's tick, at most about 10 ms, so after 30 ms a new write gets
// a later time than the one before.
void letTheClockTick() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

}  // namespace

TEST(SettingsFile, EveryChangeIsSeenAtTheNextRead) {
    vlmtest::FixtureBundle bundle;
    const QString path = bundle.path() + QStringLiteral("/setting.plist");
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* expected;
    } cases[] = {
        {"the same size in place, the modification time put back",
         [&] {
             const timespec old = modificationTime(path);
             writeInPlace(path, settingsWith("bbbb"));
             setModificationTime(path, old);
         },
         "bbbb"},
        {"another file of the same size renamed over it, the modification time put back",
         [&] {
             const timespec old = modificationTime(path);
             replaceThroughRename(path, settingsWith("bbbb"));
             setModificationTime(path, old);
         },
         "bbbb"},
        {"grown in place", [&] { writeInPlace(path, settingsWith("bbbbbbbb")); }, "bbbbbbbb"},
        {"removed", [&] { QFile::remove(path); }, "none"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh file, since the one before may have changed it.
        ASSERT_TRUE(vlmtest::writeFile(path, settingsWith("aaaa")));
        letTheClockTick();
        // This read leaves a parse behind that could wrongly be served after the change; without
        // it the case would prove nothing.
        ASSERT_EQ(key(), QStringLiteral("aaaa")) << c.what;
        c.change();
        EXPECT_EQ(key(), QString::fromLatin1(c.expected)) << c.what;
    }

    // Written, read and written again at once: the second write may fall in
    // the clock tick of the first and keep every time and the size.
    ASSERT_TRUE(vlmtest::writeFile(path, settingsWith("aaaa")));
    // Whether two writes share a tick is chance, so one round could miss it; twenty make it
    // likely.
    for (int i = 0; i < 20; ++i) {
        writeInPlace(path, settingsWith("cccc"));
        ASSERT_EQ(key(), QStringLiteral("cccc"));
        writeInPlace(path, settingsWith("dddd"));
        ASSERT_EQ(key(), QStringLiteral("dddd")) << "round " << i;
    }
}

TEST(SettingsFile, AnUnchangedFileIsNotParsedAgain) {
    vlmtest::FixtureBundle bundle;
    const QString path = bundle.path() + QStringLiteral("/setting.plist");
    QByteArray big = settingsWith("aaaa");
    // The padding goes right after "<dict>", which is six characters long, and makes any parse
    // read more than 8192 bytes.
    big.insert(big.indexOf("<dict>") + 6, QByteArray("<key>Pad</key><string>") + QByteArray(8192, 'p') + "</string>");
    ASSERT_TRUE(vlmtest::writeFile(path, big));
    // Lets the write grow older than the tick of the first read, so that the file's times can
    // vouch for it.
    letTheClockTick();
    ASSERT_EQ(key(), QStringLiteral("aaaa"));

    const qint64 before = bytesReadByThisThread();
    if (before < 0) GTEST_SKIP() << "no per-thread I/O counts";
    for (int i = 0; i < 100; ++i) ASSERT_EQ(key(), QStringLiteral("aaaa"));
    const qint64 read = bytesReadByThisThread() - before;
    // Even a single parse in the hundred reads would exceed the limit, while looking at the file's
    // state reads no content.
    EXPECT_LT(read, 8192) << "100 reads of an unchanged file read " << read << " bytes";

    writeInPlace(path, settingsWith("bbbb"));
    EXPECT_EQ(key(), QStringLiteral("bbbb"));
}

// A thread's first read takes another thread's parse of the file at the same
// key; a change, even one that keeps the size and the modification time, or
// one in the clock tick of a read, is parsed afresh.
TEST(SettingsFile, ThreadsShareAParseOnlyOfTheSameFileState) {
    vlmtest::FixtureBundle bundle;
    const QString path = bundle.path() + QStringLiteral("/setting.plist");
    const auto padded = [](const char* value) {
        QByteArray bytes = settingsWith(value);
        bytes.insert(bytes.indexOf("<dict>") + 6,
                     QByteArray("<key>Pad</key><string>") + QByteArray(8192, 'p') + "</string>");
        return bytes;
    };
    const auto onNewThread = [](qint64* bytesRead = nullptr) {
        QString seen;
        std::thread([&] {
            // The counter belongs to the calling thread, so both samples are taken inside the new
            // one. Joining before the return makes the captured results ready to use.
            const qint64 before = bytesReadByThisThread();
            seen = key();
            if (bytesRead) *bytesRead = before < 0 ? -1 : bytesReadByThisThread() - before;
        }).join();
        return seen;
    };
    ASSERT_TRUE(vlmtest::writeFile(path, padded("aaaa")));
    letTheClockTick();
    ASSERT_EQ(key(), QStringLiteral("aaaa"));
    qint64 read = 0;
    // This thread has never read the file, so a low count means it took over the parse made by the
    // main thread.
    EXPECT_EQ(onNewThread(&read), QStringLiteral("aaaa"));
    if (read >= 0) {
        EXPECT_LT(read, 8192) << "a new thread parsed the unchanged file again";
    }

    const timespec old = modificationTime(path);
    writeInPlace(path, padded("bbbb"));
    setModificationTime(path, old);
    letTheClockTick();
    EXPECT_EQ(onNewThread(&read), QStringLiteral("bbbb"));
    if (read >= 0) {
        // The whole padded file has to pass through read calls, so fewer bytes would mean a stale
        // parse or none.
        EXPECT_GE(read, 8192) << "the changed file is parsed";
    }
    // The main thread still holds its own parse of "aaaa" and must drop it too.
    EXPECT_EQ(key(), QStringLiteral("bbbb"));

    for (int i = 0; i < 20; ++i) {
        writeInPlace(path, padded("cccc"));
        ASSERT_EQ(key(), QStringLiteral("cccc"));
        writeInPlace(path, padded("dddd"));
        // The main thread has just parsed "cccc" at the same size and perhaps the same times; the
        // new thread must not take that parse.
        ASSERT_EQ(onNewThread(), QStringLiteral("dddd")) << "round " << i;
        ASSERT_EQ(key(), QStringLiteral("dddd")) << "round " << i;
    }
}

TEST(SettingsFile, AReadScopeChecksTheFileOnceOnItsThread) {
    vlmtest::FixtureBundle bundle;
    const QString path = bundle.path() + QStringLiteral("/setting.plist");
    ASSERT_TRUE(vlmtest::writeFile(path, settingsWith("aaaa")));
    letTheClockTick();
    ASSERT_EQ(key(), QStringLiteral("aaaa"));
    {
        const VLMSetting::ReadScope scope;
        // Opening the scope does not fix the value yet; the first read inside it does, so this
        // write is still seen.
        writeInPlace(path, settingsWith("bbbb"));
        EXPECT_EQ(key(), QStringLiteral("bbbb")) << "the first read in a scope checks the file";
        writeInPlace(path, settingsWith("cccc"));
        // The file now holds "cccc", but the scope keeps the state its first read found.
        EXPECT_EQ(key(), QStringLiteral("bbbb"));
        {
            const VLMSetting::ReadScope inner;
            EXPECT_EQ(key(), QStringLiteral("bbbb")) << "a nested scope is part of the outer one";
        }
        // Closing the inner scope must not end the hold of the outer one.
        EXPECT_EQ(key(), QStringLiteral("bbbb"));
        QString seenElsewhere;
        std::thread([&] { seenElsewhere = key(); }).join();
        EXPECT_EQ(seenElsewhere, QStringLiteral("cccc")) << "another thread is not held by this scope";
    }
    EXPECT_EQ(key(), QStringLiteral("cccc")) << "after the scope every read checks again";
    {
        const VLMSetting::ReadScope scope;
        EXPECT_EQ(key(), QStringLiteral("cccc"));
        QFile::remove(path);
        // Even removal goes unnoticed until the scope ends.
        EXPECT_EQ(key(), QStringLiteral("cccc"));
    }
    {
        const VLMSetting::ReadScope next;
        EXPECT_EQ(key(), QStringLiteral("none")) << "a later scope checks afresh";
    }
}
