/*
 * Plain data holders for one server item: a base with what files and folders share, and two
 * variants adding their own fields. Nothing here ties the fields together, so whoever fills an
 * object must set pathSizeKnown along with pathSize; otherwise a size of zero cannot be told from
 * an unknown one.
 */
#pragma once
// Details of one server item, with the file and folder variants.
#include "RecordProperty.h"

#include <QDateTime>
#include <QString>

class PathDetailInfo {
    VLM_PROPERTY(quint64, pathID, setPathID, 0)
    VLM_PROPERTY(quint64, customerID, setCustomerID, 0)
    VLM_PROPERTY(quint64, parentID, setParentID, 0)
    VLM_PROPERTY(quint64, pathSize, setPathSize, 0)
    VLM_PROPERTY(bool, pathSizeKnown, setPathSizeKnown, false)  // the reply's size was a whole number
    VLM_PROPERTY(quint64, creatorID, setCreatorID, 0)
    VLM_PROPERTY(QDateTime, modifyDate, setModifyDate)
    VLM_PROPERTY(QDateTime, createDate, setCreateDate)
    VLM_PROPERTY(QString, pathName, setPathName)
    VLM_PROPERTY(QString, caption, setCaption)
    VLM_PROPERTY(QString, description, setDescription)
    VLM_PROPERTY(QString, status, setStatus)
    VLM_PROPERTY(QString, fullPath, setFullPath)

public:
    // Virtual so that a file or folder variant can be deleted through a base pointer.
    virtual ~PathDetailInfo() = default;
};

class FileDetailInfo : public PathDetailInfo {
    VLM_PROPERTY(quint64, photoWidth, setPhotoWidth, 0)
    VLM_PROPERTY(quint64, photoHeight, setPhotoHeight, 0)
    VLM_PROPERTY(double, downloadPrice, setDownloadPrice, 0)
    VLM_PROPERTY(double, publishPrice, setPublishPrice, 0)
    VLM_PROPERTY(float, permission, setPermission, 0)
};

class FolderDetailInfo : public PathDetailInfo {
    VLM_PROPERTY(qint32, type, setType, 0)
};
