// The session of the service client: logon, renewal, re-logon after a lost
// session, log-off, the two-factor and web sign-in addresses, the account
// balance and the folder listing.
//
// Session rule: a logon (or renewal) rewrites the session under the exclusive
// side of the session gate; the calls of this file send their requests under
// its shared side, so none of them goes out with the emptied session of a
// logon in progress, and one that waited uses the new session. When several
// calls meet a lost session at once, one re-logon runs and the others reuse
// its session.
#include "TransferApiUtil.h"

#include "APISettings.h"
#include "AccountBalance.h"
#include "CurlWrapper.h"
#include "FileNameOfCharacterMapping.h"
#include "Functions.h"
#include "ManageDebugLog.h"
#include "ManageLogonStatus.h"
#include "SubPathItem.h"

#include <QStringList>

#include <atomic>
#include <initializer_list>
#include <shared_mutex>

namespace {

constexpr quint64 kMiB = 1048576;

std::shared_mutex g_sessionGate;       // exclusive: a logon rewrites the session
std::mutex g_reLogonLock;              // one re-logon at a time
std::atomic<quint64> g_generation{0};  // sessions stored so far
// Re-logons started so far and the code of the last one (under g_reLogonLock,
// the count also read atomically), so that the calls that met the same lost
// session share one outcome, a refused password included.
std::atomic<quint64> g_reLogonRuns{0};
quint64 g_lastReLogonCode = 0;

// The re-logon for a call that met a lost session: reuses a session stored, or
// the outcome of a re-logon begun, after the call's request went out.
quint64 reLogonShared(quint64 generationSeen, quint64 runsSeen) {
    std::lock_guard<std::mutex> single(g_reLogonLock);
    if (g_reLogonRuns.load() != runsSeen) return g_lastReLogonCode;
    TransferApiUtil& self = TransferApiUtil::shareTransferApiUtil();
    const QString session = self.sessionID();
    if (g_generation.load() != generationSeen && !session.isEmpty() && session != QStringLiteral("0"))
        return 0;  // another thread has logged on since this call's request
    ++g_reLogonRuns;
    g_lastReLogonCode = TransferApiUtil::RunReLogon();
    return g_lastReLogonCode;
}

QString statusOf(const QString& reply) { return Functions::GetValueByKey(QStringLiteral("RETURN_STATUS"), reply); }

void debugLog(const QString& text) { ManageDebugLog::shareManageDebugLog().AddLog(text); }

void logUnexpected(const QString& what, const QString& address, const QString& reply) {
    debugLog(QStringLiteral("Unexpected error: ") + what);
    debugLog(address);
    debugLog(QStringLiteral("Unexpected error:") + reply);
}

// Fills the placeholders %@, %d, %f, %qu and %lld of an address, left to
// right, with the given texts; inserted text is not scanned again.
QString fillFormat(const QString& format, std::initializer_list<QString> values) {
    static const char* const kTokens[] = {"%@", "%lld", "%qu", "%d", "%f"};
    QString out;
    auto next = values.begin();
    qsizetype i = 0;
    while (i < format.size()) {
        bool replaced = false;
        if (format.at(i) == QLatin1Char('%') && next != values.end()) {
            for (const char* token : kTokens) {
                const QLatin1String t(token);
                if (QStringView(format).mid(i).startsWith(t)) {
                    out += *next++;
                    i += t.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += format.at(i++);
    }
    return out;
}

// A request of a call that needs the session: waits while a logon rewrites the session.
QString sessionRequest(const QString& address) {
    std::shared_lock<std::shared_mutex> gate(g_sessionGate);
    return CurlWrapper::GetURLReturnValue(address);
}

// The code of a reply status that is not "0": its number, or 2 for text that
// is not one.
quint64 failureCode(const QString& status) {
    bool ok = false;
    const quint64 code = status.toULongLong(&ok);
    return ok && code != 0 ? code : 2;
}

}  // namespace

quint64 TransferApiUtil::CallWithSession(const std::function<quint64()>& call) {
    quint64 generation = 0;
    quint64 runs = 0;
    quint64 first = 0;
    {
        std::shared_lock<std::shared_mutex> gate(g_sessionGate);
        generation = g_generation.load();
        runs = g_reLogonRuns.load();
        first = call();
    }
    if (first != 1) return first;
    const quint64 logon = reLogonShared(generation, runs);
    if (logon != 0) return logon;
    std::shared_lock<std::shared_mutex> gate(g_sessionGate);
    return call();
}

namespace {

quint64 leadingNumber(const QString& text) { return APISettings::integerValue(text); }

// The fields a logon and a renewal store from their reply.
void storeSessionFields(const QString& reply, bool withDefaultPath) {
    TransferApiUtil& self = TransferApiUtil::shareTransferApiUtil();
    auto v = [&reply](const char* key) { return Functions::GetValueByKey(QString::fromLatin1(key), reply); };
    self.setSessionID(v("RETURN_SESSIONID"));
    self.setUserType(v("RETURN_USERTYPE"));
    self.setParentID(v("RETURN_PARENTID"));
    const QString userName = v("RETURN_USERNAME");
    if (!userName.isNull()) self.setUserName(userName);
    self.setCustomerID(v("RETURN_CUSTOMERID"));
    self.setAllowSubscrib(APISettings::boolValue(v("RETURN_ALLOWSUBSCRIBE")));
    self.setMinInterTime(leadingNumber(v("RETURN_MININTERTIME")));
    self.setMaxSyncPathCount(leadingNumber(v("RETURN_AUTOSYNCPATHCOUNT")));
    if (withDefaultPath) {
        QString path = v("RETURN_AUTOGOTOGROUPSHARE");
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        self.setStrDefaultLogOnPath(path);
    }
    self.setMaxUploadBytes(leadingNumber(v("RETURN_MAXBYTES")) * kMiB);
    self.setMaxDownloadBytes(leadingNumber(v("RETURN_MAXDOWNLOADBYTES")) * kMiB);
    self.setEmlSvcLevel(v("RETURN_EMAILSERVICELEVEL").toInt());
    ++g_generation;
}

// The renewal; the caller holds the session gate exclusively.
quint64 renewSession() {
    TransferApiUtil& self = TransferApiUtil::shareTransferApiUtil();
    const QString session = self.sessionID();
    if (session.isEmpty()) return 7;
    const QString base = TransferApiUtil::GetFULLURLCheckSessionID(
        QStringLiteral("/api/secure/ApiLogon.aspx?relogon=%@&sesID=%@"), true);
    if (base.isNull()) return 3;
    const QString address = fillFormat(base, {QStringLiteral("true"), session});
    const QString reply = CurlWrapper::GetURLReturnValue(address);
    const QString status = statusOf(reply);
    if (reply.isEmpty() || status.isNull()) return 3;
    if (status == QStringLiteral("0")) {
        storeSessionFields(reply, false);
        return 0;
    }
    if (status == QStringLiteral("1")) {
        self.setSessionID(QStringLiteral("0"));
        return 1;
    }
    return failureCode(status);
}

// A status of the logon page read after the request: 3 for an empty reply,
// 2 (logged) for a reply without a status line.
quint64 logonReplyCode(const QString& address, const QString& reply, QString* status) {
    if (reply.isEmpty()) return 3;
    *status = statusOf(reply);
    if (status->isNull()) {
        logUnexpected(QStringLiteral("Logon"), address, reply);
        return 2;
    }
    return 0;
}

QDateTime isoDate(const QString& serverDate) {
    const QString iso = Functions::ConverToISO8601(serverDate);
    if (iso.isNull()) return QDateTime();
    return QDateTime::fromString(iso, Qt::ISODate);
}

}  // namespace

// ---- Session fields ----

#define VLM_SESSION_FIELD_IMPL(Type, name, setter)     \
    Type TransferApiUtil::name() const {               \
        std::lock_guard<std::mutex> g(m_sessionMutex); \
        return m_##name;                               \
    }                                                  \
    void TransferApiUtil::setter(const Type& value) {  \
        std::lock_guard<std::mutex> g(m_sessionMutex); \
        m_##name = value;                              \
    }

VLM_SESSION_FIELD_IMPL(QString, userType, setUserType)
VLM_SESSION_FIELD_IMPL(QString, currentProductName, setCurrentProductName)
VLM_SESSION_FIELD_IMPL(QString, sessionID, setSessionID)
VLM_SESSION_FIELD_IMPL(QString, host, setHost)
VLM_SESSION_FIELD_IMPL(QString, realWebHost, setRealWebHost)
VLM_SESSION_FIELD_IMPL(QString, userAgent, setUserAgent)
VLM_SESSION_FIELD_IMPL(bool, isEnableSSL, setEnableSSL)
VLM_SESSION_FIELD_IMPL(QString, parentID, setParentID)
VLM_SESSION_FIELD_IMPL(QString, userName, setUserName)
VLM_SESSION_FIELD_IMPL(QString, passWord, setPassWord)
VLM_SESSION_FIELD_IMPL(QString, customerID, setCustomerID)
VLM_SESSION_FIELD_IMPL(QString, customerUserName, setCustomerUserName)
VLM_SESSION_FIELD_IMPL(QString, strDefaultLogOnPath, setStrDefaultLogOnPath)
VLM_SESSION_FIELD_IMPL(QString, uniqueIdentifierOfDevice, setUniqueIdentifierOfDevice)
VLM_SESSION_FIELD_IMPL(bool, isAllowSubscribe, setAllowSubscrib)
VLM_SESSION_FIELD_IMPL(quint64, minInterTime, setMinInterTime)
VLM_SESSION_FIELD_IMPL(quint64, maxSyncPathCount, setMaxSyncPathCount)
VLM_SESSION_FIELD_IMPL(quint64, maxUploadBytes, setMaxUploadBytes)
VLM_SESSION_FIELD_IMPL(quint64, maxDownloadBytes, setMaxDownloadBytes)
VLM_SESSION_FIELD_IMPL(quint64, totalUploadBytes, setTotalUploadBytes)
VLM_SESSION_FIELD_IMPL(quint64, totalDownloadBytes, setTotalDownloadBytes)
VLM_SESSION_FIELD_IMPL(quint64, fileID, setFileID)
VLM_SESSION_FIELD_IMPL(bool, isShowHideFolder, setShowHideFolder)
VLM_SESSION_FIELD_IMPL(bool, isDeleteToTrashFolder, setDeleteToTrash)
VLM_SESSION_FIELD_IMPL(bool, isKeepFileVersion, setKeepFileVersion)
VLM_SESSION_FIELD_IMPL(quint64, fileVersionNum, setFileVersionNum)
VLM_SESSION_FIELD_IMPL(int, emlSvcLevel, setEmlSvcLevel)
VLM_SESSION_FIELD_IMPL(quint64, downloadShareBytes, setDownloadShareBytes)
VLM_SESSION_FIELD_IMPL(quint64, uploadShareBytes, setUploadShareBytes)
VLM_SESSION_FIELD_IMPL(QDateTime, lastConnectDate, setLastConnectDate)
VLM_SESSION_FIELD_IMPL(bool, bEncryPassword, setBEncryPassword)
VLM_SESSION_FIELD_IMPL(bool, bSucessLogon, setBSucessLogon)
VLM_SESSION_FIELD_IMPL(qint64, reLogOnRet, setReLogOnRet)

#undef VLM_SESSION_FIELD_IMPL

void TransferApiUtil::AddDownloadShareBytes(quint64 bytes) {
    std::lock_guard<std::mutex> g(m_sessionMutex);
    m_downloadShareBytes += bytes;
}

void TransferApiUtil::AddUploadShareBytes(quint64 bytes) {
    std::lock_guard<std::mutex> g(m_sessionMutex);
    m_uploadShareBytes += bytes;
}

quint64 TransferApiUtil::sessionGeneration() const { return g_generation.load(); }

void TransferApiUtil::resetParams() {
    std::lock_guard<std::mutex> g(m_sessionMutex);
    const QString empty = QStringLiteral("");
    m_sessionID = empty;
    m_userType = empty;
    m_passWord = empty;
    m_userName = empty;
    m_parentID = empty;
    m_customerID = empty;
    m_strDefaultLogOnPath = empty;
    m_isAllowSubscribe = true;
    m_emlSvcLevel = 0;
    m_downloadShareBytes = 0;
    m_uploadShareBytes = 0;
    m_totalUploadBytes = 0;
    m_totalDownloadBytes = 0;
    m_bEncryPassword = false;
    m_reLogOnRet = 0;
}

// ---- Logon ----

namespace {

// The logon; the caller holds the session gate exclusively.
quint64 logonUnderGate(const QString& name, const QString& password) {
    using Api = TransferApiUtil;
    TransferApiUtil& self = Api::shareTransferApiUtil();
    self.setBSucessLogon(false);

    const QString session = self.sessionID();
    if (!session.isEmpty() && session != QStringLiteral("0")) {
        // Only the same account may take the session over: a renewal checks no
        // password, so another name (or another password) starts afresh.
        const bool sameAccount = self.userName().compare(name, Qt::CaseInsensitive) == 0 && self.passWord() == password;
        if (sameAccount) {
            if (renewSession() == 0) return 0;
        } else {
            self.resetParams();
        }
    }

    const quint64 settings = APISettings::sharedInstance().GetSettingInfo();
    if (settings != 0) return settings;

    const QString subURL =
        name.contains(QLatin1Char('@'))
            ? QStringLiteral(
                  "/api/secure/ApiLogon.aspx?email=%@&password=%@&encrypt=%@&DeviceID=%@&ReturnLogonStatus=1")
            : QStringLiteral(
                  "/api/secure/ApiLogon.aspx?username=%@&password=%@&encrypt=%@&DeviceID=%@&ReturnLogonStatus=1");
    QString deviceID = self.uniqueIdentifierOfDevice();
    if (deviceID.isNull()) deviceID = QStringLiteral("");
    auto buildAddress = [&]() -> QString {
        const QString base = Api::GetFULLURLCheckSessionID(subURL, true);
        if (base.isEmpty()) return QString();
        return fillFormat(base, {Api::EncodeURL(name), Api::EncodeURL(password),
                                 self.bEncryPassword() ? QStringLiteral("true") : QStringLiteral("false"), deviceID});
    };
    QString address = buildAddress();
    if (address.isEmpty()) return 3;

    self.setSessionID(QStringLiteral(""));
    self.setUserName(name);
    self.setPassWord(password);
    QString reply = CurlWrapper::GetURLReturnValue(address);
    QString status;
    quint64 code = logonReplyCode(address, reply, &status);
    if (code != 0) return code;

    if (status == QStringLiteral("3")) {
        const QString curlCode = Functions::GetValueByKey(QStringLiteral("CurlErrorCode"), reply);
        if (curlCode == QStringLiteral("60") && !self.isEnableSSL()) {
            // The certificate could not be verified: one more try.
            address = buildAddress();
            if (address.isEmpty()) return 3;
            reply = CurlWrapper::GetURLReturnValue(address);
            code = logonReplyCode(address, reply, &status);
            if (code != 0) return code;
        }
    }
    bool numeric = false;
    code = status.toULongLong(&numeric);
    if (!numeric) {
        logUnexpected(QStringLiteral("Logon"), address, reply);
        return 2;
    }
    if (code == 0 || code == 69) {
        storeSessionFields(reply, true);
        self.setBSucessLogon(true);
    }
    if (code == 62) code = 63;
    self.setReLogOnRet(static_cast<qint64>(code));
    return code == 71 ? 106 : code;
}

// A re-logon that needs two-factor confirmation: 105, and the application is
// told (once) to log the user off.
quint64 reLogonCode(quint64 logonCode) {
    if (logonCode != 69) return logonCode;
    ManageLogonStatus& status = ManageLogonStatus::shareManageLogonStatus();
    if (status.firstCheckTwoFactorAuthenticationResult()) status.setLogonStatus(1);
    return 105;
}

}  // namespace

quint64 TransferApiUtil::Logon(const QString& name, const QString& password) {
    std::unique_lock<std::shared_mutex> gate(g_sessionGate);
    return logonUnderGate(name, password);
}

quint64 TransferApiUtil::TwoFactorAuthenticationLogo(const QString& name, const QString& password) {
    return reLogonCode(Logon(name, password));
}

quint64 TransferApiUtil::ReLogonWithStoredAccount() {
    quint64 code = 0;
    {
        // The name and password are read under the gate: a log-off that ran
        // meanwhile has emptied them, and the account stays logged off.
        std::unique_lock<std::shared_mutex> gate(g_sessionGate);
        TransferApiUtil& self = shareTransferApiUtil();
        const QString name = self.userName();
        // Nobody is logged on: there is nothing to log on again with.
        if (name.isEmpty()) return 1;
        code = logonUnderGate(name, self.passWord());
    }
    return reLogonCode(code);
}

quint64 TransferApiUtil::UpdateUserInfo() {
    std::unique_lock<std::shared_mutex> gate(g_sessionGate);
    return renewSession();
}

quint64 TransferApiUtil::ReLogonAfterLostSession(quint64 generationSeen) {
    return reLogonShared(generationSeen, g_reLogonRuns.load());
}

quint64 TransferApiUtil::Logoff() {
    std::unique_lock<std::shared_mutex> gate(g_sessionGate);
    TransferApiUtil& self = shareTransferApiUtil();
    const QString base = GetFullURLWithSubURL(QStringLiteral("/api/secure/ApiLogon.aspx?logoff=true&sesID=%@"));
    if (base.isEmpty()) return 3;
    const QString address = fillFormat(base, {self.sessionID()});
    const QString reply = CurlWrapper::GetURLReturnValue(address);
    if (reply.isEmpty()) return 3;
    const QString status = statusOf(reply);
    if (status.isNull()) {
        logUnexpected(QStringLiteral("Logoff"), address, reply);
        return 2;
    }
    if (status == QStringLiteral("0")) self.setBSucessLogon(false);
    self.resetParams();
    ++g_generation;
    // A status that is not a number must not read as a successful log-off.
    return status == QStringLiteral("0") ? 0 : failureCode(status);
}

// ---- Two-factor confirmation and web sign-in ----

QString TransferApiUtil::verifyDeviceID() {
    TransferApiUtil& self = shareTransferApiUtil();
    const QString base =
        GetFULLURLCheckSessionID(QStringLiteral("/api/secure/VerifyDevice.aspx?SesID=%@&DeviceID=%@"), true);
    if (base.isEmpty()) return stringWithReturnCode(3);
    const QString address = fillFormat(base, {self.sessionID(), EncodeURL(self.uniqueIdentifierOfDevice())});
    const QString reply = sessionRequest(address);
    // Only a reply that says so confirms the device: a network failure or an
    // unreadable reply must not read as confirmed.
    if (reply.isEmpty()) return stringWithReturnCode(3);
    const QString status = statusOf(reply);
    if (status == QStringLiteral("0")) return QStringLiteral("");
    if (status.isNull()) return stringWithReturnCode(2);
    const QString text = Functions::GetValueByKey(QStringLiteral("RETURN_STATUSDESCR"), reply);
    return text.isEmpty() ? stringWithReturnCode(failureCode(status)) : text;
}

QString TransferApiUtil::GetTwoFactorAuthenticationURL(const QString& clientType, const QString& deviceName) {
    TransferApiUtil& self = shareTransferApiUtil();
    const QString base = GetFULLURLCheckSessionID(
        QStringLiteral(
            "/secure/"
            "mobiletfactorauthentication.aspx?SesID=%@&DeviceID=%@&ClientType=%@&UserAgent=%@&DeviceName=%@&t=%f"),
        true);
    if (base.isEmpty()) return QString();
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    return fillFormat(base, {self.sessionID(), self.uniqueIdentifierOfDevice(), clientType, self.userAgent(),
                             deviceName, QString::number(now, 'f', 6)});
}

QString TransferApiUtil::getThirdLogonURL(const QString& backgroundColor) {
    const QString base = GetFullURLWithSubURL(QStringLiteral("/secure/software-signin.aspx?backgroundcolor=%@"));
    if (base.isEmpty()) return QString();
    const QString color = backgroundColor.isNull() ? QStringLiteral("") : EncodeURL(backgroundColor);
    return fillFormat(base, {color});
}

QString TransferApiUtil::getSAMLLogonURL() {
    const QString address = GetFullURLWithSubURL(QStringLiteral("/secure/Software-Signin-SAML.aspx"));
    return address;
}

// ---- Account balance ----

quint64 TransferApiUtil::GetAccountBalance(AccountBalance& balance) {
    return CallWithSession([&balance]() -> quint64 {
        TransferApiUtil& self = shareTransferApiUtil();
        const QString base =
            GetFullURLWithSubURL(QStringLiteral("/api/secure/accountBalance.aspx?sesID=%@&action=refresh"));
        if (base.isEmpty()) return 3;
        const QString address = fillFormat(base, {self.sessionID()});
        const QString reply = CurlWrapper::GetURLReturnValue(address);
        if (reply.isEmpty()) return 3;
        const QString status = statusOf(reply);
        if (status.isNull()) return 3;  // not a reply of the page: nothing to fill the record from
        if (status != QStringLiteral("0")) return failureCode(status);

        auto v = [&reply](const char* key) { return Functions::GetValueByKey(QString::fromLatin1(key), reply); };
        balance.setMaxSpace(leadingNumber(v("RETURN_MAXSPACE")));
        balance.setFileSpaceUsed(leadingNumber(v("RETURN_FILESPACEUSED")));
        balance.setMsgSpaceUsed(leadingNumber(v("RETURN_MSGSPACEUSED")));
        balance.setMaxDownloadBytes(leadingNumber(v("RETURN_MAXDOWNLOADBYTES")));
        balance.setDownloadBytesUsed(leadingNumber(v("RETURN_USEDDOWNLOADBYTES")));
        balance.setLastLogonDate(Functions::dateFromSvrString(v("RETURN_LASTLOGONDATE")));
        balance.setLogonTimes(leadingNumber(v("RETURN_TOTALLOGONTIMES")));
        balance.setShareLogonTimes(leadingNumber(v("RETURN_TOTALSHARELOGONTIMES")));
        balance.setNumFiles(leadingNumber(v("RETURN_TOTALFILES")));
        balance.setNumEmails(leadingNumber(v("RETURN_TOTALMSGS")));
        balance.setPoints(leadingNumber(v("RETURN_TOTALPOINTS")));
        balance.setCashBalance(v("RETURN_CASHBALANCE").toDouble());
        balance.setSvcCouponBalance(v("RETURN_SVCCOUPONBALANCE").toDouble());
        balance.setProdCouponBalance(v("RETURN_PRODCOUPONBALANCE").toDouble());
        balance.setCreditLine(v("RETURN_CREDITLINE").toDouble());
        const double maxSubItems = v("RETURN_MAXSUBITEMS").toDouble();
        balance.setLimitUploadNumber(maxSubItems > 0 ? static_cast<quint64>(maxSubItems) : 0);
        const QString userType = v("RETURN_USERTYPE");
        balance.setUserType(userType);
        self.setUserType(userType);
        balance.setStrMaxSpaceDescr(v("RETURN_MAXSPACE_DESCR"));
        balance.setStrUseMaxSpaceDescr(v("RETURN_USEDMAXSPACE_DESCR"));
        balance.setStrMaxDownloadBytesDescr(v("RETURN_MAXDOWNLOADBYTES_DESCR"));
        balance.setStrUseMaxDownloadBytesDescr(v("RETURN_USEDDOWNLOADBYTES_DESCR"));
        self.setShowHideFolder(APISettings::boolValue(v("RETURN_SHOWHIDDENITEM")));
        self.setKeepFileVersion(APISettings::boolValue(v("RETURN_KEEPFILEVERSION")));
        self.setDeleteToTrash(APISettings::boolValue(v("RETURN_DELETEFILETOTRASHFOLDER")));
        self.setFileVersionNum(leadingNumber(v("RETURN_FILEVERSIONNUM")));
        return 0;
    });
}

// ---- Folder listing ----

namespace {

quint64 parseListing(const QString& reply, QList<SubPathItem>& outArray) {
    if (reply.isEmpty()) return 3;
    const QString status = statusOf(reply);
    // A reply without a status line is no listing: read as an empty folder it
    // would make the items look deleted.
    if (status.isNull()) return 3;
    if (status != QStringLiteral("0")) {
        debugLog(QStringLiteral("GetSubFileFolderList error:%1").arg(reply));
        return failureCode(status);
    }
    const std::optional<QStringList> values = Functions::GetValueArrayByKeyEx(reply);
    if (!values || values->size() % 14 != 0) return 3;
    const FileNameOfCharacterMapping& mapping = FileNameOfCharacterMapping::shareFileNameMap();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (qsizetype i = 0; i < values->size(); i += 14) {
        const QStringList g = values->mid(i, 14);
        SubPathItem item;
        item.iPathID = g.at(0).toLongLong();
        item.name = mapping.mappingLocalName(g.at(1));
        item.mapPath = g.at(2);
        item.path = mapping.mappingLocal(g.at(2));
        item.bFolder = g.at(3) == QStringLiteral("0");
        item.iSize = qMax<qint64>(0, g.at(4).toLongLong());
        item.iFiles = qMax(0, g.at(5).toInt());
        item.iFolders = qMax(0, g.at(6).toInt());
        item.modifyTime = isoDate(g.at(7));
        item.createdTime = isoDate(g.at(8));
        item.iShareID = g.at(9).toLongLong();
        item.permissionID = g.at(10).toFloat();
        item.bShow = g.at(11) != QStringLiteral("N");
        item.fileMD5Code = g.at(12);
        item.iCreateID = g.at(13).toLongLong();
        item.lastRefreshDate = now;
        outArray.append(item);
    }
    return 0;
}

const QString kGzipFlag = QStringLiteral("&velmorazip=true");

}  // namespace

quint64 TransferApiUtil::GetSubFileFolderList(const QString& address, bool, bool, QList<SubPathItem>& outArray) {
    return parseListing(sessionRequest(address), outArray);
}

quint64 TransferApiUtil::GetSubFileFolderList(const QString& path, bool isRecursive, int fetchMode, int fetchNumber,
                                              QList<SubPathItem>& outArray) {
    if (path.isEmpty()) return 7;
    debugLog(QStringLiteral("GetSubFileFolderList:%1").arg(path));
    const bool gzip = APISettings::shareSettings().bSupportGZip();
    return CallWithSession([&]() -> quint64 {
        const QString base = GetFullURLWithSubURL(QStringLiteral(
            "/api/file/"
            "GetFolderFileList.aspx?sesID=%@&parentPath=%@&recursive=%d&fetchMethod=%d&fetchNumber=%d&newReturn=1"));
        if (base.isEmpty()) return 3;
        const QString serverPath =
            EncodeURL(FileNameOfCharacterMapping::shareFileNameMap().mappingSvcPath(path, false));
        QString address =
            fillFormat(base, {shareTransferApiUtil().sessionID(), serverPath, QString::number(isRecursive ? 1 : 0),
                              QString::number(fetchMode), QString::number(fetchNumber)});
        if (gzip) address += kGzipFlag;
        return parseListing(CurlWrapper::GetURLReturnValue(address), outArray);
    });
}

quint64 TransferApiUtil::GetSubFileFolderList(const QString& path, bool isRecursive, int fetchMode, int fetchNumber,
                                              bool isShare, bool isPublish, quint64 shareID,
                                              QList<SubPathItem>& outArray) {
    if (path.isEmpty()) return 7;
    const QString base = GetFullURLWithSubURL(QStringLiteral(
        "/api/file/"
        "GetFolderFileList.aspx?sesID=%@&parentPath=%@&recursive=%d&fetchMethod=%d&fetchNumber=%d&newReturn=1"));
    if (base.isEmpty()) return 3;
    const bool gzip = APISettings::shareSettings().bSupportGZip();
    std::shared_lock<std::shared_mutex> gate(g_sessionGate);
    QString address = fillFormat(base, {shareTransferApiUtil().sessionID(), path, QString::number(isRecursive ? 1 : 0),
                                        QString::number(fetchMode), QString::number(fetchNumber)});
    if (isShare || isPublish) address += QStringLiteral("&shareID=%1").arg(shareID);
    if (gzip) address += kGzipFlag;
    const QString reply = CurlWrapper::GetURLReturnValue(address);
    gate.unlock();
    return parseListing(reply, outArray);
}
