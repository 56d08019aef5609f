/*
 * Fetches the service's settings page, turns its keyed text values into typed fields and hands
 * them out through locked getters. GetSettingInfo builds the page address, runs the request and
 * passes the reply to fillWithReply, which lets fill work on a copy of the fields and then swaps
 * the copy in. Two mutexes split the work: m_fetchLock admits one settings fetch at a time, while
 * m_lock covers just the short reads and writes of m_fields. The bHasInit flag travels with the
 * fields and ends further fetching until a reset. GetSettingInfoOfLogOn is a separate request that
 * changes a single field and leaves that flag alone.
 */
#include "APISettings.h"

#include "Functions.h"
#include "ManageHosts.h"
#include "ResultCode.h"
#include "ServiceCall.h"
#include "TransferApiUtil.h"

namespace {

// Scales the page's size limits to bytes: a value of 5 is kept as 5242880.
constexpr quint64 kMiB = 1048576;
// Also the ceiling for the search page size: a page value of 5000 is cut to 3000, while 200 stays
// 200.
constexpr quint64 kDefaultPageSize = 3000;

QString value(const QString& key, const QString& reply) { return Functions::GetValueByKey(key, reply); }

// Switches that are on unless the page sends "FALSE" (any case) or leaves them out.
bool onUnlessFalseOrMissing(const QString& text) {
    // Null and empty differ here: null gives off, an empty but non-null text gives on. Just the
    // whole word "FALSE" switches off, so "0" or "no" still counts as on.
    return !text.isNull() && text.compare(QStringLiteral("FALSE"), Qt::CaseInsensitive) != 0;
}

void appendExtensions(QStringList& list, const QString& text) {
    // Splitting an empty text would yield one empty entry, so the list is left untouched instead.
    if (text.isEmpty()) return;
    list.append(text.split(QLatin1Char(',')));
}

// A settings page: asked outside the session gate (it needs no session), with
// the logon's total time-out (a logon may wait for the fetch); a reply without
// a status line, or with a status that is no number, is logged as unexpected
// and read as KespUnexpectedReply.
ServiceCall settingsPage(const QString& address, const QString& what) {
    return ServiceCall::toAddress(address)
        .withoutGate()
        .withLogonTimeOut()
        .readsMissingStatusAs(KespUnexpectedReply)
        .logsUnexpected(what);
}

}  // namespace

APISettings::APISettings() { initAPISettings(); }

APISettings& APISettings::sharedInstance() {
    // The initialisation of a local static runs once even when several threads arrive together.
    // Holding a pointer means no destructor runs at exit, so code running late in the shutdown can
    // still read the settings.
    static APISettings* instance = new APISettings;
    return *instance;
}

APISettings& APISettings::shareSettings() {
    // Concurrent first callers wait for one fetch (GetSettingInfo holds the
    // instance's lock while it fetches).
    APISettings& instance = sharedInstance();
    // The result code is dropped, so callers get a usable instance even after a failed fetch;
    // bHasInit tells whether its values came from the page.
    instance.GetSettingInfo();
    return instance;
}

std::unique_ptr<APISettings> APISettings::newInstanceForTesting() {
    // std::make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<APISettings>(new APISettings);
}

void APISettings::initAPISettings() {
    std::lock_guard<std::mutex> g(m_lock);
    // Replacing the whole struct also lowers bHasInit, which is what makes the next GetSettingInfo
    // fetch again.
    m_fields = Fields();
}

void APISettings::reset() { initAPISettings(); }

QString APISettings::formatURL(const QString& urlTemplate) {
    if (urlTemplate.isNull()) return QStringLiteral("");
    QString text = urlTemplate;
    // Matching ignores case, so "a/%S/%i64D" ends as "a/%@/%lld".
    text.replace(QStringLiteral("%s"), QStringLiteral("%@"), Qt::CaseInsensitive);
    text.replace(QStringLiteral("%I64d"), QStringLiteral("%lld"), Qt::CaseInsensitive);
    return text;
}

quint64 APISettings::integerValue(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) ++i;
    // One plus sign is skipped, a minus sign is not: "-5" stops at once and gives 0.
    if (i < text.size() && text.at(i) == QLatin1Char('+')) ++i;
    quint64 result = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9') break;
        const quint64 digit = c - u'0';
        // Tests before multiplying, so the sum cannot wrap. With 1844674407370955161 read so far,
        // a next digit 5 still fits and gives the largest quint64; a 6 lowers the bound to
        // 1844674407370955160 and returns the maximum.
        if (result > (~quint64(0) - digit) / 10) return ~quint64(0);  // saturate
        result = result * 10 + digit;
    }
    return result;
}

bool APISettings::boolValue(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) ++i;
    if (i >= text.size()) return false;
    const char16_t c = text.at(i).unicode();
    // Just the first character after the spaces decides: "10" and "true" are true, while "01",
    // "+1" and "on" are false.
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

QString APISettings::settingsPageAddress(const QString& pagePath) {
    QString address = ManageHosts::shareMnageHosts().getWorkingHost() + pagePath;
    // With the client's SSL option on, the page is asked for over https whatever
    // the server says: its answer is what tells whether SSL is allowed.
    if (TransferApiUtil::shareTransferApiUtil().isEnableSSL()) {
        if (address.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive))
            address = QStringLiteral("https://") + address.mid(7);
        else if (!address.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
            address = QStringLiteral("https://") + address;
    }
    return address;
}

int APISettings::GetSettingInfo() {
    // Once the settings are known, this check returns without touching the fetch lock.
    if (bHasInit()) return KespNoError;
    // Concurrent first callers wait here for one fetch; readers of the fields
    // do not (the field lock is not held across the request).
    std::lock_guard<std::mutex> fetching(m_fetchLock);
    // Asked again because another thread may have finished the fetch while this one waited;
    // without it each waiter would repeat the request.
    if (bHasInit()) return KespNoError;
    // A page without a status line (a proxy's page, an error text) is not taken
    // as the settings: they are kept once taken.
    return int(
        settingsPage(settingsPageAddress(QStringLiteral("/api/file/setting.aspx")), QStringLiteral("GetSettingInfo"))
            .run([this](const ServiceReply& reply) {
                // In a fetch bHasInit is raised through this call alone, so a run that does not
                // get here leaves the next caller to try again.
                fillWithReply(reply.text());
                return KespNoError;
            }));
}

void APISettings::fillWithReply(const QString& reply) {
    // Filled on a copy, outside the lock, then put in place at once.
    Fields f;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Starting from the present fields, not fresh defaults, keeps what the reply does not set,
        // such as bShowShareOfCamera and the values fill skips when their text is empty.
        f = m_fields;
    }
    fill(f, reply);
    std::lock_guard<std::mutex> g(m_lock);
    m_fields = std::move(f);
}

void APISettings::fill(Fields& f, const QString& reply) {
    auto v = [&reply](const char* key) { return value(QString::fromLatin1(key), reply); };

    // Fields assigned without a check lose their default when the value is empty: maxSubPathCount
    // goes from 3000 to 0.
    f.maxLogonTime = integerValue(v("RETURN_ASKSUBSCRIBE"));
    f.upgradeMsg = v("RETURN_ASKSUBSCRIBEMESSAGE");
    f.maxSynchronization = integerValue(v("RETURN_MAXSYNC"));
    f.maxSubPathCount = integerValue(v("RETURN_MAXSUBPATHCOUNT"));
    f.mMiniInterTime = integerValue(v("RETURN_MININTERTIME"));
    f.bAutoSyncSvrToLoc = boolValue(v("RETURN_AUTOSYNCSVRTOLOC"));
    f.bOnlyGetSubPath = boolValue(v("RETURN_ONLYGETSUBLIST"));
    f.maxShareBytes = integerValue(v("RETURN_MAXSHAREBYTES")) * kMiB;
    f.publishURL = v("RETURN_PUBLISHURL");
    f.normalPubURL = formatURL(v("RETURN_NORMALPUBURL"));
    f.safePubURL = formatURL(v("RETURN_SAFEPUBURL"));
    f.folderPubURL = formatURL(v("RETURN_FOLDERPUBURL"));
    f.subFolderPubURL = formatURL(v("RETURN_SUBFOLDERPUBURL"));
    const QString expire = v("RETURN_FREEPUBLISHEXPIRETIME");
    // An empty value keeps the earlier number, 20 at the start, where converting it would store 0.
    if (!expire.isEmpty()) f.urlExpireTime = integerValue(expire);
    f.albumDomain = v("RETURN_ALBUMDOMAIN");
    f.bEnabledSSLOnServer = boolValue(v("RETURN_ENABLESSL"));
    const quint64 minutes = integerValue(v("RETURN_SESSIONTIMEOUT"));
    // Minutes from 5 to 480 become seconds, so 30 gives 1800. Anything else, including an empty
    // value read as 0, gives 28800, the same as 480 minutes.
    f.timeout = (minutes >= 5 && minutes <= 480) ? minutes * 60 : 28800;
    // Stricter than boolValue: just the exact text "1" turns this on, not "Y" or "true".
    f.bSupportGZip = v("RETURN_GZIP") == QStringLiteral("1");
    f.fileFilterSetting = v("RETURN_fullfileFilter");
    f.folderFilterSetting = v("RETURN_fullFolderFilter");
    f.groupBackupWeb = v("RETURN_GROUPBACKUPURL");
    f.bSupportShare = onUnlessFalseOrMissing(v("RETURN_ENABLESHARE"));
    f.bSupportPublish = onUnlessFalseOrMissing(v("RETURN_ENABLEPUBLISH"));
    f.bSharetoOthers = onUnlessFalseOrMissing(v("RETURN_ENABLESHARETONORMALUSER"));
    f.bSendShareNotify = onUnlessFalseOrMissing(v("RETURN_AUTOSENDSHARENOTIFICATION"));
    f.bSupportPremium = onUnlessFalseOrMissing(v("RETURN_ENABLEPREMIUMFILES"));
    const QString singleFile = v("RETURN_MAXSINGLEFILESIZE");
    if (!singleFile.isEmpty()) f.maxSingleFileBytes = integerValue(singleFile) * kMiB;
    const QString searchPage = v("RETURN_SEARCHPAGESIZE");
    if (!searchPage.isEmpty()) f.maxSearchPageSize = qMin(integerValue(searchPage), kDefaultPageSize);
    f.bEnableSearch = onUnlessFalseOrMissing(v("RETURN_ENABLESEARCH"));
    // The free-user search switch can only be turned off by the page.
    if (!onUnlessFalseOrMissing(v("RETURN_ENABLESEARCHFORFREEUSER"))) f.bEnableSearchForFreeUser = false;
    f.groupUpgradeURL = v("RETURN_GROUPUPGRADEURL");
    f.groupManagementURL = v("RETURN_GROUPMANAGEMENTURL");
    f.freeSubScriptionDescr = v("RETURN_FREESUBSCRIPTION_DESCR");
    f.paidSubScriptionDescr = v("RETURN_PAIDSUBSCRIPTION_DESCR");
    const QString group = v("RETURN_SUPPORTGROUP");
    // Unlike the switches above, a null value counts as on here.
    f.bSupportGroup = group.isNull() || group.compare(QStringLiteral("false"), Qt::CaseInsensitive) != 0;
    f.bEnableThirdSSO = onUnlessFalseOrMissing(v("RETURN_ENABLETHIRDSSO"));
    f.strDropBoxID = v("RETURN_SUPPORTDROPBOXID");
    f.videoThumbnailHost = v("RETURN_VIDEOTHUMBNAILHOST");
    appendExtensions(f.convertIBLOfficeFileExtension, v("RETURN_CONVERTIBLEOFFICEFILEEXTENSIONS"));
    appendExtensions(f.previewWebFileExtension, v("RETURN_PREVIEWABLEFILEEXTENSIONS"));
    const QString defaultSync = v("RETURN_ENABLEDEFAULTSYNC");
    // The opposite default: off unless the page says "true" in any case.
    f.bEnableDefaultSync = defaultSync.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
    // Set on the copy, so readers see the flag and the new values appear together.
    f.bHasInit = true;
}

// Clears the flag before asking, so a request that fails leaves it false instead of holding an
// earlier answer. The inner block releases m_lock before the request; the reply handler takes the
// same non-recursive mutex and would deadlock otherwise.
int APISettings::GetSettingInfoOfLogOn() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_fields.bShowShareOfCamera = false;
    }
    const QString address = settingsPageAddress(QStringLiteral("/api/camera/settings.aspx?action=refresh&sesID=%1")
                                                    .arg(TransferApiUtil::shareTransferApiUtil().sessionID()));
    return int(settingsPage(address, QStringLiteral("GetSettingInfoOfLogOn")).run([this](const ServiceReply& reply) {
        const bool camera =
            reply.value("RETURN_ONLYSHOWSHARES").compare(QStringLiteral("TRUE"), Qt::CaseInsensitive) == 0;
        std::lock_guard<std::mutex> g(m_lock);
        m_fields.bShowShareOfCamera = camera;
        return KespNoError;
    }));
}

// Returns a copy made while the lock is held, so callers may keep it after the fields are
// replaced. The accessor and the field must share one name.
#define VLM_SETTING_GETTER(type, name)         \
    type APISettings::name() const {           \
        std::lock_guard<std::mutex> g(m_lock); \
        return m_fields.name;                  \
    }

// Each getter locks for itself, so two calls in a row may see values from before and after a
// refill. None may be called with m_lock held, bHasInit included.
VLM_SETTING_GETTER(quint64, maxLogonTime)
VLM_SETTING_GETTER(QString, upgradeMsg)
VLM_SETTING_GETTER(quint64, maxSynchronization)
VLM_SETTING_GETTER(quint64, maxSubPathCount)
VLM_SETTING_GETTER(quint64, mMiniInterTime)
VLM_SETTING_GETTER(bool, bAutoSyncSvrToLoc)
VLM_SETTING_GETTER(bool, bOnlyGetSubPath)
VLM_SETTING_GETTER(quint64, maxShareBytes)
VLM_SETTING_GETTER(QString, publishURL)
VLM_SETTING_GETTER(QString, normalPubURL)
VLM_SETTING_GETTER(QString, safePubURL)
VLM_SETTING_GETTER(QString, folderPubURL)
VLM_SETTING_GETTER(QString, subFolderPubURL)
VLM_SETTING_GETTER(quint64, urlExpireTime)
VLM_SETTING_GETTER(QString, albumDomain)
VLM_SETTING_GETTER(bool, bEnabledSSLOnServer)
VLM_SETTING_GETTER(quint64, timeout)
VLM_SETTING_GETTER(bool, bSupportGZip)
VLM_SETTING_GETTER(QString, fileFilterSetting)
VLM_SETTING_GETTER(QString, folderFilterSetting)
VLM_SETTING_GETTER(QString, settingReturnBuffer)
VLM_SETTING_GETTER(QString, groupBackupWeb)
VLM_SETTING_GETTER(bool, bHasInit)
VLM_SETTING_GETTER(bool, bSupportShare)
VLM_SETTING_GETTER(bool, bSupportPublish)
VLM_SETTING_GETTER(bool, bSharetoOthers)
VLM_SETTING_GETTER(bool, bSendShareNotify)
VLM_SETTING_GETTER(bool, bSupportPremium)
VLM_SETTING_GETTER(quint64, maxSingleFileBytes)
VLM_SETTING_GETTER(quint64, maxSearchPageSize)
VLM_SETTING_GETTER(bool, bEnableSearch)
VLM_SETTING_GETTER(bool, bEnableSearchForFreeUser)
VLM_SETTING_GETTER(QString, groupUpgradeURL)
VLM_SETTING_GETTER(QString, groupManagementURL)
VLM_SETTING_GETTER(QString, freeSubScriptionDescr)
VLM_SETTING_GETTER(QString, paidSubScriptionDescr)
VLM_SETTING_GETTER(bool, bSupportGroup)
VLM_SETTING_GETTER(bool, bShowShareOfCamera)
VLM_SETTING_GETTER(bool, bEnableThirdSSO)
VLM_SETTING_GETTER(QString, strDropBoxID)
VLM_SETTING_GETTER(QString, videoThumbnailHost)
VLM_SETTING_GETTER(QStringList, convertIBLOfficeFileExtension)
VLM_SETTING_GETTER(QStringList, previewWebFileExtension)
VLM_SETTING_GETTER(bool, bEnableDefaultSync)

#undef VLM_SETTING_GETTER
