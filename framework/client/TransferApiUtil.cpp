/*
 * Holds the client's one session object, connects it to the code beneath the service client, and
 * builds the web addresses that requests start from. An address begins with a host, which
 * GetRealWebAppURL checks and, while none is learnt, asks the service for; the page and the srcID
 * and refID pair follow. The session's fields are shared between threads and guarded by one mutex,
 * while the logon handler has its own lock. Values must go through EncodeURL before they are put
 * into a page's query, because the address builders join texts as they get them.
 */
#include "TransferApiUtil.h"

#include "APISettings.h"
#include "ClientLog.h"
#include "CurlWrapper.h"
#include "ManageHosts.h"
#include "PathTreeController.h"
#include "ResultCode.h"
#include "ServiceCall.h"
#include "SessionGate.h"
#include "ShareTaskController.h"
#include "ShowDlgMan.h"

#include <Functions.h>
#include <PasswordMan.h>
#include <VLMSetting.h>

#include <QStringBuilder>

#include <iterator>
#include <utility>

namespace {

// Guards the handler below and nothing else. It is held just long enough to replace or copy it,
// and never together with the session mutex.
std::mutex g_hooksLock;
std::function<quint64()> g_reLogonHandler;

// The host must come without a scheme, or the address would start with two. GetRealWebAppURL cuts
// the scheme off for this reason before it stores a learnt host.
QString withScheme(const QString& host, bool ssl) {
    return (ssl ? QStringLiteral("https://") : QStringLiteral("http://")) + host;
}

}  // namespace

// The Host1 setting is read into the host field once, at construction. A later change of the
// setting reaches ServiceWebAddress, which reads it on each call, but not this field.
TransferApiUtil::TransferApiUtil()
    : m_host(VLMSetting::GetSettingValueForKey(QStringLiteral("Host1"), QStringLiteral("www.velmora.com"))),
      m_pathTreeController(new PathTreeController),
      m_shareTaskController(new ShareTaskController) {}

TransferApiUtil& TransferApiUtil::shareTransferApiUtil() {
    // A local static is set up once, even when several threads arrive together. The object is made
    // with new and not deleted here, so code that runs late at program exit can still use it.
    static TransferApiUtil* instance = [] {
        // The hooks set below call shareTransferApiUtil themselves, so they must not run until
        // this initializer has returned. One that ran earlier on this thread would enter the setup
        // of the same static again, which C++ leaves undefined.
        auto* created = new TransferApiUtil;
        // The foundation reads the session through hooks, since it sits below
        // the service client.
        PasswordMan::SetCustomerIDSource([] { return shareTransferApiUtil().customerID(); });
        // The four are told apart by position: customer ID, web host, source text, session ID.
        // Each of them returns a QString, so a mix-up of two is easy to overlook.
        Functions::setSessionProvider({
            [] { return shareTransferApiUtil().customerID(); },
            [] { return GetHttpHost(); },
            [] { return GetSrcRefString(); },
            [] { return shareTransferApiUtil().sessionID(); },
        });
        // A server delete drops the shares and publishes of the deleted paths.
        SetDeletedPathShareHook(&ShareTaskController::DropSharesOfDeletedPath);
        // File comparisons look the server side up in the path tree, loading
        // what is missing (no wait dialog).
        Functions::setServerPathLookup([](const QString& path) -> std::optional<Functions::ServerFileAttributes> {
            std::shared_ptr<PathInfo> info;
            // A failed lookup and one that succeeds without an item give the same empty answer, so
            // the comparison can't tell a missing file from a failed request.
            if (sharePathTreeController().FindPath(path, info, false) != KespNoError || !info) return std::nullopt;
            return Functions::ServerFileAttributes{qint64(info->iSize()), info->modifyTime()};
        });
        return created;
    }();
    return *instance;
}

// The static form goes through the one shared object, the member form below uses the object it is
// called on. For the shared object both give the same controller.
PathTreeController& TransferApiUtil::sharePathTreeController() { return *shareTransferApiUtil().m_pathTreeController; }

PathTreeController& TransferApiUtil::GetPathTreeController() { return *m_pathTreeController; }

ShareTaskController& TransferApiUtil::shareTaskController() { return *shareTransferApiUtil().m_shareTaskController; }

ShareTaskController& TransferApiUtil::GetShareTaskController() { return *m_shareTaskController; }

// ---- Session fields ----
//
// A replaced value leaves its field by a swap and is released after the lock,
// here: a text's last reference then drops in code the thread sanitizer sees.
// Released inside Qt's own assignment, the free is all it sees, and a reader
// that dropped its copy earlier on another thread reads as a race.

#define VLM_SESSION_FIELD_IMPL(Type, name, setter)         \
    Type TransferApiUtil::name() const {                   \
        std::lock_guard<std::mutex> g(m_sessionMutex);     \
        return m_##name;                                   \
    }                                                      \
    void TransferApiUtil::setter(const Type& value) {      \
        Type replaced = value;                             \
        {                                                  \
            std::lock_guard<std::mutex> g(m_sessionMutex); \
            std::swap(m_##name, replaced);                 \
        }                                                  \
    }

// Each getter copies its field under the lock, so one value is whole, but two getters in a row are
// not one snapshot: a logon in between can pair the old user name with the new password. A sum
// must not be built from a getter and a setter either; the Add methods below do that in one hold.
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

void TransferApiUtil::AddUploadShareBytes(quint64 bytes) {
    // The addition is one step under the lock. With a getter and a setter, two threads that both
    // read 100 and add 10 and 20 could end at 110 or 120 where 130 is due. This session-wide count
    // is apart from the one the overload with a server path keeps in its caller's counter.
    std::lock_guard<std::mutex> g(m_sessionMutex);
    m_uploadShareBytes += bytes;
}

// Adds to the same counter that AddUploadOwnerBytes tests and restarts, but without a test of the
// limit and without a prompt.
void TransferApiUtil::AddTotalUploadBytes(quint64 bytes) {
    std::lock_guard<std::mutex> g(m_sessionMutex);
    m_totalUploadBytes += bytes;
}

// The number comes from the session gate and is not one of the fields above, so the session mutex
// plays no part in reading it.
quint64 TransferApiUtil::sessionGeneration() const { return vlm::session::generation(); }

// The fields come first, and their lock is free again before the dialog answers are removed, so
// the two locks are not nested.
void TransferApiUtil::resetParams() {
    resetSessionFields();
    // The paid-plan answers belong to the session: the next user starts afresh.
    GetShowDlgMan().RemoveAll();
}

// Clears what belongs to the user who was logged on: IDs, name, password, counters. The host, the
// SSL option and the byte limits are kept, so the next logon goes to the same service.
void TransferApiUtil::resetSessionFields() {
    // The texts leave by a swap and are released after the lock (see above).
    QString replaced[7];
    // The guard is declared after the array on purpose. Locals are destroyed in reverse order, so
    // the mutex is freed first and the old texts after it; with the two lines exchanged the texts
    // would be released under the lock.
    std::lock_guard<std::mutex> g(m_sessionMutex);
    // The list and the array of old texts must have the same length. A text added here without
    // making the array larger would write past its end.
    QString* texts[] = {&m_sessionID, &m_userType,   &m_passWord,           &m_userName,
                        &m_parentID,  &m_customerID, &m_strDefaultLogOnPath};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        // The fields become empty but not null, which matters where null has a meaning of its own,
        // as in EncodeURL.
        replaced[i] = QStringLiteral("");
        texts[i]->swap(replaced[i]);
    }
    // The one switch that goes back to true; the other values return to 0 or false.
    m_isAllowSubscribe = true;
    m_emlSvcLevel = 0;
    m_downloadShareBytes = 0;
    m_uploadShareBytes = 0;
    m_totalUploadBytes = 0;
    m_totalDownloadBytes = 0;
    m_bEncryPassword = false;
    m_reLogOnRet = 0;
}

// ---- Request building ----

QString TransferApiUtil::getRealHttpHostEx(const QString& host) const {
    // With the SSL option on, every page goes over https whatever the server's
    // settings say: a missing or stripped switch must not send the session or a
    // password in the clear. With the option off, plain http is the user's choice.
    return withScheme(host, isEnableSSL());
}

// Takes the learnt web host, or the working host while none is learnt. The fallback is not stored,
// so a host learnt later is used from the next call on.
QString TransferApiUtil::getRealHttpHost() const {
    QString host = realWebHost();
    if (host.isEmpty()) {
        host = ManageHosts::shareMnageHosts().getWorkingHost();
        qCDebug(lcClient, "real web host is empty, use host to connect web");
    }
    qCDebug(lcClient).noquote() << "real web host:" + host;
    return getRealHttpHostEx(host);
}

QString TransferApiUtil::GetHttpHost() { return shareTransferApiUtil().getRealHttpHost(); }

// Built from the Host1 setting, not from the learnt or working host, so it stays the same when the
// client moves to another host.
QString TransferApiUtil::ServiceWebAddress() {
    return shareTransferApiUtil().getRealHttpHostEx(
        VLMSetting::GetSettingValueForKey(QStringLiteral("Host1"), QStringLiteral("www.velmora.com")));
}

// Without settings this gives "srcID=0&refID=0". It has no "?" or "&" in front; the caller adds
// the one that fits its address.
QString TransferApiUtil::GetSrcRefString() {
    const QString src = VLMSetting::GetSettingValueForKey(QStringLiteral("srcID"), QStringLiteral("0"));
    const QString ref = VLMSetting::GetSettingValueForKey(QStringLiteral("refID"), QStringLiteral("0"));
    // Joined in one allocation: every address ends with it.
    return QStringLiteral("srcID=") % src % QStringLiteral("&refID=") % ref;
}

// ---- Addresses of thumbnails and documents ----

QString TransferApiUtil::getCloudFileThumbnailURL(quint64 fileID, quint64 shareID) {
    // Ends in address() where other calls end in run(): the caller gets the text and loads the
    // picture itself.
    return ServiceCall(QStringLiteral("/api/file/MultimediaThumbnail.aspx?sesID=%@&fileID=%qu&shareID=%qu&size=pv"
                                      "&loaddefault=false"),
                       {ServiceCall::sessionID, QString::number(fileID), QString::number(shareID)})
        .address();
}

QString TransferApiUtil::getVideoThumbnailURL(quint64 fileID, quint64 shareID, int width) {
    TransferApiUtil& self = shareTransferApiUtil();
    // Video thumbnails have a host of their own from the API settings, so the working and the
    // learnt host are not used here. The SSL option still picks the scheme. The width is passed
    // for the height too: 120 asks for a picture of 120 by 120.
    QString address =
        withScheme(APISettings::sharedInstance().videoThumbnailHost(), self.isEnableSSL()) +
        fillPageFormat(QStringLiteral("/api/file/VideoFileThumbnail.ashx?sesID=%@&fileID=%qu&width=%d&height=%d"
                                      "&shareID=%qu&loaddefault=true"),
                       {self.sessionID(), QString::number(fileID), QString::number(width), QString::number(width),
                        QString::number(shareID)});
    // The shareID key is in the address even when it is 0; the share switch is added just for a
    // real share.
    if (shareID > 0) address += QStringLiteral("&share=true");
    return address + QLatin1Char('&') + GetSrcRefString();
}

// The session ID becomes part of the path, directly after "sesID". With session S, "//docs/a.doc"
// ends as "/webdav/sesIDS/docs/a.doc": leading slashes are cut and one is put back. An empty path
// gives the session's root without a slash at the end. The path is not escaped here.
QString TransferApiUtil::getInvokingOfficeforiOSURL(const QString& path) {
    QString tail = path;
    while (tail.startsWith(QLatin1Char('/'))) tail.remove(0, 1);
    const QString joined = tail.isEmpty() ? shareTransferApiUtil().sessionID()
                                          : shareTransferApiUtil().sessionID() + QLatin1Char('/') + tail;
    return GetHttpHost() + QStringLiteral("/webdav/sesID") + joined;
}

QString TransferApiUtil::getThumbnailURL() { return QStringLiteral(""); }

QString TransferApiUtil::getPreviewURL() { return QStringLiteral(""); }

QString TransferApiUtil::getMobileShareURL() { return QStringLiteral(""); }

QString TransferApiUtil::GetURLContent(const QString& pageText) {
    // Whatever the page answers, its status included.
    QString text = QStringLiteral("");
    // Passed for both outcomes below, so the text of a refusing page is kept as well.
    const auto keep = [&text](const ServiceReply& reply) {
        text = reply.text();
        return KespNoError;
    };
    // The result code is dropped, so an empty text can mean a failed request as well as an empty
    // page. The call opts out of the logon retry and returns the page as it is.
    ServiceCall(pageText).withoutReLogon().readsMissingStatusAs(KespNoError).run(keep, keep);
    return text;
}

// Settles the host on each call. If the verified host is not the working one, the client moves to
// it and forgets the learnt host. If they agree and a host is learnt, that one is used at once.
// Otherwise the redirect page is asked; an answer without an address leaves nothing learnt, so the
// next call asks again.
QString TransferApiUtil::GetRealWebAppURL() {
    TransferApiUtil& self = shareTransferApiUtil();
    ManageHosts& hosts = ManageHosts::shareMnageHosts();
    hosts.checkHost(hosts.getVerifiedHost(), false);
    // Read after the check, not before it, so that the comparison below works with the outcome of
    // the check.
    const QString verified = hosts.getVerifiedHost();
    const QString working = hosts.getWorkingHost();
    // A comparison of texts treats null and empty as equal. The second test tells them apart, so a
    // change from one to the other counts as a new host too.
    if (working.compare(verified, Qt::CaseInsensitive) != 0 || working.isNull() != verified.isNull()) {
        hosts.setWorkingHost(verified);
        // The learnt host was given by the host just left. It has to go before GetHttpHost is
        // called below, which would otherwise still return it and send the redirect request there.
        self.setRealWebHost(QStringLiteral(""));
    } else if (!self.realWebHost().isEmpty()) {
        return GetHttpHost();
    }

    const QString base = GetHttpHost();
    // A small page of the logon's road: a logon may ask it holding every other
    // call, so it has the logon's total time-out wherever it is asked.
    const QString reply = CurlWrapper::GetURLReturnValue(
        base + QStringLiteral("/api/Redirect.aspx?") + GetSrcRefString(), vlm::session::logonRequestTimeOutMs());
    if (!reply.isEmpty()) {
        const QString webApp = Functions::GetValueByKey(QStringLiteral("RETURN_WEBAPPURL"), reply);
        if (!webApp.isEmpty()) {
            QString learnt;
            if (webApp.startsWith(QLatin1String("http://")))
                learnt = webApp.mid(7);
            else if (webApp.startsWith(QLatin1String("https://")))
                learnt = webApp.mid(8);
            self.setRealWebHost(learnt);
            return GetHttpHost();
        }
    }
    return base;
}

// Joins host, page and source text. The second parameter has no name and no effect. Null stands
// for "no address", which checkFullURL turns into a network error.
QString TransferApiUtil::GetFULLURLCheckSessionID(const QString& subURL, bool) {
    const QString base = GetRealWebAppURL();
    if (base.isEmpty()) return QString();
    const QString source = GetSrcRefString();
    // Built in one allocation: every call's address starts here.
    QString address;
    address.reserve(base.size() + subURL.size() + 1 + source.size());
    address += base;
    address += subURL;
    // A page that ends in ".aspx" has no query yet and gets "?"; anything else is taken to have
    // one and gets "&". So "/api/a.aspx" goes on with "?srcID=" and "/api/a.aspx?x=1" with
    // "&srcID=". A page with another ending must bring its own query.
    address += address.endsWith(QLatin1String(".aspx")) ? QLatin1Char('?') : QLatin1Char('&');
    address += source;
    return address;
}

QString TransferApiUtil::GetFullURLWithSubURL(const QString& subURL) { return GetFULLURLCheckSessionID(subURL, true); }

// A given host is used as it is, without the host check and the redirect page, though the SSL
// option still applies. An empty host takes the usual way.
QString TransferApiUtil::GetFullURLWithSubURLEx(const QString& subURL, const QString& strHost) {
    if (strHost.isEmpty()) return GetFullURLWithSubURL(subURL);
    QString address = shareTransferApiUtil().getRealHttpHostEx(strHost) + subURL;
    address += address.endsWith(QLatin1String(".aspx")) ? QLatin1Char('?') : QLatin1Char('&');
    return address + GetSrcRefString();
}

// Meant for single values, not for whole addresses, since it escapes "/", "&" and "=" as well. "a
// b&c" becomes "a%20b%26c". It must be applied once: a second pass turns "%20" into "%2520". Null
// stays null, and characters outside ASCII pass through unchanged.
QString TransferApiUtil::EncodeURL(const QString& text) {
    if (text.isNull()) return QString();
    static const struct {
        char16_t from;
        const char* to;
    } kReplacements[] = {
        {u'%', "%25"},  {u' ', "%20"}, {u'"', "%22"}, {u'^', "%5E"},  {u'&', "%26"}, {u'$', "%24"},
        {u'#', "%23"},  {u'@', "%40"}, {u'!', "%21"}, {u'(', "%28"},  {u')', "%29"}, {u'[', "%5B"},
        {u']', "%5D"},  {u'{', "%7B"}, {u'}', "%7D"}, {u'\'', "%27"}, {u'=', "%3D"}, {u'/', "%2F"},
        {u'\\', "%5C"}, {u'+', "%2B"}, {u'`', "%60"}, {u',', "%2c"},
    };
    // One pass over the text: no replacement holds a character that is
    // replaced, so each character is escaped once, as by one replacement
    // after the other (every request's address escapes the session id).
    const auto escapeOf = [](QChar c) -> const char* {
        for (const auto& r : kReplacements)
            if (c.unicode() == r.from) return r.to;
        return nullptr;
    };
    QString encoded;
    encoded.reserve(text.size() + 16);
    // Start of the plain stretch not yet copied. For "a b" the space at 1 copies "a", adds "%20"
    // and moves the start to 2, and the end of the method copies "b".
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char* escape = c.unicode() < 0x80 ? escapeOf(c) : nullptr;
        if (!escape) continue;
        encoded += QStringView(text).sliced(plainFrom, i - plainFrom);
        encoded += QLatin1String(escape);
        plainFrom = i + 1;
    }
    // A start of 0 means that nothing was escaped, since even an escape at the first character
    // moves it to 1. The text itself is then returned and no new one is built.
    if (plainFrom == 0) return text.isEmpty() ? QStringLiteral("") : text;
    encoded += QStringView(text).sliced(plainFrom);
    return encoded;
}

// The sequences are matched by exact case, as EncodeURL writes them: "%2F" and "%2c" are turned
// back, while "%2f" and "%2C" stay as they are.
QString TransferApiUtil::DecodeURL(const QString& text) {
    if (text.isNull()) return QString();
    // EncodeURL's replacements undone in the opposite order, so that "%25"
    // comes last and "%2526" turns back into "%26", not "&".
    static const struct {
        const char* from;
        char16_t to;
    } kReplacements[] = {
        {"%2c", u','},  {"%60", u'`'}, {"%2B", u'+'}, {"%5C", u'\\'}, {"%2F", u'/'}, {"%3D", u'='},
        {"%27", u'\''}, {"%7D", u'}'}, {"%7B", u'{'}, {"%5D", u']'},  {"%5B", u'['}, {"%29", u')'},
        {"%28", u'('},  {"%21", u'!'}, {"%40", u'@'}, {"%23", u'#'},  {"%24", u'$'}, {"%26", u'&'},
        {"%5E", u'^'},  {"%22", u'"'}, {"%20", u' '}, {"%25", u'%'},
    };
    QString decoded = text;
    for (const auto& r : kReplacements) decoded.replace(QLatin1String(r.from), QString(QChar(r.to)));
    return decoded;
}

// Tests for null, not for empty: an empty text that is not null passes as an address.
quint64 TransferApiUtil::checkFullURL(const QString& address) { return address.isNull() ? KespNetError : KespNoError; }

// Replaces the handler for later logons; one already running works on its own copy and is not
// affected. An empty handler brings back the logon with the stored account.
void TransferApiUtil::SetReLogonHandler(std::function<quint64()> handler) {
    std::lock_guard<std::mutex> g(g_hooksLock);
    g_reLogonHandler = std::move(handler);
}

quint64 TransferApiUtil::CallWithReLogon(const std::function<quint64()>& call) {
    return vlm::session::callWithSession(call);
}

quint64 TransferApiUtil::RunReLogon() {
    // The handler is copied under the lock and called after it is released. A logon can take long,
    // and a handler that called SetReLogonHandler under the lock would block itself, as the mutex
    // can't be taken twice by one thread.
    std::function<quint64()> handler;
    {
        std::lock_guard<std::mutex> g(g_hooksLock);
        handler = g_reLogonHandler;
    }
    if (handler) return handler();
    return ReLogonWithStoredAccount();
}
