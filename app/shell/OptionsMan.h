#pragma once
// The user's options of the application in one XML property list,
// "<Application Support>/<CacheRootFolderName>/Options/FileManager/Options.plist":
// a dictionary of sections, each a dictionary.
//
//   section          key                 type     missing  no options loaded
//   MyOptions        AutoScheduleType    boolean  YES      YES
//   MyOptions        Minutes             integer  1        1
//   MyOptions        SupportCachedList   boolean  NO       NO
//   MyOptions        SupportSyncPerform  boolean  YES      YES
//   MyOptions        SupportLockFile     boolean  YES      YES
//   SystemOptions    AutoRunLogon        boolean  NO       NO
//   SystemOptions    UseSSL              boolean  NO       NO
//   EventLog         (an empty dictionary)
//   FirstLogonKey    FirstLogonKey       boolean  NO       NO
//
// "Missing" is the answer for a missing section or key; "no options loaded"
// the answer when no file could be read and nothing was set. The keys
// CacheSize, CachePath, ReportEmail, ReportWhenError and ReportWhenFinish are
// reserved: never read, and written back only as the file holds them.
//
// The shared instance lives for the process; a private instance (made by a
// caller that reads the file afresh, changes it and saves it) sees the file as
// it was when made. After a private instance saves, the shared one reads the
// file again and keeps the changes it holds unsaved, so that its next save
// does not undo the private one's. Every instance guards its options with a
// mutex: sync threads query while the GUI thread sets and saves. Setters
// change memory only, until SaveOptions.
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class OptionsMan {
public:
    // The shared instance, made (and loaded) on first use; never destroyed.
    static OptionsMan& shareOptionsMan();
    // A private instance, loaded now.
    OptionsMan();
    OptionsMan(const OptionsMan&) = delete;
    OptionsMan& operator=(const OptionsMan&) = delete;

    // Reads the file; a file that is not there, cannot be read now or is
    // damaged leaves no options loaded. One that cannot be read now stays as
    // it is and the user is told once (StoreTroubles); a damaged one (its
    // bytes no dictionary) is kept aside as "Options.plist.damaged", or
    // "Options.plist.damaged.<n>" beside earlier copies, with a debug-log
    // line, and the user is told once, in a message box.
    void LoadOptions();
    // Writes the options atomically; false when there are none or the write
    // failed, the old file then kept and the user told once per cause
    // (callers need not look). A file that could not be read when loaded is
    // read again first and never written over while it cannot be.
    bool SaveOptions();
    // The file's path; its folder is made (0700) on the way.
    static QString getOptionsFile();
    // Makes the four empty sections when no options are loaded.
    void initOptions();

    bool IsAutoStartScheduleAfterMinutes() const;
    quint64 intervalMinutes() const;
    bool IsAutoRun() const;
    bool IsUseSSL() const;
    bool IsSupportCachedList() const;
    bool IsSupportSyncPerform() const;
    bool IsSupportLockFlie() const;  // spelling kept
    bool IsFirstLogon() const;
    // The "SystemOptions" section exists; it holds "UseSSL".
    bool IsExistSysOption() const;
    bool IsExistSSL() const;

    // Each makes the options (initOptions) and the section when missing.
    void SetAutoStartScheduleAfterMinutes(bool value);
    void SetIntervalMinutes(quint64 minutes);
    void SetAutoRun(bool value);
    void SetUseSSL(bool value);
    void setSupportCachedList(bool value);
    void setSupportSyncPerform(bool value);
    void setSupportFileLock(bool value);
    void SetFirstLog(bool value);

private:
    struct Shared {};
    explicit OptionsMan(Shared);

    QVariant valueOf(const char* section, const char* key) const;
    bool flag(const char* section, const char* key, bool whenMissing, bool whenNoOptions) const;
    void set(const char* section, const char* key, const QVariant& value);
    void initOptionsLocked();
    void loadLocked();
    // The shared instance after a private one saved.
    void reloadKeepingUnsaved();
    // The values set since the last load put back on top of the options.
    void applyUnsavedLocked();

    const bool m_isShared = false;
    mutable std::mutex m_mutex;
    std::optional<QVariantMap> m_root;
    bool m_unreadable = false;  // the file is there but the last load could not read it
    // Values set since the last load or save: (section, key) -> value.
    std::vector<std::pair<std::pair<QString, QString>, QVariant>> m_unsaved;
};
