#pragma once
// The service-wide settings published on the service's setting page: limits,
// feature switches, page-address templates of published items and the session
// time-out. Fetched once per process (the first fetch that succeeds is kept),
// read by every subsystem through the shared instance.
//
// Readers never wait for a fetch: the fetch reads the page and fills a copy of
// the fields without the readers' lock, then puts the copy in place at once.
// Each accessor returns its field as it stands (the defaults before the first
// fetch); the "known" flag is raised with the fields.
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

class APISettings {
public:
    // The single instance, created on first use (never destroyed); every call
    // then runs GetSettingInfo, which returns at once once the settings are
    // known (concurrent first callers wait for one fetch). A failed fetch
    // leaves the defaults and is retried by the next call.
    static APISettings& shareSettings();
    // The instance without the fetch, for the logon, which fetches itself to
    // see the result code.
    static APISettings& sharedInstance();
    // Tests: an independent set at the defaults, fetching nothing until asked.
    static std::unique_ptr<APISettings> newInstanceForTesting();

    // Fetches the settings page once: 0 when known (or now fetched), 3 for an
    // empty reply (network failure), the page's status when it is not 0, and 2
    // for a status text that is not a number.
    int GetSettingInfo();
    // The camera settings page: 0 and bShowShareOfCamera on success, else as
    // GetSettingInfo.
    int GetSettingInfoOfLogOn();
    // Back to the defaults (the next GetSettingInfo fetches again).
    void reset();
    // Fills the fields from a settings reply whose status passed, exactly as a
    // fetch does, and marks the settings as known.
    void fillWithReply(const QString& reply);

    // "%s" becomes "%@" and then "%I64d" becomes "%lld", both ignoring case;
    // null gives "".
    static QString formatURL(const QString& urlTemplate);
    // The conversions of the page's values: the leading decimal number (0 when
    // there is none), and YES for a text beginning with Y, y, T, t or a digit 1-9.
    static quint64 integerValue(QStringView text);
    static bool boolValue(QStringView text);

    quint64 maxLogonTime() const;
    QString upgradeMsg() const;
    quint64 maxSynchronization() const;
    quint64 maxSubPathCount() const;
    quint64 mMiniInterTime() const;
    bool bAutoSyncSvrToLoc() const;
    bool bOnlyGetSubPath() const;
    quint64 maxShareBytes() const;
    QString publishURL() const;
    QString normalPubURL() const;
    QString safePubURL() const;
    QString folderPubURL() const;
    QString subFolderPubURL() const;
    quint64 urlExpireTime() const;
    QString albumDomain() const;
    bool bEnabledSSLOnServer() const;
    quint64 timeout() const;  // seconds; the default 8 is in hours (see the session check)
    bool bSupportGZip() const;
    QString fileFilterSetting() const;
    QString folderFilterSetting() const;
    QString settingReturnBuffer() const;
    QString groupBackupWeb() const;
    bool bHasInit() const;
    bool bSupportShare() const;
    bool bSupportPublish() const;
    bool bSharetoOthers() const;
    bool bSendShareNotify() const;
    bool bSupportPremium() const;
    quint64 maxSingleFileBytes() const;
    quint64 maxSearchPageSize() const;
    bool bEnableSearch() const;
    bool bEnableSearchForFreeUser() const;
    QString groupUpgradeURL() const;
    QString groupManagementURL() const;
    QString freeSubScriptionDescr() const;
    QString paidSubScriptionDescr() const;
    bool bSupportGroup() const;
    bool bShowShareOfCamera() const;
    bool bEnableThirdSSO() const;
    QString strDropBoxID() const;
    QString videoThumbnailHost() const;
    QStringList convertIBLOfficeFileExtension() const;
    QStringList previewWebFileExtension() const;
    bool bEnableDefaultSync() const;

private:
    APISettings();
    APISettings(const APISettings&) = delete;
    APISettings& operator=(const APISettings&) = delete;

    void initAPISettings();
    // The address of a page on the working host, with the client's scheme rule.
    static QString settingsPageAddress(const QString& pagePath);

    // The fields with their defaults (before the first fetch).
    struct Fields {
        quint64 maxLogonTime = 0;
        QString upgradeMsg;
        quint64 maxSynchronization = 0;
        quint64 maxSubPathCount = 3000;
        quint64 mMiniInterTime = 0;
        bool bAutoSyncSvrToLoc = false;
        bool bOnlyGetSubPath = false;
        quint64 maxShareBytes = 0;
        QString publishURL;
        QString normalPubURL;
        QString safePubURL;
        QString folderPubURL;
        QString subFolderPubURL;
        quint64 urlExpireTime = 20;
        QString albumDomain;
        bool bEnabledSSLOnServer = false;
        quint64 timeout = 8;
        bool bSupportGZip = false;
        QString fileFilterSetting;
        QString folderFilterSetting;
        QString settingReturnBuffer;
        QString groupBackupWeb;
        bool bHasInit = false;
        bool bSupportShare = true;
        bool bSupportPublish = true;
        bool bSharetoOthers = true;
        bool bSendShareNotify = true;
        bool bSupportPremium = true;
        quint64 maxSingleFileBytes = 0;
        quint64 maxSearchPageSize = 3000;
        bool bEnableSearch = true;
        bool bEnableSearchForFreeUser = false;
        QString groupUpgradeURL;
        QString groupManagementURL;
        QString freeSubScriptionDescr;
        QString paidSubScriptionDescr;
        bool bSupportGroup = true;
        bool bShowShareOfCamera = false;
        bool bEnableThirdSSO = false;
        QString strDropBoxID = QStringLiteral("");
        QString videoThumbnailHost = QStringLiteral("");
        QStringList convertIBLOfficeFileExtension;
        QStringList previewWebFileExtension;
        bool bEnableDefaultSync = false;
    };

    // Fills the fields from a settings reply (no lock taken).
    static void fill(Fields& f, const QString& reply);

    mutable std::mutex m_lock;  // the fields; never held across a request
    std::mutex m_fetchLock;     // one fetch at a time
    Fields m_fields;
};
