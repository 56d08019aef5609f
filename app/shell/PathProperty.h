#pragma once
// One row of a sync task's path table: an item as the server and the local
// disk last showed it, and what the pass decided for it. Folder
// synchronisation adds what it needs beside these fields.
#include <RecordProperty.h>

#include <QDateTime>
#include <QString>

class PathProperty {
    VLM_PROPERTY(QString, svrPath, setSvrPath)  // "\" separators
    VLM_PROPERTY(QDateTime, svrFileModifyDate, setSvrFileModifyDate)
    VLM_PROPERTY(quint64, svrFileID, setSvrFileID, 0)
    VLM_PROPERTY(quint64, svrFileSize, setSvrFileSize, 0)
    VLM_PROPERTY(QString, localPath, setLocalPath)  // "/" separators
    VLM_PROPERTY(QDateTime, localFileModifyDate, setLocalFileModifyDate)
    VLM_PROPERTY(quint64, localFileID, setLocalFileID, 0)
    VLM_PROPERTY(quint64, localFileSize, setLocalFileSize, 0)
    VLM_PROPERTY(bool, bFolder, setBFolder, false)
    VLM_PROPERTY(qint64, compareNumber, setCompareNumber, 0)
    VLM_PROPERTY(int, nActionType, setNActionType, 0)
};
