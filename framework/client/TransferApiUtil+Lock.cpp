// The lock family: the locks below a server folder, and taking or giving back
// the lock of a server file, so that other users and devices see it as being
// edited. Its pages are the emulator's lock family
// (service/pages/LockPages.cpp).
#include "TransferApiUtil.h"

#include "APISettings.h"
#include "ClientLog.h"
#include "FileNameOfCharacterMapping.h"
#include "ReplyColumns.h"
#include "ResultCode.h"
#include "ServiceCall.h"

#include <ManageDebugLog.h>
#include <NSString+ServerPath.h>

namespace {

const QString kLockPage = QStringLiteral(
    "/api/file/LockUnlockFile.aspx?sesid=%@&action=%@&objPath=%@&lockType=%@&lockScope=%@&share=%@&perm=%d");
constexpr int kLockPermission = 7;

const FileNameOfCharacterMapping& mapping() { return FileNameOfCharacterMapping::shareFileNameMap(); }

QString escaped(const QString& text) { return TransferApiUtil::EncodeURL(text.isNull() ? QStringLiteral("") : text); }

// Console lines of the lock calls, masked as the debug log masks them.
void console(const QString& what, const QString& text) {
    qCDebug(lcClient).noquote() << what << ManageDebugLog::maskSecrets(text);
}

// A server date ("MM/dd/yyyy HH:mm:ss", UTC); invalid when it is none.
QDateTime serverDate(const QString& text) {
    const QString iso = Functions::ConverToISO8601(text);
    return iso.isNull() ? QDateTime() : QDateTime::fromString(iso, Qt::ISODate);
}

// The lock described by entry i of a reply (the path aside).
void readLock(ReplyColumns& c, qsizetype i, FileLockInfo& lock) {
    lock.setFileName(c.text("RETURN_OBJNAME", i));
    lock.setOwner(c.text("RETURN_OBJOWNER", i));
    lock.setLockDate(serverDate(c.text("RETURN_OBJLOCKTIME", i)));
    lock.setExpireationDate(serverDate(c.text("RETURN_OBJEXPIREATIONTIME", i)));
    lock.setFileType(c.text("RETURN_OBJTYPE", i));
    lock.setLockBy(c.text("RETURN_OBJLOCKEDBY", i));
    lock.setOwnerName(c.text("RETURN_OBJOWNERNAME", i));
    lock.setLockType(c.text("RETURN_OBJLOCKTYPE", i));
    lock.setLockScroper(c.text("RETURN_OBJLOCKSCROPE", i));
}

// The service's explanation of a refusal, for the caller to show.
QString description(const ServiceReply& reply) {
    const QString text = reply.value("RETURN_STATUSDESCR");
    return text.isNull() ? QStringLiteral("") : text;
}

// One lock or unlock request of the path; a reply without a status is no
// answer (nothing is known to have changed).
ServiceCall lockCall(const QString& action, const QString& path, const QString& lockType, const QString& lockScope) {
    const QString share = Functions::IsSharePath(path) ? QStringLiteral("true") : QStringLiteral("false");
    return ServiceCall(kLockPage, {ServiceCall::sessionID, action, escaped(mapping().mappingSvcPath(path, false)),
                                   escaped(lockType), escaped(lockScope), share, QString::number(kLockPermission)})
        .readsMissingStatusAs(KespNetError);
}

}  // namespace

void TransferApiUtil::parseLockFileList(const QString& reply, const QString&, FileLockInfoDict& outDict) {
    ReplyColumns c(reply);
    const qsizetype count = c.count("RETURN_OBJNAME");
    for (qsizetype i = 0; i < count; ++i) {
        QString path = mapping().mappingLocal(c.text("RETURN_OBJPATH", i));
        if (path.isEmpty()) continue;
        auto lock = std::make_shared<FileLockInfo>();
        readLock(c, i, *lock);
        // The service names either the file or the folder that holds it.
        const QString last = svrLastPathComponent(path);
        if (last.isEmpty() || last.compare(lock->fileName(), Qt::CaseInsensitive) != 0)
            path = stringByAppendingSvrPathComponent(path, lock->fileName());
        lock->setLockPath(path);
        outDict.insert(path.toLower(), lock);
    }
}

quint64 TransferApiUtil::refreshLockFileList(const QString& path, const QString& strRecursive,
                                             FileLockInfoDict& outDict) {
    const QString folder = path.isNull() ? QStringLiteral("") : path;
    const QString zip = APISettings::shareSettings().bSupportGZip() ? QStringLiteral("&velmorazip=true") : QString();
    // A read: a reply without a status reads as an empty list.
    return ServiceCall(
               QStringLiteral("/api/file/LockList.aspx?sesid=%@&parentPath=%@&isRecursive=%@"),
               {ServiceCall::sessionID, escaped(mapping().mappingSvcPath(folder, false)), escaped(strRecursive)})
        .append(zip)
        .readsMissingStatusAs(KespNoError)
        .run(
            [&outDict, &folder](const ServiceReply& reply) {
                console(QStringLiteral("refreshLockFileList status:"), reply.status());
                parseLockFileList(reply.text(), folder, outDict);
                return KespNoError;
            },
            [](const ServiceReply& reply) -> quint64 {
                console(QStringLiteral("refreshLockFileList status:"), reply.status());
                if (reply.status() == QStringLiteral("30")) return KespNoError;  // no locks
                return reply.statusCode();
            });
}

quint64 TransferApiUtil::lockFile(FileLockInfo& lockInfo, QString& strRetInfo) {
    const auto logged = [](const ServiceReply& reply) {
        console(QStringLiteral("lockFile:"), reply.address());
        console(QStringLiteral("lockFile reply:"), reply.text());
        console(QStringLiteral("lockFile status:"), reply.status());
    };
    return lockCall(QStringLiteral("lock"), lockInfo.lockPath(), lockInfo.lockType(), lockInfo.lockScroper())
        .run(
            [&](const ServiceReply& reply) {
                logged(reply);
                return KespNoError;
            },
            [&](const ServiceReply& reply) -> quint64 {
                logged(reply);
                const QString& status = reply.status();
                if (status == QStringLiteral("2")) return KespFileError;
                if (status == QStringLiteral("18")) return KespNegativeCash;
                if (status == QStringLiteral("25")) {
                    strRetInfo = description(reply);
                    return KespLockRefused;
                }
                if (status == QStringLiteral("27")) {
                    strRetInfo = description(reply);
                    lockInfo.setBManualLock(true);
                    return KespLockedManually;
                }
                if (status == QStringLiteral("28")) {
                    strRetInfo = description(reply);
                    ReplyColumns c(reply.text());
                    readLock(c, 0, lockInfo);
                    return KespFileLockedByOther;
                }
                return reply.statusCode();
            });
}

quint64 TransferApiUtil::unlockFile(const QString& path, QString& strRetInfo, FileLockInfo& lockInfo) {
    const auto logged = [](const ServiceReply& reply) {
        console(QStringLiteral("unlockFile:"), reply.address());
        console(QStringLiteral("unlockFile reply:"), reply.text());
    };
    // Whatever lock stands, it is given back as a write lock of the whole file.
    return lockCall(QStringLiteral("unlock"), path.isNull() ? QStringLiteral("") : path, QStringLiteral("W"),
                    QStringLiteral("E"))
        .run(
            [&](const ServiceReply& reply) {
                logged(reply);
                return KespNoError;
            },
            [&](const ServiceReply& reply) -> quint64 {
                logged(reply);
                const QString& status = reply.status();
                if (status == QStringLiteral("2")) return KespFileError;
                if (status == QStringLiteral("29")) {
                    strRetInfo = description(reply);
                    return KespUnlockRefused;
                }
                if (status == QStringLiteral("30")) {
                    strRetInfo = description(reply);
                    return KespFileNotLocked;
                }
                if (status == QStringLiteral("31")) {
                    strRetInfo = description(reply);
                    ReplyColumns c(reply.text());
                    readLock(c, 0, lockInfo);
                    return KespLockHeldByOther;
                }
                return reply.statusCode();
            });
}
