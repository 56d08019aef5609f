#pragma once
// The service-wide settings published on the service's setting page: limits,
// feature switches, page-address templates of published items and the session
// time-out. Fetched once per process (the first fetch that succeeds is kept),
// read by every subsystem through the shared instance.
//
// Every accessor takes the instance's lock and returns a copy, so a reader on
// another thread never sees a half-filled set: the "known" flag is raised
// after the fields are filled.
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

class APISettings {
public:
    // The single instance, created on first use (never destroyed); every call
    // then runs GetSettingInfo, which returns at once once the settings are
    // known. A failed fetch leaves the defaults and is retried by the next call.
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
    static quint64 integerValue(const QString& text);
    static bool boolValue(const QString& text);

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

    mutable std::recursive_mutex m_lock;

    quint64 m_maxLogonTime;
    QString m_upgradeMsg;
    quint64 m_maxSynchronization;
    quint64 m_maxSubPathCount;
    quint64 m_mMiniInterTime;
    bool m_bAutoSyncSvrToLoc;
    bool m_bOnlyGetSubPath;
    quint64 m_maxShareBytes;
    QString m_publishURL;
    QString m_normalPubURL;
    QString m_safePubURL;
    QString m_folderPubURL;
    QString m_subFolderPubURL;
    quint64 m_urlExpireTime;
    QString m_albumDomain;
    bool m_bEnabledSSLOnServer;
    quint64 m_timeout;
    bool m_bSupportGZip;
    QString m_fileFilterSetting;
    QString m_folderFilterSetting;
    QString m_settingReturnBuffer;
    QString m_groupBackupWeb;
    bool m_bHasInit;
    bool m_bSupportShare;
    bool m_bSupportPublish;
    bool m_bSharetoOthers;
    bool m_bSendShareNotify;
    bool m_bSupportPremium;
    quint64 m_maxSingleFileBytes;
    quint64 m_maxSearchPageSize;
    bool m_bEnableSearch;
    bool m_bEnableSearchForFreeUser;
    QString m_groupUpgradeURL;
    QString m_groupManagementURL;
    QString m_freeSubScriptionDescr;
    QString m_paidSubScriptionDescr;
    bool m_bSupportGroup;
    bool m_bShowShareOfCamera;
    bool m_bEnableThirdSSO;
    QString m_strDropBoxID;
    QString m_videoThumbnailHost;
    QStringList m_convertIBLOfficeFileExtension;
    QStringList m_previewWebFileExtension;
    bool m_bEnableDefaultSync;
};
