#pragma once
// The form fields of one file of an upload batch and the items they make.
// Items have the layout of every upload request (TransferApiUtil's
// GetHeaderItem and GetLastItem); a batch numbers its fields per file.
#include <QString>

class HeadInfo {
public:
    QString strFileCaption = QStringLiteral("");
    QString strFileDescr = QStringLiteral("");
    QString strFileNameParam = QStringLiteral("");  // the file's name, in the service's token form
    QString strModifyTime = QStringLiteral("");     // server date text
    QString strProModifyTime = QStringLiteral("");  // previous modification time: empty in a batch
    QString strOverWrite = QStringLiteral("");
    QString strFileSize = QStringLiteral("");
    QString strOffset = QStringLiteral("");
    QString strBytes = QStringLiteral("");
    QString strEncoSvrFolderPath = QStringLiteral("");
    QString strEncoLocalFolderPath = QStringLiteral("");
    QString strSessionID = QStringLiteral("");
    QString strlocalFileName = QStringLiteral("");
    QString strMd5 = QStringLiteral("");
    QString strServerPath = QStringLiteral("");  // the file's folder, in the service's form
    qint64 nNumFiles = 0;

    // The numbered field items of file nId: fileName<n>, fileCaption<n>,
    // fileDescr<n>, modifyTime<n>, previousModifyTime<n>, fileSize<n> and
    // folderPath<n>, in this order. Null when strSeqParamBegin is null.
    // bUnused is kept for the callers' form and not read.
    static QString GetHeadInfo(bool bUnused, const HeadInfo& headInfo, const QString& strSeqParamBegin, int nId);
    // One field item; null when strSeqParamBegin is null.
    static QString getHeadItem(const QString& strHeadItem, const QString& strHeadItemValue,
                               const QString& strSeqParamBegin);
    // The head of the file item (its data follows); null when strSeqParamBegin is null.
    static QString GetLastItem(const QString& strHeadItem, const QString& strHeadItemValue,
                               const QString& strSeqParamBegin);
};
