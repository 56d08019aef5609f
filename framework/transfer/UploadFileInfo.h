#pragma once
// The values of an upload beyond what TransferInfo holds.
#include <RecordProperty.h>

#include <QString>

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
};
