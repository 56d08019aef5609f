#pragma once
// The record of one server item (a file or a folder), as a folder listing
// fills it and as the server path tree (PathTreeController.h) caches it.
//
// Records are shared: a lookup of the tree hands out the very object that the
// tree holds, so a caller that changes it changes the cached item. Every
// field is guarded by the record's own mutex, so that the tree may carry
// totals up through a record while another thread reads it.
#include "RecordProperty.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include <memory>

// Thresholds of a permission level (PathInfo::permissionID, 0.0 to 7.0): a
// level at or above one allows what it names. The service sends the level as
// a float; 6.5 is "add and edit", between upload and full access.
inline constexpr float kPermissionOriginalView = 3.0f;  // read the file itself (download, copy)
inline constexpr float kPermissionUploadAdd = 6.0f;     // add items (upload, new folder)
inline constexpr float kPermissionAddEdit = 6.5f;       // add items and change files
inline constexpr float kPermissionFullAccess = 7.0f;    // rename, move and delete

class PathInfo {
public:
    PathInfo() = default;
    // A copy is an independent record with the same values.
    PathInfo(const PathInfo& other);
    PathInfo& operator=(const PathInfo&) = delete;

    // Full server path in the "/" form.
    VLM_ATOMIC_PROPERTY(QString, path, setPath)
    // The path as the service wrote it (RETURN_OBJPATH).
    VLM_ATOMIC_PROPERTY(QString, mapPath, setMapPath)
    // The file's MD5 as the service reports it (RETURN_MD5CODE).
    VLM_ATOMIC_PROPERTY(QString, fileMD5Code, setFileMD5Code)
    // The item's name in local form.
    VLM_ATOMIC_PROPERTY(QString, name, setName)
    VLM_ATOMIC_PROPERTY(QDateTime, modifyTime, setModifyTime)
    VLM_ATOMIC_PROPERTY(QDateTime, createdTime, setCreatedTime)
    // When the entry was listed.
    VLM_ATOMIC_PROPERTY(QDateTime, lastRefreshDate, setLastRefreshDate)
    // Getter isFolder().
    VLM_ATOMIC_PROPERTY(bool, bFolder, setBFolder, false)
    // false when the service marks the item hidden; getter isShow().
    VLM_ATOMIC_PROPERTY(bool, bShow, setBShow, true)
    // The user's permission level on the item (2.0 to 7.0).
    VLM_ATOMIC_PROPERTY(float, permissionID, setPermissionID, 7.0f)
    // -1 not known yet, 0 plain, 1 encrypted folder, 2 and others as the
    // service reports them.
    VLM_ATOMIC_PROPERTY(int, folderType, setFolderType, -1)
    // Bytes; of a folder, of everything below it.
    VLM_ATOMIC_PROPERTY(quint64, iSize, setISize, 0)
    // The service's id of the file or folder.
    VLM_ATOMIC_PROPERTY(quint64, iPathID, setIPathID, 0)
    // Id of the creating customer.
    VLM_ATOMIC_PROPERTY(quint64, iCreateID, setICreateID, 0)
    // Id of the share the item belongs to.
    VLM_ATOMIC_PROPERTY(quint64, iShareID, setIShareID, 0)
    // Files and folders below a folder, at every depth.
    VLM_ATOMIC_PROPERTY(quint64, iFiles, setIFiles, 0)
    VLM_ATOMIC_PROPERTY(quint64, iFolders, setIFolders, 0)
    // Not filled by this program.
    VLM_ATOMIC_PROPERTY(QString, fileFormat, setFileFormat, QStringLiteral(""))

public:
    bool isFolder() const { return bFolder(); }
    bool isShow() const { return bShow(); }

    // Size and counts changed in one step each; a subtraction stops at 0.
    void addToTotals(quint64 size, quint64 files, quint64 folders);
    void subtractFromTotals(quint64 size, quint64 files, quint64 folders);
    // Size, files and folders read together.
    struct Totals {
        quint64 size = 0;
        quint64 files = 0;
        quint64 folders = 0;
    };
    Totals totals() const;
    void setTotals(const Totals& totals);

private:
    mutable std::mutex m_propertyMutex;
};

// The records of a listing or a lookup, in order.
using PathInfoArray = QList<std::shared_ptr<PathInfo>>;

Q_DECLARE_METATYPE(std::shared_ptr<PathInfo>)
