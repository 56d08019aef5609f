#pragma once
// Shared pieces of the SQLite layer's tests: a capture of the console log and
// the sqlite3 command-line tool.
#include <TestHome.h>

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

namespace fmtest {

// Collects the console lines written while it lives.
class LogCapture {
public:
    LogCapture() {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        std::lock_guard<std::mutex> lock(s_mutex);
        s_current = nullptr;
    }
    QStringList lines() const {
        std::lock_guard<std::mutex> lock(s_mutex);
        return m_lines;
    }
    bool contains(const QString& fragment) const {
        for (const QString& line : lines())
            if (line.contains(fragment)) return true;
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(s_mutex);
        m_lines.clear();
    }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message) {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_current) s_current->m_lines.append(message);
    }
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
    static inline std::mutex s_mutex;
    static inline LogCapture* s_current = nullptr;
};

// Output of the sqlite3 tool for one statement on the file, trimmed.
inline QString sqliteCli(const QString& path, const QString& sql) {
    QByteArray out;
    vlmtest::runCommand(QStringLiteral("sqlite3 '%1' \"%2\"").arg(path, sql), &out);
    return QString::fromUtf8(out).trimmed();
}

}  // namespace fmtest
