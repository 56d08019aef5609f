#pragma once
// One share or publish. Copies are independent records, field by field.
#include "RecordProperty.h"

#include <QString>

class ShareDetailInfo {
    VLM_PROPERTY(quint64, shareID, setShareID, 0)
    VLM_PROPERTY(QString, name, setName, QStringLiteral(""))
    VLM_PROPERTY(QString, description, setDescription, QStringLiteral(""))
    VLM_PROPERTY(QString, password, setPassword, QStringLiteral(""))
    VLM_PROPERTY(quint64, visitNum, setVisitNum, 0)
    VLM_PROPERTY(QString, createTime, setCreateTime, QStringLiteral(""))
    VLM_PROPERTY(QString, modifyTime, setModifyTime, QStringLiteral(""))
    VLM_PROPERTY(QString, users, setUsers, QStringLiteral(""))
    VLM_PROPERTY(qint64, catID, setCatID, -1)
    VLM_PROPERTY(qint64, subCatID, setSubCatID, -1)
    VLM_PROPERTY(double, pricePerfile, setPricePerfile, 0)
    VLM_PROPERTY(bool, isSearchable, setIsSearchable, true)
    VLM_PROPERTY(quint64, folderID, setFolderID, 0)
    VLM_PROPERTY(quint64, folderTypeID, setFolderTypeID, 0)
    VLM_PROPERTY(float, permission, setPermission, 3.0f)
    VLM_PROPERTY(quint64, accessTimes, setAccessTimes, 0)
    VLM_PROPERTY(bool, isShare, setIsShare, true)
    VLM_PROPERTY(QString, folderPath, setFolderPath, QStringLiteral(""))
    VLM_PROPERTY(QString, retUsers, setRetUsers, QStringLiteral(""))
    VLM_PROPERTY(bool, isSendChangeNotification, setIsSendChangeNotification, false)
    VLM_PROPERTY(QString, fileIDs, setFileIDs, QStringLiteral(""))
    VLM_PROPERTY(QString, shareFilterPath, setShareFilterPath, QStringLiteral(""))
};
