#include "ManageDebugLog.h"

#include "LoadString.h"
#include "VLMSetting.h"

#include <NamedLock.h>
#include <XdgPaths.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <ctime>

namespace {

const QString kLogName = QStringLiteral("VLMLog.txt");
const QString kOldLogName = QStringLiteral("OldVLMLog.txt");

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

int openForAppend(const QString& path) {
    return ::open(nativePath(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

void writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // write errors are ignored, the line is lost
        }
        p += n;
        left -= n;
    }
}

// Whether the text holds the word (given in lower case) in any letter case,
// as QString::contains with Qt::CaseInsensitive answers. A text of ASCII
// characters alone is searched with ASCII letter case (the same answer, a
// fraction of the cost, for the log's lines are searched several times
// each); any other text goes through Qt's full case folding, under which a
// few other characters stand for ASCII letters too.
bool containsNoCase(const QString& text, bool asciiText, QLatin1StringView word) {
    if (!asciiText) return text.contains(word, Qt::CaseInsensitive);
    const qsizetype n = text.size(), m = word.size();
    const QChar* t = text.constData();
    for (qsizetype i = 0; i + m <= n; ++i) {
        qsizetype j = 0;
        while (j < m) {
            char16_t c = t[i + j].unicode();
            if (c >= u'A' && c <= u'Z') c = char16_t(c + (u'a' - u'A'));
            if (c != char16_t(word[j].unicode())) break;
            ++j;
        }
        if (j == m) return true;
    }
    return false;
}

bool isAscii(const QString& text) {
    for (QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

}  // namespace

bool ManageDebugLog::debugLogSetting() {
    return VLMSetting::GetSettingValueForKey(QStringLiteral("DebugLog"), QStringLiteral("1")) == QLatin1String("1");
}

ManageDebugLog::ManageDebugLog() : m_lock(vlm::namedLock(QStringLiteral("DebugLogMsg"))) {
    m_bSupportDebugLog = debugLogSetting();
    const QString path = logFilePath();
    const int fd = openForAppend(path);
    if (fd >= 0) {
        ::fchmod(fd, 0600);  // an older file may have been readable by others
        ::close(fd);
    }
    createThread();
}

ManageDebugLog& ManageDebugLog::shareManageDebugLog() {
    static ManageDebugLog* instance = new ManageDebugLog;
    return *instance;
}

std::unique_ptr<ManageDebugLog> ManageDebugLog::newInstanceForTesting() {
    return std::unique_ptr<ManageDebugLog>(new ManageDebugLog);
}

ManageDebugLog::~ManageDebugLog() {
    waitFinishAndStopThread();
    // A stop asked from the writer thread itself leaves it unjoined.
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void ManageDebugLog::createThread() {
    m_thread = std::thread([this] { writerLoop(); });
}

void ManageDebugLog::AddLog(const QString& message) {
    bool first = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (!m_bSupportDebugLog || m_bStopThread) return;
        first = m_msgArray.empty();
        m_msgArray.push_back(message);
    }
    // The writer sleeps only on an empty queue: a line behind others finds
    // it awake or gathering, and costs no wake-up.
    if (first) m_wake.notify_one();
}

void ManageDebugLog::waitFinishAndStopThread() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_bStopThread) return;
        m_bStopThread = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    closeFile();
}

void ManageDebugLog::restartForTesting() {
    waitFinishAndStopThread();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_bSupportDebugLog = debugLogSetting();
        m_bStopThread = false;
    }
    createThread();
}

bool ManageDebugLog::waitUntilWritten(int timeoutMs) {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return m_msgArray.empty() && !m_bWriting; });
}

QString ManageDebugLog::getDebugFilePath() {
    const QString path = logFilePath();
    return QFile::exists(path) ? path : QString();
}

QString ManageDebugLog::debugFilePath() {
    QString dir = vlm::xdg::applicationSupport() + QLatin1Char('/') +
                  LoadString::GetValueByKey(QStringLiteral("CacheRootFolderName"), QStringLiteral("Velmora"));
    const QString sub = LoadString::GetValueByKey(QStringLiteral("DebugLogPath"), QString(""));
    if (!sub.isEmpty()) dir += QLatin1Char('/') + sub;
    vlm::xdg::makePath(dir);
    return dir;
}

QString ManageDebugLog::logFilePath() { return debugFilePath() + QLatin1Char('/') + kLogName; }

QString ManageDebugLog::maskSecrets(const QString& message) {
    // Form and query parameters: the name must not be the tail of a longer word
    // (a separator escaped as %3F or %26 may stand before it); the value runs to
    // the next "&" whatever it holds: a password may hold white space, line
    // breaks, quotes or "<", which the address escaping leaves as they are.
    // The patterns are never destroyed: the writer thread outlives static
    // destruction at exit and may still be masking a line then.
    // The masked parameters, in the patterns (the quick test below holds words
    // of them).
    static const QString& names =
        *new QString(QStringLiteral("sesid|password|oldpassword|sharepassword|securepassword|users"));
    static const QRegularExpression& param = *new QRegularExpression(
        QStringLiteral("(?:(?<![A-Za-z0-9_])|(?<=%3F)|(?<=%26))(") + names + QStringLiteral(")=[^&]*"),
        QRegularExpression::CaseInsensitiveOption);
    // The same inside an escaped address: "sesID%3D..." up to "%26" (or "&").
    static const QRegularExpression& escapedParam = *new QRegularExpression(
        QStringLiteral("(?:(?<![A-Za-z0-9_])|(?<=%3F)|(?<=%26))(") + names + QStringLiteral(")%3D(?:(?!%26)[^&])*"),
        QRegularExpression::CaseInsensitiveOption);
    // Reply lines "<P>KEY=value</P>": the value runs to the closing tag, line
    // breaks included (or to the end when the tag is missing).
    static const QRegularExpression& reply = *new QRegularExpression(
        QStringLiteral("(?<![A-Za-z0-9_])(RETURN_PASSWORD|RETURN_SHAREPASSWORD|RETURN_SESSIONID|RETURN_SESID)="
                       "(?:(?!</p>).)*"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // Every match holds one of these words (each masked name holds "sesid",
    // "password" or "users"; the reply keys "password", "sesid" or
    // "sessionid"): most lines (progress, offsets, results) hold none and cost
    // a few plain searches instead of three pattern scans.
    static constexpr QLatin1StringView kWords[] = {QLatin1StringView("sesid"), QLatin1StringView("password"),
                                                   QLatin1StringView("users"), QLatin1StringView("sessionid")};
    const bool ascii = isAscii(message);
    if (!message.contains(QLatin1Char('=')) && !containsNoCase(message, ascii, QLatin1StringView("%3d")))
        return message;
    bool any = false;
    for (QLatin1StringView word : kWords) any = any || containsNoCase(message, ascii, word);
    if (!any) return message;
    // Each pattern only where its fixed part is in the line: a request's
    // address (the most frequent line holding a secret) needs the plain
    // parameters' scan alone.
    QString out = message;
    if (containsNoCase(out, ascii, QLatin1StringView("return_"))) out.replace(reply, QStringLiteral("\\1=***"));
    out.replace(param, QStringLiteral("\\1=***"));
    if (containsNoCase(out, ascii, QLatin1StringView("%3d"))) out.replace(escapedParam, QStringLiteral("\\1%3D***"));
    return out;
}

void ManageDebugLog::writerLoop() {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    std::deque<QString> batch;
    for (;;) {
        // Lines come in bursts (a transfer logs a few per request): they are
        // gathered for a moment, so that the file is opened, written and
        // closed once for many lines rather than once for each. A stop
        // ends the gathering at once.
        if (!m_msgArray.empty() && !m_bStopThread) m_wake.wait_for(lock, kGatherTime, [this] { return m_bStopThread; });
        if (takeBatch(batch, lock)) {
            m_bWriting = true;
            lock.unlock();
            saveBatchToFile(batch);
            batch.clear();
            lock.lock();
            m_bWriting = false;
            continue;
        }
        // Queue empty: the file is closed now.
        m_idle.notify_all();
        if (m_bStopThread) break;
        m_wake.wait(lock, [this] { return m_bStopThread || !m_msgArray.empty(); });
    }
}

bool ManageDebugLog::takeBatch(std::deque<QString>& batch, std::unique_lock<std::recursive_mutex>&) {
    if (m_msgArray.empty()) {
        closeFile();
        return false;
    }
    batch.swap(m_msgArray);
    if (m_fileHandle < 0) openFile();
    renameFiles();
    return true;
}

namespace {

// "yyyy-MM-dd HH:mm:ss" in local time, made once per second of the writer.
const QByteArray& stampOfNow() {
    thread_local time_t t_second = -1;
    thread_local QByteArray t_stamp;
    const time_t now = ::time(nullptr);
    if (now != t_second) {
        ::tzset();  // the zone as the environment names it now
        struct tm local {};
        char text[32];
        const size_t n =
            ::localtime_r(&now, &local) ? std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) : 0;
        t_stamp = QByteArray(text, qsizetype(n));
        t_second = now;
    }
    return t_stamp;
}

}  // namespace

void ManageDebugLog::saveBatchToFile(const std::deque<QString>& batch) {
    if (m_fileHandle < 0) return;  // the file could not be opened: the lines are lost
    // The lines go out in writes of about 256 KiB.
    constexpr qsizetype kWriteSize = 262144;
    QByteArray out;
    out.reserve(kWriteSize + 4096);
    for (const QString& message : batch) {
        out += stampOfNow();
        out += " : ";
        out += maskSecrets(message).toUtf8();
        out += '\n';
        if (out.size() >= kWriteSize) {
            writeAll(m_fileHandle, out);
            out.clear();
        }
    }
    if (!out.isEmpty()) writeAll(m_fileHandle, out);
}

void ManageDebugLog::openFile() { m_fileHandle = openForAppend(logFilePath()); }

void ManageDebugLog::closeFile() {
    if (m_fileHandle >= 0) ::close(m_fileHandle);
    m_fileHandle = -1;
}

void ManageDebugLog::renameFiles() {
    if (m_fileHandle < 0) return;
    struct stat st {};
    if (::fstat(m_fileHandle, &st) != 0 || st.st_size <= kMaxLogFileSize) return;
    const QString dir = debugFilePath();
    const QString current = dir + QLatin1Char('/') + kLogName;
    const QString old = dir + QLatin1Char('/') + kOldLogName;
    if (QFile::exists(old)) QFile::remove(old);
    closeFile();
    if (::rename(nativePath(current).constData(), nativePath(old).constData()) != 0) {
        // The file could not be moved aside: keep appending to it rather than
        // losing the line.
        openFile();
        return;
    }
    openFile();
}
