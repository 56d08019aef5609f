// The search family: items of the server storage found by name, folder,
// modification time and size, one page of hits at a time. Its page is the
// emulator's search family (service/pages/SearchPages.cpp).
#include "TransferApiUtil.h"

#include "FileNameOfCharacterMapping.h"
#include "PathInfo+ServiceName.h"
#include "ResultCode.h"
#include "SearchConditionInfo.h"
#include "SearchResultInfo.h"
#include "ServiceCall.h"

#include <Functions.h>
#include <ReplyElements.h>

namespace {

// The keys of one hit, in the reply's order.
const char* const kHitKeys[] = {
    "RETURN_OBJID",      "RETURN_OBJNAME",       "RETURN_OBJPATH",         "RETURN_OBJTYPE",
    "RETURN_OBJSIZE",    "RETURN_SUBFILESCOUNT", "RETURN_SUBFOLDERSCOUNT", "RETURN_MODIFYTIME",
    "RETURN_CREATETIME", "RETURN_SHAREID",       "RETURN_PERMISSIONID",
};
constexpr qsizetype kHitValues = sizeof(kHitKeys) / sizeof(kHitKeys[0]);

// A server date ("MM/dd/yyyy HH:mm:ss", UTC); invalid when it is none.
QDateTime serverDate(const QString& text) {
    const QString iso = Functions::ConverToISO8601(text);
    return iso.isNull() ? QDateTime() : QDateTime::fromString(iso, Qt::ISODate);
}

// A date bound of the search: a server date, escaped.
QString dateBound(bool filter, const QDateTime& date) {
    if (!filter) return QStringLiteral("");
    const QString text = Functions::stringFromSvrDate(date);
    return TransferApiUtil::EncodeURL(text.isNull() ? QStringLiteral("") : text);
}

}  // namespace

std::optional<QStringList> TransferApiUtil::GetSearchValuesByKeys(const QString& reply) {
    if (reply.isNull()) return std::nullopt;
    // The hits follow the status element.
    vlm::reply::ElementWalker walk(reply);
    vlm::reply::Element e;
    qsizetype from = -1;
    while (walk.next(e)) {
        if (e.keyLength() == 13 && e.keyIn(reply) == QLatin1String("RETURN_STATUS")) {
            from = e.end;
            break;
        }
    }
    if (from < 0) return std::nullopt;
    QStringList values;
    from = Functions::FindValueByKey(QStringLiteral("RETURN_TOTAL"), reply, from, values);
    if (from < 0) return std::nullopt;
    for (;;) {
        for (const char* key : kHitKeys) {
            from = Functions::FindValueByKey(QLatin1String(key), reply, from, values);
            if (from < 0) return values;
        }
    }
}

quint64 TransferApiUtil::GetSearchResultLis(const SearchConditionInfo* condition, SearchResultInfoArray* outArray) {
    if (!condition || !outArray) return KespParameterError;
    const QString folder = condition->strSearchFolderPath();
    const QString name = condition->strSearchName();
    const bool byTime = condition->bFilterTime();
    return ServiceCall(QStringLiteral("/api/File/Search.aspx?sesID=%@&parentPath=%@&objName=%@&page=%d&pageSize=%d"
                                      "&afterDate=%@&beforeDate=%@&minSize=%qu&maxSize=%qu"),
                       {ServiceCall::sessionID,
                        EncodeURL(FileNameOfCharacterMapping::shareFileNameMap().mappingSvcPath(
                            folder.isNull() ? QStringLiteral("") : folder, false)),
                        EncodeURL(name.isNull() ? QStringLiteral("") : name), QString::number(condition->iPage()),
                        QString::number(condition->iPageSize()), dateBound(byTime, condition->modifyTimeStart()),
                        dateBound(byTime, condition->modifyTimeEnd()), QString::number(condition->minSize()),
                        QString::number(condition->maxSize())})
        // A read: a reply without a status reads as one without hits.
        .readsMissingStatusAs(KespNoError)
        .run([outArray](const ServiceReply& reply) {
            const std::optional<QStringList> values = GetSearchValuesByKeys(reply.text());
            if (!values || values->isEmpty()) return KespNoError;
            const FileNameOfCharacterMapping& mapping = FileNameOfCharacterMapping::shareFileNameMap();
            const qint32 total = values->at(0).toInt();
            // Only whole hits: a reply cut inside one ends before it.
            for (qsizetype at = 1; at + kHitValues <= values->size(); at += kHitValues) {
                const QStringList hit = values->mid(at, kHitValues);
                SearchResultInfo result;
                result.setITotal(total);
                result.setObjID(hit.at(0).toLongLong());
                result.setObjName(mapping.mappingLocalName(hit.at(1)));
                result.setBServiceName(isServiceName(hit.at(1)));
                result.setObjPath(mapping.mappingLocal(hit.at(2)));
                result.setBFolder(hit.at(3) == QStringLiteral("0"));
                result.setObjSize(hit.at(4).toLongLong());
                result.setSubFileCount(hit.at(5).toInt());
                result.setSubFodlerCount(hit.at(6).toInt());
                result.setModifyTime(serverDate(hit.at(7)));
                result.setCreateTime(serverDate(hit.at(8)));
                result.setShareID(hit.at(9).toLongLong());
                result.setPermissionID(qint32(hit.at(10).toDouble()));
                outArray->append(result);
            }
            return KespNoError;
        });
}
