#pragma once
// What to transfer: given by the caller for a whole transfer, and made by the
// engine per request or range.
#include <RecordProperty.h>

#include <QString>

#include <functional>
#include <memory>

class DownloadContext;
class EncryManager;
class TrueProgressCallback;
class WriteFileForDownload;

class TransferInfo {
    VLM_PROPERTY(QString, svrFile, setSvrFile)   // server path of the file
    VLM_PROPERTY(QString, locFile, setLocFile)   // local path (of a download request: the ".part" path)
    VLM_PROPERTY(QString, url, setUrl)           // full address of this request
    VLM_PROPERTY(quint64, offset, setOffset, 0)  // first byte of the request, in server-file space
    VLM_PROPERTY(quint64, bytes, setBytes, 0)    // bytes of the request (for the caller: the file's size)
    VLM_PROPERTY(std::shared_ptr<TrueProgressCallback>, progress, setProgress)
    VLM_PROPERTY(bool, bShare, setBShare, false)                        // the server path is a share path
    VLM_PROPERTY(bool, bPublish, setBPublish, false)                    // the server path is a publish path
    VLM_PROPERTY(QString, msg, setMsg)                                  // message shown for the transfer
    VLM_PROPERTY(std::shared_ptr<EncryManager>, encryMan, setEncryMan)  // cipher of an encrypted folder's file
    VLM_PROPERTY(std::shared_ptr<WriteFileForDownload>, writeFileThread, setWriteFileThread)  // ranged downloads
    VLM_PROPERTY(qint64, threadID, setThreadID, -1)  // id of the range (from 1001), -1 when none
    // What the requests of one download share (made by DownloadFile)
    VLM_PROPERTY(std::shared_ptr<DownloadContext>, downloadContext, setDownloadContext)
    // Of a caller that looked at the local file before a download: true when
    // the file now at the given path is still the one it looked at (or, when
    // there was none, nothing is there). Unset, the download replaces
    // whatever is there.
    VLM_PROPERTY(std::function<bool(const QString&)>, localUnchanged, setLocalUnchanged)
};
