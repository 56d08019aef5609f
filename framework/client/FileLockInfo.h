#pragma once
// One lock of a server file, as the lock calls read and take it
// (TransferApiUtil+Lock.cpp), and as the application's lock list keeps it.
// The service calls fill the first ten fields; the last five are the lock
// list's own. The record belongs to whoever holds it.
#include "RecordProperty.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <memory>

class FileLockInfo {
public:
    // Dates at now, pid -1, the rest empty or false.
    FileLockInfo();
    // The same, made shared (the lock list makes its records so).
    static std::shared_ptr<FileLockInfo> initFileLockInfo() { return std::make_shared<FileLockInfo>(); }

    VLM_PROPERTY(QString, fileName, setFileName, QStringLiteral(""))
    // The locked file's server path ("/" form).
    VLM_PROPERTY(QString, lockPath, setLockPath, QStringLiteral(""))
    // The owner's account.
    VLM_PROPERTY(QString, owner, setOwner, QStringLiteral(""))
    VLM_PROPERTY(QDateTime, lockDate, setLockDate)
    VLM_PROPERTY(QDateTime, expireationDate, setExpireationDate)  // spelling kept
    VLM_PROPERTY(QString, fileType, setFileType, QStringLiteral(""))
    // Who holds the lock.
    VLM_PROPERTY(QString, lockBy, setLockBy, QStringLiteral(""))
    // The owner's display name.
    VLM_PROPERTY(QString, ownerName, setOwnerName, QStringLiteral(""))
    // Sent with a lock request.
    VLM_PROPERTY(QString, lockType, setLockType, QStringLiteral(""))
    VLM_PROPERTY(QString, lockScroper, setLockScroper, QStringLiteral(""))  // spelling kept
    VLM_PROPERTY(bool, bInit, setBInit, false)
    // Taken by the user, not automatically.
    VLM_PROPERTY(bool, bManualLock, setBManualLock, false)
    // The local application that holds the cached file, since when, its process.
    VLM_PROPERTY(QString, associateAppName, setAssociateAppName)
    VLM_PROPERTY(QDateTime, startingLockTime, setStartingLockTime)
    VLM_PROPERTY(qint64, pid, setPid, -1)
    // The lock is to be given back automatically.
    VLM_PROPERTY(bool, bAutoUnlock, setBAutoUnlock, false)
};

// A lock list: the lower-cased lock path to its record.
using FileLockInfoDict = QHash<QString, std::shared_ptr<FileLockInfo>>;
