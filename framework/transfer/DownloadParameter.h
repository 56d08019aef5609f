#pragma once
// The state of one download request, handed to the transport's write
// callback (CurlWrapper::DownloadData).
#include <RecordProperty.h>

#include <QString>

#include <memory>

class EncryManager;
class FileHandle;
class DownloadContext;
class ProgressCallback;
class WriteFileForDownload;

class DownloadParameter {
    VLM_PROPERTY(std::shared_ptr<FileHandle>, fileHandle, setFileHandle)  // the file, when there is no writer
    VLM_PROPERTY(std::shared_ptr<ProgressCallback>, progress, setProgress)
    VLM_PROPERTY(bool, bFirstDownload, setBFirstDownload, true)  // the stream's header is still to be read
    VLM_PROPERTY(bool, bDownloadFile, setBDownloadFile, true)    // a file (with the header); false for thumbnails
    VLM_PROPERTY(bool, bPublish, setBPublish, false)
    VLM_PROPERTY(bool, bEncrypt, setBEncrypt, false)     // the file is enciphered
    VLM_PROPERTY(quint64, fileLength, setFileLength, 0)  // the header's FILELENGTH
    // The bytes the request asked for: a FILELENGTH that differs stops the
    // request before any file byte is used (0: not checked).
    VLM_PROPERTY(quint64, expectedLength, setExpectedLength, 0)
    VLM_PROPERTY(quint64, offset, setOffset, 0)  // local-file position of the request's first byte
    VLM_PROPERTY(QString, svrFile, setSvrFile)
    VLM_PROPERTY(QString, locFile, setLocFile)       // the final local path (without ".part")
    VLM_PROPERTY(quint64, nRetCode, setNRetCode, 0)  // why the write callback stopped the request
    VLM_PROPERTY(std::shared_ptr<EncryManager>, encryMan, setEncryMan)
    VLM_PROPERTY(std::shared_ptr<WriteFileForDownload>, writeFileThread, setWriteFileThread)
    VLM_PROPERTY(qint64, threadID, setThreadID, -1)             // range id
    VLM_PROPERTY(bool, bFirstDecrypt, setBFirstDecrypt, false)  // the request starts with the 128-byte header
    VLM_PROPERTY(std::shared_ptr<DownloadContext>, downloadContext, setDownloadContext)  // the whole download's
};
