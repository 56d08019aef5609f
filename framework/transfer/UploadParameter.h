#pragma once
// The state of one upload request (one part), handed to the transport.
#include <RecordProperty.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class ProgressCallback;

// The untyped handle exchanged between an upload request and the transport.
using UploadHandle = void*;

class UploadParameter {
    VLM_PROPERTY(QString, header, setHeader)  // the Content-Type line of the multipart body
    VLM_PROPERTY(QByteArray, data, setData)   // the whole request body
    // The body as pieces sent one after another (head, part, tail), in place
    // of data when not empty: the part's buffer goes to the transport as it is.
    VLM_PROPERTY(QList<QByteArray>, pieces, setPieces)
    VLM_PROPERTY(QString, svrFile, setSvrFile)
    VLM_PROPERTY(QString, locFile, setLocFile)
    VLM_PROPERTY(quint64, offset, setOffset, 0)
    VLM_PROPERTY(quint64, bytes, setBytes, 0)
    VLM_PROPERTY(quint64, fileLength, setFileLength, 0)  // size of the whole file
    VLM_PROPERTY(quint64, read, setRead, 0)              // bytes handed to the transport so far
    VLM_PROPERTY(std::shared_ptr<ProgressCallback>, progress, setProgress)
    VLM_PROPERTY(bool, bPublish, setBPublish, false)
    VLM_PROPERTY(UploadHandle, uploadHandle, setUploadHandle, nullptr)
    VLM_PROPERTY(qint64, threadID, setThreadID, -1)  // id of the part's worker
    // A part of a file's resumable upload: once its body has gone out whole a
    // cancel waits for its reply (the service acts on it in any case). Not
    // for a drop box's upload, which keeps no partial file and ends at once.
    VLM_PROPERTY(bool, bAnsweredOnceSent, setBAnsweredOnceSent, false)
};
