#pragma once
// One hit of a search of the server storage
// (TransferApiUtil::GetSearchResultLis). The record belongs to whoever
// holds it.
#include "RecordProperty.h"

#include <QDateTime>
#include <QList>
#include <QString>

class SearchResultInfo {
    // The number of hits of the whole search, the same in every record.
    VLM_PROPERTY(qint32, iTotal, setITotal, 0)
    VLM_PROPERTY(qint64, objID, setObjID, 0)
    VLM_PROPERTY(QString, objName, setObjName)
    // The folder that holds the hit ("/" form).
    VLM_PROPERTY(QString, objPath, setObjPath)
    // Left for the caller to fill.
    VLM_PROPERTY(QString, folderPath, setFolderPath)
    VLM_PROPERTY(bool, bFolder, setBFolder, false)
    // Whether the service named the hit with a name it takes (isServiceName):
    // one holding a character it refuses ("\", ":"...), stored as it stands,
    // reads like another name in token form and no request reaches the item.
    VLM_PROPERTY(bool, bServiceName, setBServiceName, true)
    VLM_PROPERTY(qint64, objSize, setObjSize, 0)
    VLM_PROPERTY(qint32, subFileCount, setSubFileCount, 0)
    VLM_PROPERTY(qint32, subFodlerCount, setSubFodlerCount, 0)  // spelling kept
    VLM_PROPERTY(QDateTime, modifyTime, setModifyTime)
    VLM_PROPERTY(QDateTime, createTime, setCreateTime)
    VLM_PROPERTY(qint64, shareID, setShareID, 0)
    // The permission level, truncated to an integer (6.5 reads as 6).
    VLM_PROPERTY(qint32, permissionID, setPermissionID, 0)
};

// The hits of a search, in reply order.
using SearchResultInfoArray = QList<SearchResultInfo>;
