#pragma once
// One item of a server folder listing, as the listing call fills it.
#include <QDateTime>
#include <QString>

struct SubPathItem {
    qint64 iPathID = 0;  // object id
    QString name;        // local form of the name
    QString mapPath;     // the path as the service sent it
    QString path;        // local form of the path
    bool bFolder = false;
    qint64 iSize = 0;       // never negative
    int iFiles = 0;         // never negative
    int iFolders = 0;       // never negative
    QDateTime modifyTime;   // UTC
    QDateTime createdTime;  // UTC
    qint64 iShareID = 0;
    float permissionID = 0;
    bool bShow = true;  // false for an item the service marks hidden
    QString fileMD5Code;
    qint64 iCreateID = 0;
    QDateTime lastRefreshDate;
};
