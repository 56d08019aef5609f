#pragma once
// Reads exactly n bytes at an offset of an open file (pread, EINTR retried).
#include <QtGlobal>

#include <unistd.h>
#include <cerrno>

namespace vlm::transfer {

// False on an error or a file that ends before offset + n.
inline bool readExactly(int fd, char* buffer, qint64 n, qint64 offset) {
    qint64 done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, buffer + done, size_t(n - done), offset + done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += r;
    }
    return true;
}

}  // namespace vlm::transfer
