#pragma once
// Which uploads are gzipped, and the compression of a buffer.
//
// A file is gzipped when the service allows it (its settings page), it holds
// at least ZIP_SIZE bytes, and its extension is not in the list of types that
// are compressed already (the setting "FilterZipFileType"; an empty list lets
// every type through). A listed "exe" below ExeFileZipSize is gzipped all the
// same.
//
// initZip runs after each logon while uploads may be asking IsNeedZip on
// other threads: the list is an immutable value replaced whole under a lock,
// never changed in place; readers take their own reference.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

inline constexpr qint64 ZIP_SIZE = 4096;
inline constexpr qint64 ExeFileZipSize = 4194304;

class GZipFile {
public:
    // Created on first use, never destroyed.
    static GZipFile& shareGzipFile();

    // Loads the list from the setting "FilterZipFileType" (absent: none).
    void initZip();
    // True when the local file's parts are to be gzipped.
    bool IsNeedZip(const QString& localPath) const;
    // gzip at level 9; null for empty data or a failure.
    static QByteArray compressData(const QByteArray& data);

    // The list in use (tests).
    QStringList filterZipArray() const;
    // Replaces the list (tests; initZip reads the setting).
    void setFilterZipArray(const QStringList& types);

private:
    GZipFile() = default;

    mutable std::mutex m_lock;  // m_filterZipArray (the pointer, not the list)
    std::shared_ptr<const QStringList> m_filterZipArray = std::make_shared<const QStringList>();
};
