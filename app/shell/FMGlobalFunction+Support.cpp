// FMGlobalFunction: sending the program's logs and crash reports to support,
// with the user's comment in a mail, under the wait dialog.
#include "shell/FMGlobalFunction.h"
#include "shell/FMLoopController.h"
#include "shell/ShellLog.h"

#include <CSystemInformation.h>
#include <CustomerInfo.h>
#include <FileNameOfCharacterMapping.h>
#include <LoadString.h>
#include <ManageDebugLog.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>
#include <TransferInfo.h>
#include <UploadFileInfo.h>
#include <VLMMessagebox.h>
#include <VLMSetting.h>
#include <XdgPaths.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QThread>

namespace {

// Crash reports of the program begin with this name.
const char* const kCrashReportName = "Velmora FileManager";
const char* const kUploadFolderName = "DebugLogToUpload";
const char* const kLogNames[] = {"VLMLog.txt", "OldVLMLog.txt"};
// Secrets shorter than this are left in place: replacing every occurrence of
// a two-letter text would garble the log and protect little.
constexpr qsizetype kShortestMaskedSecret = 4;

QString text(const char* key, const char* defaultText = "") {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromUtf8(defaultText));
}

// The worker of sendEventLogsToSupport, under its wait dialog.
quint64 sendLogsProc(const QString& comment) {
    // The steps run in a fixed order: collect the files, mail the comment with the folder's name,
    // then upload into that folder. Cancelling is looked at between the steps.
    LoopWork work(QThread::currentThread());
    work.begin(text("SendingLogsToSupport"));
    const auto cancelled = [&] { return work.cancelled(); };

    // Crash reports are listed by their own paths, the logs by the paths of their masked copies.
    QStringList files;
    FMGlobalFunction::scanCrashReports(QString::fromLatin1(kCrashReportName), files);
    const QString logFolder = ManageDebugLog::shareManageDebugLog().debugFilePath();
    const QString uploadFolder = FMGlobalFunction::debugLogUploadFolder();
    for (const char* name : kLogNames) {
        const QString source = logFolder + QLatin1Char('/') + QLatin1String(name);
        const QString copy = uploadFolder + QLatin1Char('/') + QLatin1String(name);
        QFile::remove(copy);  // an older copy is replaced, or goes when its log has
        // A log that is missing or cannot be copied is left out; the sending goes on without it.
        if (QFileInfo::exists(source) && FMGlobalFunction::copyLogForUpload(source, copy)) files << copy;
    }

    // The time to the second in the name keeps one sending's folder apart from the next.
    const QString folder = FileNameOfCharacterMapping::shareFileNameMap().mappingSvcPath(
        TransferApiUtil::shareTransferApiUtil().userName() + QStringLiteral("/DedOD ") +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")),
        false);
    if (cancelled()) return KespCancelled;
    const quint64 mailed = FMGlobalFunction::sendEmailToSupport(folder, comment);
    if (cancelled()) return KespCancelled;
    // Without the mail nothing is uploaded. The log copies stay in the upload folder until the
    // next sending replaces them.
    if (mailed != KespNoError) return mailed;

    quint64 result = KespNoError;
    for (const QString& file : files) {
        if (cancelled()) return KespCancelled;
        const quint64 code = FMGlobalFunction::uploadToSupportDropBox(file, folder);
        if (code == KespNoError) {
            // What has been sent is deleted. For a log that is the copy, but for a crash report it
            // is the report itself, which is therefore not sent again. A file that failed stays.
            QFile::remove(file);
        } else {
            qCWarning(lcShell).noquote() << "A log could not be sent to support:" << file << "code" << code;
            // The first failure is the one reported; the remaining files are still tried.
            if (result == KespNoError) result = code;
        }
    }
    return cancelled() ? quint64(KespCancelled) : result;
}

}  // namespace

// The result starts as cancelled, so a worker that never got to store its code does not pass for a
// success. The code is captured by reference and read after EnterLoopModel has returned.
quint64 FMGlobalFunction::sendEventLogsToSupport(const QString& comment) {
    quint64 code = KespCancelled;
    QThread* worker = QThread::create([&code, comment] { code = sendLogsProc(comment); });
    FMLoopController::shareLoopController().EnterLoopModel(worker);
    delete worker;  // finished: EnterLoopModel returns after its end
    VLMMessagebox::InitWithMessage(
        QStringLiteral(""), code == KespNoError ? text("SuccessFeedback") : TransferApiUtil::stringWithReturnCode(code),
        0);
    return code;
}

// The account's e-mail address goes into the subject, so a failure to get the customer's data ends
// the call before a mail is built.
quint64 FMGlobalFunction::sendEmailToSupport(const QString& svrFolder, const QString& strUserComment) {
    CustomerInfo info;
    if (const quint64 code = TransferApiUtil::GetCustomerInfo(&info); code != KespNoError) return code;
    const QString title = text("simpleWndTitle", "Velmora FileManager");
    const QString subject = title + QStringLiteral(" - ") + info.email();
    const QString crlf = QStringLiteral("\r\n");
    const QString body = supportEnvironmentLine() + crlf + title + QStringLiteral(": ") + text("stringVersion") + crlf +
                         QStringLiteral("LogFilePath: ") + svrFolder + crlf + QStringLiteral("User Comments: ") +
                         strUserComment + crlf;
    // The SupportEmail setting takes precedence over the built-in address.
    const QString recipient =
        VLMSetting::GetSettingValueForKey(QStringLiteral("SupportEmail"), QStringLiteral("support@velmora.com"));
    return TransferApiUtil::SendEmailToUser(recipient, subject, body);
}

QString FMGlobalFunction::supportEnvironmentLine() {
    return QStringLiteral("Environment: ") + QSysInfo::prettyProductName() + QLatin1Char(' ') +
           CSystemInformation::getOSVersion();
}

QString FMGlobalFunction::crashReportsFolder() {
    return getApplicationSupportPath() + QLatin1Char('/') +
           folderNameText(QStringLiteral("CacheRootFolderName"), QStringLiteral("Velmora")) +
           QStringLiteral("/CrashReports");
}

// Matches are appended, and what outArray already holds is kept. The name is compared as a
// case-sensitive beginning, symbolic links are left out, and a folder that does not exist adds
// nothing.
void FMGlobalFunction::scanCrashReports(const QString& appName, QStringList& outArray) {
    if (appName.isEmpty()) return;
    const QDir folder(crashReportsFolder());
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries)
        if (entry.fileName().startsWith(appName)) outArray << entry.absoluteFilePath();
}

// Makes the folder as well as naming it. A failure to make it is not reported here but shows when
// copyLogForUpload cannot open its target.
QString FMGlobalFunction::debugLogUploadFolder() {
    const QString folder =
        ManageDebugLog::shareManageDebugLog().debugFilePath() + QLatin1Char('/') + QLatin1String(kUploadFolderName);
    vlm::xdg::makePath(folder);
    return folder;
}

// Copies line by line with the secrets masked, so that the original log is never what gets
// uploaded. On failure after the target was made, the half-written copy is removed and false
// returned.
bool FMGlobalFunction::copyLogForUpload(const QString& source, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    QFile::remove(target);
    // O_EXCL demands that this call creates the file. A file or link that turns up under the name
    // after the removal above makes the open fail instead of being written through.
    const int fd =
        ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);  // whatever the umask
    QFile out;
    // AutoCloseHandle hands the descriptor to the QFile. When this open fails the descriptor still
    // belongs to this method, hence the explicit close.
    if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        QFile::remove(target);
        return false;
    }
    const TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    QStringList secrets;
    // These are the session id and password held at the time of copying; values from earlier
    // sessions are left to maskSecrets.
    for (const QString& secret : {api.sessionID(), api.passWord()})
        if (secret.size() >= kShortestMaskedSecret) secrets << secret;
    const QString mask = QStringLiteral("***");
    bool ok = true;
    while (ok && !in.atEnd()) {
        const QByteArray raw = in.readLine();
        // An empty line at a read error would otherwise look like ordinary content; the error ends
        // the loop and discards the copy.
        if (raw.isEmpty() && in.error() != QFileDevice::NoError) ok = false;
        QString line = ManageDebugLog::maskSecrets(QString::fromUtf8(raw));
        for (const QString& secret : secrets) {
            line.replace(secret, mask);
            // A secret with special characters looks different inside an address, so its
            // URL-encoded form is replaced too.
            line.replace(TransferApiUtil::EncodeURL(secret), mask);
        }
        const QByteArray bytes = line.toUtf8();
        if (ok && out.write(bytes) != bytes.size()) ok = false;
    }
    // The handle is closed before the result is settled, so a failed copy is removed after its
    // last write.
    out.close();
    if (!ok) QFile::remove(target);
    return ok;
}

quint64 FMGlobalFunction::uploadToSupportDropBox(const QString& localFile, const QString& svrFolder) {
    TransferInfo info;
    info.setLocFile(localFile);
    // The folder in the service's form goes as the drop box's sub-folder;
    // the file is stored under its local name.
    info.setSvrFile(svrFolder + QLatin1Char('/') + QFileInfo(localFile).fileName());
    UploadFileInfo upload;
    upload.setBDropBox(true);
    upload.setCaption(QStringLiteral(""));
    upload.setDescription(QStringLiteral(""));
    return TransferApiUtil::UploadFile(&info, &upload);
}
