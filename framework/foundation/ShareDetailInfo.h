#pragma once
// One share or publish. The share list of the service client hands its
// records out to several threads (the list view, the share dialogs' workers)
// while an edit copies new values into them, so every field is guarded by the
// record's own mutex. Copies are independent records, field by field.
#include "RecordProperty.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <memory>

class ShareDetailInfo {
public:
    ShareDetailInfo() = default;
    ShareDetailInfo(const ShareDetailInfo& other);
    ShareDetailInfo& operator=(const ShareDetailInfo& other);

    VLM_ATOMIC_PROPERTY(quint64, shareID, setShareID, 0)
    VLM_ATOMIC_PROPERTY(QString, name, setName, QStringLiteral(""))
    VLM_ATOMIC_PROPERTY(QString, description, setDescription, QStringLiteral(""))
    VLM_ATOMIC_PROPERTY(QString, password, setPassword, QStringLiteral(""))
    VLM_ATOMIC_PROPERTY(quint64, visitNum, setVisitNum, 0)
    VLM_ATOMIC_PROPERTY(QString, createTime, setCreateTime, QStringLiteral(""))
    VLM_ATOMIC_PROPERTY(QString, modifyTime, setModifyTime, QStringLiteral(""))
    // The recipients: names or e-mail addresses separated by commas;
    // "ALL_MEMBERS" for a publish.
    VLM_ATOMIC_PROPERTY(QString, users, setUsers, QStringLiteral(""))
    VLM_ATOMIC_PROPERTY(qint64, catID, setCatID, -1)
    VLM_ATOMIC_PROPERTY(qint64, subCatID, setSubCatID, -1)
    VLM_ATOMIC_PROPERTY(double, pricePerfile, setPricePerfile, 0)
    VLM_ATOMIC_PROPERTY(bool, isSearchable, setIsSearchable, true)
    VLM_ATOMIC_PROPERTY(quint64, folderID, setFolderID, 0)
    VLM_ATOMIC_PROPERTY(quint64, folderTypeID, setFolderTypeID, 0)
    VLM_ATOMIC_PROPERTY(float, permission, setPermission, 3.0f)
    VLM_ATOMIC_PROPERTY(quint64, accessTimes, setAccessTimes, 0)
    // A share (named people or the group) or a publish (open to anyone with
    // its address).
    VLM_ATOMIC_PROPERTY(bool, isShare, setIsShare, true)
    // The shared folder's server path ("/" form).
    VLM_ATOMIC_PROPERTY(QString, folderPath, setFolderPath, QStringLiteral(""))
    // The recipients the service did not accept.
    VLM_ATOMIC_PROPERTY(QString, retUsers, setRetUsers, QStringLiteral(""))
    VLM_ATOMIC_PROPERTY(bool, isSendChangeNotification, setIsSendChangeNotification, false)
    // Shared files instead of a folder: their ids separated by commas.
    VLM_ATOMIC_PROPERTY(QString, fileIDs, setFileIDs, QStringLiteral(""))
    // Sub-folders left out of the share ("" for none).
    VLM_ATOMIC_PROPERTY(QString, shareFilterPath, setShareFilterPath, QStringLiteral(""))

private:
    void copyFields(const ShareDetailInfo& other);

    mutable std::mutex m_propertyMutex;
};

// The records of a share list or a lookup, in order.
using ShareDetailInfoArray = QList<std::shared_ptr<ShareDetailInfo>>;

Q_DECLARE_METATYPE(std::shared_ptr<ShareDetailInfo>)
