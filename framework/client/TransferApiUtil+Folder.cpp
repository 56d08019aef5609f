// The folder family: the listing of a server folder. Its pages are the
// emulator's folder family (service/pages/FolderPages.cpp).
#include "TransferApiUtil.h"

#include "APISettings.h"
#include "FileNameOfCharacterMapping.h"
#include "Functions.h"
#include "ManageDebugLog.h"
#include "ResultCode.h"
#include "ServiceCall.h"
#include "SubPathItem.h"

#include <QStringList>

namespace {

const QString kListFormat = QStringLiteral(
    "/api/file/GetFolderFileList.aspx?sesID=%@&parentPath=%@&recursive=%d&fetchMethod=%d&fetchNumber=%d&newReturn=1");
const QString kListFailure = QStringLiteral("GetSubFileFolderList error:%1");
const QString kGzipFlag = QStringLiteral("&velmorazip=true");

// The compressed reply when the service allows it.
QString gzipTail() { return APISettings::shareSettings().bSupportGZip() ? kGzipFlag : QString(); }

QDateTime isoDate(const QString& serverDate) {
    const QString iso = Functions::ConverToISO8601(serverDate);
    if (iso.isNull()) return QDateTime();
    return QDateTime::fromString(iso, Qt::ISODate);
}

// The items of a listing reply whose status is "0", 14 values each, in
// reply order; a reply cut inside an item is no listing.
quint64 readListing(const ServiceReply& reply, QList<SubPathItem>& outArray) {
    const std::optional<QStringList> values = Functions::GetValueArrayByKeyEx(reply.text());
    if (!values || values->size() % 14 != 0) return KespNetError;
    const FileNameOfCharacterMapping& mapping = FileNameOfCharacterMapping::shareFileNameMap();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (qsizetype i = 0; i < values->size(); i += 14) {
        const QStringList g = values->mid(i, 14);
        SubPathItem item;
        item.iPathID = g.at(0).toLongLong();
        item.name = mapping.mappingLocalName(g.at(1));
        item.mapPath = g.at(2);
        item.path = mapping.mappingLocal(g.at(2));
        item.bFolder = g.at(3) == QStringLiteral("0");
        item.iSize = qMax<qint64>(0, g.at(4).toLongLong());
        item.iFiles = qMax(0, g.at(5).toInt());
        item.iFolders = qMax(0, g.at(6).toInt());
        item.modifyTime = isoDate(g.at(7));
        item.createdTime = isoDate(g.at(8));
        item.iShareID = g.at(9).toLongLong();
        item.permissionID = g.at(10).toFloat();
        item.bShow = g.at(11) != QStringLiteral("N");
        item.fileMD5Code = g.at(12);
        item.iCreateID = g.at(13).toLongLong();
        item.lastRefreshDate = now;
        outArray.append(item);
    }
    return KespNoError;
}

}  // namespace

// A reply without a status line is no listing: read as an empty folder it
// would make the items look deleted (the road reads it as KespNetError).

quint64 TransferApiUtil::GetSubFileFolderList(const QString& address, bool, bool, QList<SubPathItem>& outArray) {
    return ServiceCall::toAddress(address)
        .withoutReLogon()
        .logsFailure(kListFailure)
        .run([&outArray](const ServiceReply& reply) { return readListing(reply, outArray); });
}

quint64 TransferApiUtil::GetSubFileFolderList(const QString& path, bool isRecursive, int fetchMode, int fetchNumber,
                                              QList<SubPathItem>& outArray) {
    if (path.isEmpty()) return KespParameterError;
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("GetSubFileFolderList:%1").arg(path));
    const QString serverPath = EncodeURL(FileNameOfCharacterMapping::shareFileNameMap().mappingSvcPath(path, false));
    return ServiceCall(kListFormat, {ServiceCall::sessionID, serverPath, QString::number(isRecursive ? 1 : 0),
                                     QString::number(fetchMode), QString::number(fetchNumber)})
        .append(gzipTail())
        .logsFailure(kListFailure)
        .run([&outArray](const ServiceReply& reply) { return readListing(reply, outArray); });
}

quint64 TransferApiUtil::GetSubFileFolderList(const QString& path, bool isRecursive, int fetchMode, int fetchNumber,
                                              bool isShare, bool isPublish, quint64 shareID,
                                              QList<SubPathItem>& outArray) {
    if (path.isEmpty()) return KespParameterError;
    const QString shareTail = isShare || isPublish ? QStringLiteral("&shareID=%1").arg(shareID) : QString();
    return ServiceCall(kListFormat, {ServiceCall::sessionID, path, QString::number(isRecursive ? 1 : 0),
                                     QString::number(fetchMode), QString::number(fetchNumber)})
        .append(shareTail + gzipTail())
        .withoutReLogon()
        .logsFailure(kListFailure)
        .run([&outArray](const ServiceReply& reply) { return readListing(reply, outArray); });
}
