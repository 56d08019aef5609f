#pragma once
// The values of an upload beyond what TransferInfo holds.
#include <RecordProperty.h>

#include <QString>

#include <atomic>
#include <memory>

// The untyped handle exchanged between an upload request and the transport.
using UploadHandle = void*;

class UploadFileInfo {
    VLM_PROPERTY(QString, caption, setCaption)              // the "fileCaption" field
    VLM_PROPERTY(QString, description, setDescription)      // the "fileDescr" field
    VLM_PROPERTY(QString, preModifyDate, setPreModifyDate)  // the "previousModifyTime" field
    VLM_PROPERTY(quint64, locFileSize, setLocFileSize, 0)   // size of the local file
    VLM_PROPERTY(bool, bUploadTaskList, setBUploadTaskList, false)
    VLM_PROPERTY(UploadHandle, uploadHandle, setUploadHandle,
                 nullptr)                             // exchanged between the request and the transport
    VLM_PROPERTY(bool, bDropBox, setBDropBox, false)  // to a drop box (Upload_dropbox.aspx)

public:
    // The upload's own count of bytes sent into another user's share (free
    // plan): 0 until the size check starts it; the parts of one upload share
    // it, also when they run in parallel.
    std::atomic<quint64>& uploadShareBytes() const { return *m_uploadShareBytes; }

private:
    std::shared_ptr<std::atomic<quint64>> m_uploadShareBytes = std::make_shared<std::atomic<quint64>>(0);
};
