/*
 * Checks a log whose callers queue lines that a writer thread stamps, masks and appends to a file.
 * Each test creates its own log inside a temporary home, adds lines, and waits for the writer or
 * stops it before reading the file back. The tests cover order and loss under many threads,
 * batching of writes, shutdown, the off switch and rotation into a single older file. The masking
 * rules are also checked directly on text, without a file.
 */
#include <ManageDebugLog.h>
#include <NamedLock.h>
#include <TestHome.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

class DebugLogTest : public ::testing::Test {
protected:
    // Logging is switched on before the test body creates its log. A test that wants other
    // settings must likewise change them before creating one.
    void SetUp() override { bundle.setSettings({{"DebugLog", "1"}}); }

    QString dir() const { return home.dataHome() + "/Velmora"; }
    QString logPath() const { return dir() + "/VLMLog.txt"; }
    QString oldPath() const { return dir() + "/OldVLMLog.txt"; }

    // One final line end is dropped because split() would otherwise add an empty last entry:
    // "a\nb\n" gives two lines. An empty or unreadable file gives an empty list, not a list with
    // one empty line.
    QStringList lines(const QString& path) const {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        QString text = QString::fromUtf8(f.readAll());
        if (text.endsWith('\n')) text.chop(1);
        return text.isEmpty() ? QStringList() : text.split('\n');
    }
    // The pattern text serves only for its length of 22 characters, which equals that of a real
    // stamp with its separator. The cut is by position and does not check the stamp.
    static QString body(const QString& line) { return line.mid(QStringLiteral("yyyy-MM-dd HH:mm:ss : ").size()); }

    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
};

TEST_F(DebugLogTest, CreatesPrivateEmptyFileAndStampsLines) {
    const auto log = ManageDebugLog::newInstanceForTesting();
    ASSERT_TRUE(QFile::exists(logPath()));
    EXPECT_EQ(QFileInfo(logPath()).size(), 0);
    EXPECT_EQ(log->getDebugFilePath(), logPath());
    log->AddLog("hello");
    log->AddLog("second line");
    // AddLog leaves the writing to another thread, so reading the file without this wait would
    // race with the writer. ASSERT ends the test on a timeout instead of judging a half-written
    // file.
    ASSERT_TRUE(log->waitUntilWritten(5000));
    const QStringList l = lines(logPath());
    ASSERT_EQ(l.size(), 2);
    static const QRegularExpression stamp("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} : hello$");
    EXPECT_TRUE(stamp.match(l[0]).hasMatch()) << l[0].toStdString();
    EXPECT_EQ(body(l[1]), "second line");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(logPath()).constData(), &st), 0);
    // Only the owner may read and write the file; group and others get nothing. The mask leaves
    // out the file type bits of st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    log->waitFinishAndStopThread();
}

// Lines of different threads may interleave freely, but those of one thread must keep the order in
// which it added them.
TEST_F(DebugLogTest, ManyThreadsKeepTheirOrderAndLoseNothing) {
    const auto log = ManageDebugLog::newInstanceForTesting();
    constexpr int kThreads = 8, kLines = 10000;
    std::vector<std::thread> threads;
    // Each thread gets the plain pointer and its own copy of t. The log stays owned by the test,
    // which joins the threads before the log is destroyed.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([log = log.get(), t] {
            for (int i = 0; i < kLines; ++i) log->AddLog(QStringLiteral("t%1 %2").arg(t).arg(i));
        });
    // Joined before the wait, because otherwise the queue could run empty while some threads still
    // had lines to add.
    for (auto& th : threads) th.join();
    ASSERT_TRUE(log->waitUntilWritten(60000));
    const QStringList l = lines(logPath());
    ASSERT_EQ(l.size(), kThreads * kLines);
    std::vector<int> next(kThreads, 0);
    for (const QString& line : l) {
        const QStringList parts = body(line).mid(1).split(' ');
        ASSERT_EQ(parts.size(), 2) << line.toStdString();
        const int t = parts[0].toInt();
        // Each thread's numbers must run 0, 1, 2 and so on, so a missing, repeated or swapped line
        // fails here. Lines missing at a thread's end are caught by the total of 80000 above.
        ASSERT_EQ(parts[1].toInt(), next[t]) << "thread " << t << " out of order";
        ++next[t];
    }
    log->waitFinishAndStopThread();
}

// Lines queued while the writer was busy go out together, in a few writes.
TEST_F(DebugLogTest, QueuedLinesAreWrittenInFewCalls) {
    // Reads the kernel's count of write calls made by the whole process, so the writer thread is
    // included. Returns -1 where the count is not available.
    const auto writeCalls = [] {
        QFile io(QStringLiteral("/proc/self/io"));
        if (!io.open(QIODevice::ReadOnly)) return qint64(-1);
        for (const QByteArray& line : io.readAll().split('\n'))
            if (line.startsWith("syscw:")) return line.mid(6).trimmed().toLongLong();
        return qint64(-1);
    };
    const auto log = ManageDebugLog::newInstanceForTesting();
    constexpr int kLines = 10000;
    const qint64 before = writeCalls();
    {
        // The writer cannot take a line before the last one is queued.
        const std::lock_guard<std::recursive_mutex> hold(vlm::namedLock(QStringLiteral("DebugLogMsg")));
        // Both places marked %1 receive i, so each line carries its own session value and the
        // masking is checked on every line of the batch.
        for (int i = 0; i < kLines; ++i) log->AddLog(QStringLiteral("line %1 sesID=S%1&x=1").arg(i));
    }
    ASSERT_TRUE(log->waitUntilWritten(30000));
    const qint64 writes = writeCalls() - before;
    const QStringList l = lines(logPath());
    ASSERT_EQ(l.size(), kLines);
    static const QRegularExpression stamp(
        "^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} : line (\\d+) sesID=\\*\\*\\*&x=1$");
    for (int i = 0; i < kLines; ++i) {
        const QRegularExpressionMatch m = stamp.match(l[i]);
        ASSERT_TRUE(m.hasMatch()) << l[i].toStdString();
        ASSERT_EQ(m.captured(1).toInt(), i);
    }
    // Without a starting count there is nothing to compare, and only the content checks above
    // apply.
    if (before >= 0) {
        // One write for each line would need 10000 calls. The bound of 100 leaves room for several
        // batches and for unrelated writes of the process.
        EXPECT_LT(writes, 100) << kLines << " lines took " << writes << " writes";
    }
    log->waitFinishAndStopThread();
}

TEST_F(DebugLogTest, StopWritesQueuedLinesThenRefusesMore) {
    const auto log = ManageDebugLog::newInstanceForTesting();
    for (int i = 0; i < 2000; ++i) log->AddLog(QString::number(i));
    // Stopping returns only after the queue has been written, so the file can be read at once
    // without waitUntilWritten.
    log->waitFinishAndStopThread();
    EXPECT_EQ(lines(logPath()).size(), 2000);
    // A line added after the stop is dropped without an error, and the count below stays at 2000.
    log->AddLog("after stop");
    log->waitFinishAndStopThread();  // a second stop is harmless
    EXPECT_EQ(lines(logPath()).size(), 2000);
}

// A test log dropped while its writer runs (a failed assertion returns early)
// stops the writer first: every queued line reaches the file and no thread is
// left using the freed log.
TEST_F(DebugLogTest, DestroyingARunningLogWritesWhatWasQueued) {
    auto log = ManageDebugLog::newInstanceForTesting();
    for (int i = 0; i < 2000; ++i) log->AddLog(QString::number(i));
    // Destroys the log without an explicit stop, so the destructor itself has to write out the
    // queue and end the thread before the members go.
    log.reset();
    const QStringList l = lines(logPath());
    ASSERT_EQ(l.size(), 2000);
    EXPECT_EQ(body(l.back()), "1999");
}

TEST_F(DebugLogTest, SwitchedOffWritesNothingButCreatesTheFile) {
    // Replaces the setting from SetUp before the log exists.
    bundle.setSettings({{"DebugLog", "0"}});
    const auto log = ManageDebugLog::newInstanceForTesting();
    log->AddLog("ignored");
    // Ignored lines must not count as pending, or this wait would run into its timeout.
    ASSERT_TRUE(log->waitUntilWritten(5000));
    log->waitFinishAndStopThread();
    ASSERT_TRUE(QFile::exists(logPath()));
    EXPECT_EQ(QFileInfo(logPath()).size(), 0);
}

TEST_F(DebugLogTest, RotatesOnlyAboveTheLimit) {
    const auto log = ManageDebugLog::newInstanceForTesting();
    // Exactly at the limit: appended to.
    ASSERT_EQ(vlmtest::runCommand("truncate -s 73400320 '" + logPath() + "'"), 0);
    // The size is checked before the line is added, and 73400320 bytes is not above the limit. The
    // line therefore goes into the same file, which may end up larger than the limit by what was
    // appended.
    log->AddLog("at limit");
    ASSERT_TRUE(log->waitUntilWritten(5000));
    EXPECT_FALSE(QFile::exists(oldPath()));
    EXPECT_GT(QFileInfo(logPath()).size(), ManageDebugLog::kMaxLogFileSize);

    // One byte over (sparse file), with an older generation present: the next
    // line rotates and starts the new file; the older generation is replaced.
    ASSERT_EQ(vlmtest::runCommand("truncate -s 73400321 '" + logPath() + "'"), 0);
    {
        QFile old(oldPath());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("previous generation");
    }
    log->AddLog("first of new file");
    log->AddLog("second of new file");
    ASSERT_TRUE(log->waitUntilWritten(5000));
    // The old file keeps exactly the size it had before the new line, so rotation came first and
    // the line went only to the new file. The size also shows that the earlier 19 bytes of text
    // were replaced.
    EXPECT_EQ(QFileInfo(oldPath()).size(), 73400321);
    const QStringList l = lines(logPath());
    ASSERT_EQ(l.size(), 2);
    EXPECT_EQ(body(l[0]), "first of new file");
    EXPECT_EQ(body(l[1]), "second of new file");
    // Just two files may remain, so rotation keeps one older generation and leaves no temporary
    // file behind.
    QStringList names = QDir(dir()).entryList(QDir::Files);
    names.sort();
    EXPECT_EQ(names, QStringList({"OldVLMLog.txt", "VLMLog.txt"}));
    log->waitFinishAndStopThread();
}

TEST_F(DebugLogTest, FailedRotationKeepsTheLine) {
    const auto log = ManageDebugLog::newInstanceForTesting();
    // A non-empty folder in the old generation's place cannot be replaced.
    ASSERT_TRUE(QDir().mkpath(oldPath() + "/blocker"));
    ASSERT_EQ(vlmtest::runCommand("truncate -s 73400321 '" + logPath() + "'"), 0);
    // The file is over the limit but cannot be moved away, so the line is appended to it. Losing
    // the line would be worse than letting the file grow.
    log->AddLog("still written");
    ASSERT_TRUE(log->waitUntilWritten(5000));
    QFile f(logPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Skips the zero bytes that truncate added, so that only the newly appended text is read.
    ASSERT_TRUE(f.seek(73400321));
    EXPECT_TRUE(f.readAll().endsWith(" : still written\n"));
    log->waitFinishAndStopThread();
}

TEST_F(DebugLogTest, SecretsAreMaskedInTheFile) {
    const auto log = ManageDebugLog::newInstanceForTesting();
    log->AddLog("POST https://h.example/api/secure/x.aspx?sesID=ABC123&name=a body: password=hunter2&x=1");
    ASSERT_TRUE(log->waitUntilWritten(5000));
    log->waitFinishAndStopThread();
    const QStringList l = lines(logPath());
    ASSERT_EQ(l.size(), 1);
    EXPECT_FALSE(l[0].contains("ABC123"));
    EXPECT_FALSE(l[0].contains("hunter2"));
    // Only the value is replaced; the key and the parameters after it stay readable.
    EXPECT_TRUE(l[0].contains("sesID=***&name=a"));
}

// Calls the masking function directly, so no log, home or writer thread is needed.
TEST(DebugLogMask, Table) {
    // Where a value ends depends on the form around its key. After "?" or "&" it runs to the next
    // "&" or the end of the text, even across "</P>". In a RETURN_ field it runs to "</P>", so an
    // "&" belongs to it. In an escaped address %3F, %26 and %3D stand for "?", "&" and "=", and
    // the value ends at the next %26; the %2541 in p%2541 is therefore masked along with the rest.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a.aspx?sesID=S1&x=1", "a.aspx?sesID=***&x=1"},
        {"a.aspx?sesid=S1", "a.aspx?sesid=***"},
        {"&SesID=S1 trailing&x=1", "&SesID=***&x=1"},  // a value runs to the next "&" whatever it holds
        {"password=p1&oldpassword=p2&sharepassword=p3&SecurePassword=p4",
         "password=***&oldpassword=***&sharepassword=***&SecurePassword=***"},
        {"<P>RETURN_STATUS=0</P>\r\n<P>RETURN_PASSWORD=a&b</P>\r\n",
         "<P>RETURN_STATUS=0</P>\r\n<P>RETURN_PASSWORD=***</P>\r\n"},
        {"<P>RETURN_SHAREPASSWORD=x</P><P>RETURN_SESSIONID=y</P><p>RETURN_SESID=z</p>",
         "<P>RETURN_SHAREPASSWORD=***</P><P>RETURN_SESSIONID=***</P><p>RETURN_SESID=***</p>"},
        // Characters that the address escaping leaves as they are belong to the value.
        {"ApiLogon.aspx?username=ann&password=a<b>c&encrypt=false",
         "ApiLogon.aspx?username=ann&password=***&encrypt=false"},
        {"<P>URL=/a.aspx?sesID=S1</P>", "<P>URL=/a.aspx?sesID=***"},
        // An address carried escaped inside another one.
        {"gotoURL=%2Fx.aspx%3FsesID%3DS1%26a%3D1", "gotoURL=%2Fx.aspx%3FsesID%3D***%26a%3D1"},
        {"q=a%26Password%3Dp%2541%26b%3D2", "q=a%26Password%3D***%26b%3D2"},
        // A share's recipients are the people it goes to.
        {"EditShare.aspx?shareName=n&users=bob@x.test,carl&sharepassword=p",
         "EditShare.aspx?shareName=n&users=***&sharepassword=***"},
        {"q=a%26Users%3Dbob%26b%3D2", "q=a%26Users%3D***%26b%3D2"},
        // Other keys that merely end in a secret's name stay.
        {"mypassword=keep&RETURN_USERNAME=ann", "mypassword=keep&RETURN_USERNAME=ann"},
        {"x%3Fmypassword%3Dkeep", "x%3Fmypassword%3Dkeep"},
        {"no secrets here", "no secrets here"},
        // Values that hold white space, line breaks or quotes are masked whole.
        {"a.aspx?username=u&password=a b\tc\nd\"e'f<g&encrypt=false", "a.aspx?username=u&password=***&encrypt=false"},
        {"q=a%26password%3Da\tb\nc%26b%3D2", "q=a%26password%3D***%26b%3D2"},
        {"<P>RETURN_PASSWORD=a\r\nb c</P>\r\n<P>RETURN_X=1</P>", "<P>RETURN_PASSWORD=***</P>\r\n<P>RETURN_X=1</P>"},
        // Letter case is folded as Unicode folds it, beyond ASCII too (the long
        // s stands for "s"); lines that hold other characters are masked alike.
        {"a.aspx?pa\u017F\u017Fword=x&y=1", "a.aspx?pa\u017F\u017Fword=***&y=1"},
        {"q=a%26SESID%3D\u212A%26b%3D2", "q=a%26SESID%3D***%26b%3D2"},
        {"a.aspx?\u00E9=1&USERS=bob&x=1", "a.aspx?\u00E9=1&USERS=***&x=1"},
    };
    // The input is printed on failure because the rows have no names of their own.
    for (const auto& c : cases) EXPECT_EQ(ManageDebugLog::maskSecrets(c.in), QString(c.out)) << c.in;
}

}  // namespace
