#pragma once
// A local file open for writing at a position: what a download writes its
// pieces through (one stream to its file, or the ordered writer to the
// ".part" file).
//
// A write is all or nothing for the file: when it fails or is short (a full
// disk, an I/O error), the file is cut back to where the write began and the
// position stays there, so the file is always the prefix written so far.
// A later write can then never leave a hole of zeros in a file whose size
// looks right.
#include <QString>

#include <memory>

class FileHandle {
public:
    // An existing file opened for writing at offset 0; null when it cannot be
    // opened (errno tells why).
    static std::shared_ptr<FileHandle> fileHandleForWritingAtPath(const QString& path);
    // Creates the file (mode 0644 less the umask) when it is missing, then
    // opens it as above.
    static std::shared_ptr<FileHandle> fileHandleCreatingAtPath(const QString& path);

    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    quint64 offsetInFile() const { return m_offset; }
    void seekToFileOffset(quint64 offset) { m_offset = offset; }
    // Writes every byte at the position and moves past them. False on a
    // failed or short write: the file is cut back to the position, which
    // stays; lastError() holds the errno.
    bool writeData(const char* data, qint64 size);
    bool writeData(const QByteArray& data);
    void closeFile();
    bool isOpen() const { return m_fd >= 0; }
    int lastError() const { return m_lastError; }
    int descriptor() const { return m_fd; }
    const QString& path() const { return m_path; }

private:
    FileHandle(int fd, const QString& path) : m_fd(fd), m_path(path) {}

    int m_fd = -1;
    QString m_path;
    quint64 m_offset = 0;
    int m_lastError = 0;
};
