/*
 * Prepares paths, names and texts as page values, tests for and asks about the application's data
 * folder, logs unexpected replies and ends progress records. The folder test and the question do
 * not call each other, so a caller has to combine them. Only EndsProgress holds state, a borrowed
 * record pointer.
 */
#include "ItemChangeSupport.h"

#include "OperationProgress.h"
#include "ServiceCall.h"
#include "TransferApiUtil.h"

#include <FileNameOfCharacterMapping.h>
#include <Functions.h>
#include <LoadString.h>
#include <ManageDebugLog.h>
#include <NSString+ServerPath.h>
#include <VLMMessagebox.h>

namespace vlm::items {

QString pathValue(const QString& path) {
    // Escaping comes last, so that characters the mapping puts in are escaped too.
    return TransferApiUtil::EncodeURL(
        FileNameOfCharacterMapping::shareFileNameMap().mappingSvcPath(Functions::DecodePublishPath(path), false));
}

QString nameValue(const QString& name) {
    return TransferApiUtil::EncodeURL(FileNameOfCharacterMapping::shareFileNameMap().mappingSvcName(name));
}

QString textValue(const QString& text) { return text.isNull() ? QStringLiteral("") : TransferApiUtil::EncodeURL(text); }

QString applicationDataPath() {
    QString path = LoadString::GetValueByKey(QStringLiteral("ApplicationDataPath"), QStringLiteral("\\VelmoraData"));
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

bool isInApplicationData(const QString& path) {
    const QString folder = applicationDataPath();
    // A blank folder text means that no path counts as inside.
    return !folder.trimmed().isEmpty() && IsSubPathforPath(path, folder, true);
}

bool confirmApplicationDataChange(bool isDelete) {
    const QString action = isDelete
                               ? LoadString::GetValueByKey(QStringLiteral("DeleteString"), QStringLiteral("delete"))
                               : LoadString::GetValueByKey(QStringLiteral("RenameString"), QStringLiteral("rename"));
    QString text = LoadString::GetValueByKey(QStringLiteral("HintWithModifyDataFolder"),
                                             QStringLiteral("HintWithModifyDataFolder"));
    text.replace(QStringLiteral("%@"), action);
    return VLMMessagebox::InitWithMessage(QStringLiteral(""), text, 2) == VLMMessagebox::kYes;
}

void logUnexpected(const QString& what, const ServiceReply& reply) {
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("Unexpected error: ") + what);
    ManageDebugLog::shareManageDebugLog().AddLog(reply.address());
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("Unexpected error:") + reply.text());
}

void EndsProgress::now() {
    // The destructor calls this as well, so after an early call -1 is written again at scope end.
    // The record may be null, otherwise it must outlive this object.
    if (m_progress) m_progress->setTotalSize(-1);
}

}  // namespace vlm::items
