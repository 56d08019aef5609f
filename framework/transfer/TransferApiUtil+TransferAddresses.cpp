// Addresses of transfers handed to other callers; none of them sends a
// request. The download engine builds its own ranged addresses
// (TransferApiUtil+DownloadFile.cpp).
#include "TransferInfo.h"

#include <PathInfo.h>
#include <ResultCode.h>
#include <ServiceCall.h>
#include <TransferApiUtil.h>

#include <FileNameOfCharacterMapping.h>
#include <Functions.h>

#include <QUrl>

namespace {

// The address of the stream page's format with the session id, the file's
// path in the service's form (escaped by `escape`), start 0 and the length;
// "&share=true" for a share path. Null when no address can be built.
QString streamAddress(const QString& format, const QString& svrFile, quint64 length,
                      QString (*escape)(const QString&)) {
    const QString base = TransferApiUtil::GetFullURLWithSubURL(format);
    if (base.isEmpty()) return QString();
    const QString mapped = FileNameOfCharacterMapping::shareFileNameMap().mappingSvcPath(svrFile, false);
    QString address = fillPageFormat(base, {TransferApiUtil::shareTransferApiUtil().sessionID(), escape(mapped),
                                            QStringLiteral("0"), QString::number(length)});
    if (Functions::IsSharePath(svrFile)) address += QStringLiteral("&share=true");
    if (TransferApiUtil::checkFullURL(address) != KespNoError) return QString();
    return address;
}

QString componentEscape(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

}  // namespace

QString TransferApiUtil::GetDownloadFileURL(const PathInfo* info) {
    if (!info) return QString();
    return streamAddress(QStringLiteral("/file/DF.aspx?sesID=%@&filePath=%@&startByte=%qu&numBytes=%qu&separator=|"),
                         info->path(), info->iSize(), &TransferApiUtil::EncodeURL);
}

QString TransferApiUtil::GetDownloadTaskURL(const TransferInfo* info) {
    if (!info) return QString();
    return streamAddress(
        QStringLiteral("/file/DF.aspx?sesID=%@&filePath=%@&startByte=%qu&numBytes=%qu&outputErrorInHeader=true"),
        info->svrFile(), info->bytes(), &componentEscape);
}

QString TransferApiUtil::GetUploadTaskURL(const TransferInfo*) { return QString(); }

QString TransferApiUtil::GetiOSBackgroundUploadURL() {
    QString address =
        ServiceWebAddress() + fillPageFormat(QStringLiteral("/api/file/Upload.aspx?sesID=%@&checkMaxSubItems=true"),
                                             {EncodeURL(shareTransferApiUtil().sessionID())});
    address += address.endsWith(QLatin1String(".aspx")) ? QLatin1Char('?') : QLatin1Char('&');
    return address + GetSrcRefString() + QStringLiteral("&overwrite=true");
}
