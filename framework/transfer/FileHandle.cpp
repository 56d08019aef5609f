/*
 * Opens local files by path and writes blocks at a position the object tracks itself, handing out
 * shared handles that own their descriptor. Both factories leave existing content in place, so a
 * caller resumes by seeking before writeData. Destruction closes the descriptor.
 */
#include "FileHandle.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

std::shared_ptr<FileHandle> FileHandle::fileHandleForWritingAtPath(const QString& path) {
    if (path.isEmpty()) return nullptr;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::shared_ptr<FileHandle>(new FileHandle(fd, path));
}

std::shared_ptr<FileHandle> FileHandle::fileHandleCreatingAtPath(const QString& path) {
    if (path.isEmpty()) return nullptr;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    return std::shared_ptr<FileHandle>(new FileHandle(fd, path));
}

FileHandle::~FileHandle() { closeFile(); }

bool FileHandle::writeData(const QByteArray& data) { return writeData(data.constData(), data.size()); }

bool FileHandle::writeData(const char* data, qint64 size) {
    if (m_fd < 0) {
        m_lastError = EBADF;
        return false;
    }
    qint64 done = 0;
    while (done < size) {
        // pwrite takes its position from m_offset, not from the descriptor, which is why
        // seekToFileOffset needs no system call.
        const ssize_t n = ::pwrite(m_fd, data + done, static_cast<size_t>(size - done),
                                   static_cast<off_t>(m_offset + static_cast<quint64>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_lastError = n < 0 ? errno : ENOSPC;
            // What did land of this write is cut off again: the file stays the
            // prefix written before it.
            if (done > 0) {
                // With m_offset 262144 and 1000 bytes landed before the disk filled, the file is
                // cut back to 262144 bytes. When nothing landed there is nothing to cut.
                while (::ftruncate(m_fd, static_cast<off_t>(m_offset)) != 0 && errno == EINTR) {}
            }
            return false;
        }
        done += n;
    }
    m_offset += static_cast<quint64>(size);
    return true;
}

void FileHandle::closeFile() {
    if (m_fd < 0) return;
    ::close(m_fd);
    // Makes a second close harmless and later writes fail with EBADF.
    m_fd = -1;
}
