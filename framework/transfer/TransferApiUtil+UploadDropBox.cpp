// Upload of one file to the drop box (logs sent to support): the decision
// road of a drop-box upload, which always takes the gzip road's reader.
#include <TransferApiUtil.h>

#include "LocalFileState.h"
#include "ManageUploadMD5.h"
#include "ProgressCallback.h"
#include "TransferInfo.h"
#include "UploadFileInfo.h"

#include <ResultCode.h>

#include <Functions.h>
#include <LoadString.h>
#include <NSString+ServerPath.h>
#include <StringFormat.h>

namespace {

// The part size the reader starts with.
constexpr quint64 kPartSize = 131072;

}  // namespace

quint64 TransferApiUtil::UploadDropBoxFile(TransferInfo* info, UploadFileInfo* uploadInfo,
                                           ManageUploadMD5* manageUploadMD5) {
    if (!info || !uploadInfo) return KespParameterError;
    const QString svrFile = info->svrFile();
    const QString locFile = info->locFile();
    const std::shared_ptr<TrueProgressCallback> progress = info->progress();

    // No same-file check, no folder type (never encrypted), no resume, no
    // digest: the drop box keeps nothing to compare with.
    const std::optional<LocalFileState> state = LocalFileState::of(locFile);
    if (!state) return KespFileError;
    const quint64 size = quint64(state->size);

    const QString svrFolder = stringByDeletingSvrLastPathComponent(svrFile);
    uploadInfo->uploadShareBytes().store(0);
    if (!IsPaidUser(QString()) && Functions::IsSharePath(svrFolder))
        AddUploadShareBytes(size, svrFolder, false, uploadInfo->uploadShareBytes());

    const bool bPublish = info->bPublish();
    const QString realSvrPath = Functions::IsPublishPath(svrFile) ? Functions::DecodePublishPath(svrFile) : svrFile;
    const QString msg = stringWithFormat(
        LoadString::GetValueByKey(QStringLiteral("UploadingMessage"), QStringLiteral("UploadingMessage")), {locFile});
    info->setMsg(msg);

    // Every drop-box file takes the reader's road, whatever its size: an
    // empty file reads no part and sends nothing. Nothing resumes a drop-box
    // upload, so it keeps no resume record.
    quint64 result = ZipUploadFileData(locFile, svrFile, size, kPartSize, info, uploadInfo, 0, false, realSvrPath,
                                       bPublish, manageUploadMD5, *state);
    if (progress) progress->setBCancelMD5(true);
    if (result == KespWholeFileUploaded) result = KespNoError;
    return result;
}
