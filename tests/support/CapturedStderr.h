#pragma once
// The process's standard error (descriptor 2) sent to a file while an object
// of this class lives: what the program would print on its terminal.
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace vlmtest {

class CapturedStderr {
public:
    explicit CapturedStderr(const QString& path) {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedStderr() {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

private:
    int m_saved = -1;
};

}  // namespace vlmtest
