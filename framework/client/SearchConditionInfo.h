#pragma once
// What a search of the server storage looks for
// (TransferApiUtil::GetSearchResultLis): a name or pattern below a folder,
// optionally within modification times and sizes, one page of hits at a
// time. The record belongs to whoever made it.
#include "RecordProperty.h"

#include <QDateTime>
#include <QString>

class SearchConditionInfo {
    // The server folder to search ("/" form).
    VLM_PROPERTY(QString, strSearchFolderPath, setStrSearchFolderPath)
    // The name or pattern ("*" and "?" as wildcards).
    VLM_PROPERTY(QString, strSearchName, setStrSearchName)
    // Not consulted by the search: the sizes are sent as they stand, so a
    // search without a size bound leaves both 0.
    VLM_PROPERTY(bool, bFilterSize, setBFilterSize, false)
    VLM_PROPERTY(quint64, minSize, setMinSize, 0)
    VLM_PROPERTY(quint64, maxSize, setMaxSize, 0)
    // The page asked for (from 0) and the hits per page.
    VLM_PROPERTY(qint32, iPage, setIPage, 0)
    VLM_PROPERTY(qint32, iPageSize, setIPageSize, 3000)
    // The modification times are sent only when bFilterTime is set.
    VLM_PROPERTY(bool, bFilterTime, setBFilterTime, false)
    VLM_PROPERTY(QDateTime, modifyTimeStart, setModifyTimeStart)
    VLM_PROPERTY(QDateTime, modifyTimeEnd, setModifyTimeEnd)

public:
    // Not sent by the search; no accessors.
    qint32 type = 2;
};
