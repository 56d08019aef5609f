/*
 * Builds the text of an upload's form fields by passing names and values to TransferApiUtil, which
 * sets the layout. GetHeadInfo joins one file's numbered fields through getHeadItem, and
 * GetLastItem makes the item that precedes the file data.
 */
#include "HeadInfo.h"

#include <TransferApiUtil.h>

QString HeadInfo::GetHeadInfo(bool bUnused, const HeadInfo& headInfo, const QString& strSeqParamBegin, int nId) {
    Q_UNUSED(bUnused);
    if (strSeqParamBegin.isNull()) return QString();
    // The number is appended to each field name, so nId 2 gives fileName2 and fileSize2, keeping
    // files of one batch apart.
    const QString n = QString::number(nId);
    const auto item = [&](const char* name, const QString& value) {
        // A null value becomes an empty one, so an unset field still goes through getHeadItem as
        // an item.
        return getHeadItem(QLatin1String(name) + n, value.isNull() ? QStringLiteral("") : value, strSeqParamBegin);
    };
    return item("fileName", headInfo.strFileNameParam) + item("fileCaption", headInfo.strFileCaption) +
           item("fileDescr", headInfo.strFileDescr) + item("modifyTime", headInfo.strModifyTime) +
           item("previousModifyTime", headInfo.strProModifyTime) + item("fileSize", headInfo.strFileSize) +
           item("folderPath", headInfo.strServerPath);
}

QString HeadInfo::getHeadItem(const QString& strHeadItem, const QString& strHeadItemValue,
                              const QString& strSeqParamBegin) {
    return TransferApiUtil::GetHeaderItem(strHeadItem, strHeadItemValue, strSeqParamBegin);
}

QString HeadInfo::GetLastItem(const QString& strHeadItem, const QString& strHeadItemValue,
                              const QString& strSeqParamBegin) {
    return TransferApiUtil::GetLastItem(strHeadItem, strHeadItemValue, strSeqParamBegin);
}
