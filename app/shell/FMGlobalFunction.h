#pragma once
// The application's stateless utility functions: per-user folders and
// database files, server and local path conversions, the comparison of a
// server and a local file, the sync event log, share and publish addresses,
// small local file-system queries, glob filters of sync tasks, random values
// and texts. Every function may be called from any thread; nothing is kept
// between calls but files on disk.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

class FMGlobalFunction {
public:
    FMGlobalFunction() = delete;

    // ---- Per-user folders and files ----
    // Application Support: $XDG_DATA_HOME (the program's own folder when that
    // is unknown).
    static QString getApplicationSupportPath();
    // Application Support / "CacheRootFolderName" ("Velmora"), made (0700).
    static QString getProductFolderPath();
    // Application Support / "CacheRootFolderName" / "GlobalDataFolderName"
    // ("GlobalData") / customer id, made with its parents (0700). The customer
    // id enters the path only as a decimal number: null while nobody is
    // logged on or when the id is anything else.
    static QString getUserGlobalPath();
    // The same with "cacheFolder" ("cacheDir") instead of the global data level.
    static QString getCacheFolder();
    // Application Support / "CompanyName" ("Velmora") / "productName"
    // ("Velmora FileManager"), not made.
    static QString getFMAppSupportPath();
    // Database files in the per-user global folder; null when it is.
    static QString getSyncTaskListDBPath();         // VLMSyncTaskList.db
    static QString getOpenRemoteFileCacheDBPath();  // VLMOpenRemoteFileCachePath.db
    static QString getMonitorLocalDBPath();         // MonitorLocalPath.db
    static QString getPerformanceDBPath();          // PerformancePath.db
    // "<name>.db" in the per-user global folder. Null, so that the caller
    // fails, for a name that is no single file name: empty, ".", "..", or
    // holding "/" or NUL.
    static QString getSyncTaskPathDBPath(const QString& name);
    // The event log "VelmoraFileManager.log" beside the per-customer folders
    // (Application Support / "CacheRootFolderName" / "GlobalDataFolderName").
    static QString getSyncTaskEventLogFilePath();

    // Whether the text can be one file name: not empty, ".", "..", and
    // without "/" or NUL.
    static bool isSingleFileName(const QString& name);
    // The text of a folder-name key when it is a single file name, else the default.
    static QString folderNameText(const QString& key, const QString& defaultName);

    // ---- File comparison ----
    // 0 the same, 1 the server's is newer or larger, 2 the local one is. Dates
    // count as the same within the setting "IgnoreTimeSpan" (3 s), also when
    // they are one hour apart within that span (a summer-time shift).
    static int checkFileSame(const QDateTime& svrFileModifyDate, quint64 svrFileSize,
                             const QDateTime& localFileModifyDate, quint64 localFileSize);

    // ---- Event log ----
    // Size above which the event log is emptied before the next line.
    static constexpr qint64 kMaxEventLogSize = 10485760;
    // Appends "yyyy-MM-dd HH:mm:ss", 11 spaces, the text and two line ends
    // (UTF-8, local time) under the named lock "recordEventLogInfo", after a
    // copy to the debug log. Whole lines: each goes in one write.
    static void recordEventLogInfo(const QString& text);
    // Makes the file when it is missing and empties it when it holds more than
    // kMaxEventLogSize bytes; false when that fails.
    static bool creatSyncTaskEventLogFile(const QString& path);  // spelling kept
    // The event-log line of a failed transfer (nothing for codes 0 and 6).
    static void recordEventLog(quint64 code, const QString& strSvrPath, const QString& strLocalPath, bool bUpload);
    // Debug-log line "<action>: <text>".
    static void FMLog(const QString& text, const QString& strAction);

    // ---- Paths (empty text for an empty input unless said otherwise) ----
    static QString convertServerPathToMacPath(const QString& path, bool bShare);
    static QString convertMacPathToServerPath(const QString& path, bool bShare);
    static QString getServerSubFolder(const QString& path, const QString& interceptPath);
    static QString getMacSubFolder(const QString& path, const QString& interceptPath);
    static QString getMacParentFolder(const QString& path);
    static QString removeSvrBackslash(const QString& path);
    // The recycle bin's server path: the text "recycleRootPath" (written
    // with backslashes, "\Recycle Bin") in the "/" form of every tree path.
    static QString svrRecycleRootPath();
    // The path is the recycle bin or lies below it, in any letter case.
    static bool isSvrPathOfRecycle(const QString& path);
    // The path lies on a removable volume: below /media/, /run/media/ or /mnt/.
    static bool IsVolumesPath(const QString& path);
    // The volume holding the path is mounted: the deepest mount point that
    // holds the path (at component boundaries) lies below a volume folder.
    // So /media/disk does not count for /media/disk2, nor /run for a path
    // below /run/media/, and a path below no volume folder answers false.
    static bool IsVolumesExistByPath(const QString& path);
    // The mount points of /proc/self/mountinfo, deepest last as listed; kept
    // between calls and read again once the kernel says the table changed.
    static QStringList mountPoints();
    // Tests: the mount table to read (empty: /proc/self/mountinfo).
    static void setMountInfoPath(const QString& path);
    static bool IsPathExist(const QString& path, bool bFolder);  // the flag does not restrict it
    static bool IsPathExistEx(const QString& path);
    static bool isFolderPath(const QString& path);
    static bool isDirectory(const QString& path);
    // Makes the folder with its parents unless it is one; whether it is one.
    static bool CreateSubDir(const QString& path);
    static bool isAppPath(const QString& path);
    static bool isHideFile(const QString& path);
    // The file number (inode) of the item itself; -1 for an empty path, 0 for
    // a missing item.
    static qint64 getFileID(const QString& path);
    // The owner's permission bits (0 to 7); 0 for a missing item.
    static int getLocalPathPermission(const QString& path);
    // "dr" for a folder, else "-", then the owner's triple ("rwx", "r-x"...).
    static QString getLocalPathPermissionStr(const QString& path);
    // An empty path answers true.
    static bool hasWritePrivilegesForPath(const QString& path);
    // Moves the item to the user's trash (see vlm::trash).
    static bool movePathToLocalTrash(const QString& path);
    static QString getCurrentUserDesktopPath();
    // The home folder, $HOME.
    static QString getCurrentUserPath();
    // Each non-empty entry that is not the separator itself, followed by the separator.
    static QString stringFromNSArray(const QStringList& array, const QString& formatType);
    // The path up to and including the last occurrence of the copied item's
    // name; null when it does not occur.
    static QString getParentPathFromCopyPath(const QString& path, const QString& copyPath);
    // True for an empty path or when a component after the first holds one of
    // / \ " : { * | < > ? } (such a path cannot be backed up to the server).
    static bool RegexBackupPathForServer(const QString& path);

    // ---- Addresses ----
    // "%" -> "vlmpercent", "&" -> "vlmand", "#" -> "vlmpound", "," -> "vlmcomma", in that order.
    static QString encodeURLPath(const QString& path);
    // The address of a share; the password, when there is one, percent-encoded.
    // Without the service's publish address: the network-error message and "".
    static QString getShareURL(quint64 shareID, const QString& password);
    // The public address of a published path ("" without a publish address).
    static QString getPublishURL(const QString& path);
    // The copy-address message: the flag file "publish" in the per-user folder.
    static bool setNotShowCopyURLMsgBox();
    static bool isShowCopyURLMsgBox();

    // ---- Random values (from the system's random source) ----
    // n characters of "0123456789abcdefghijklmnopqrstuvwxyz"; "" for n < 1.
    static QString getRandPassword(int n);
    // 1 to 73.
    static int getTaskIDRandom();

    // ---- Names and texts ----
    // Up to 25 characters unchanged; longer: the first 11, "...", the last 11.
    static QString formatMenuTitle(const QString& title);
    // The name of a sync task's cache folder: the text of "NewSyncCachePath"
    // when it holds "_DeletedItem", else "SyncCache_DeletedItem" (an empty
    // text would lie in every path).
    static QString syncCacheFolderName();
    static QString getServerPermissionLevel(float level);
    // Asks whether to delete a synchronised folder or file (message box style
    // 4); the box's code.
    static int showMessageForDeleteSyncPath(const QString& path, bool bFolder);

    // ---- Glob filters of sync tasks ----
    // The pattern begins with a character of the set ("*").
    static bool RegexFindLeftCharacterFromStr(const QString& pattern, const QString& findCharacter);
    // The last character of the set in the pattern is its last character.
    static bool RegexFindRightCharacterFromStr(const QString& pattern, const QString& findCharacter);
    // The pattern made to match anywhere in a path: a folder pattern gets "*/"
    // before and "/*" after where it has no "*"; a file pattern "*/" before.
    static QString RegexCombiningStrings(const QString& pattern, bool bFilterFolder);
    // Whether any non-empty pattern matches the path (a folder's with "/"
    // appended), both in the server's character form and lower-cased.
    static bool RegexFun(const QString& path, const QStringList& filterArray, bool bFilterFolder);
    // The glob test itself: "*" matches any run of characters, "/" included,
    // "?" any one character; every other character, brackets and backslashes
    // too, only itself. Letter case counts (callers lower-case both).
    static bool matchesGlob(const QString& text, const QString& pattern);

    // ---- Local sizes and copy detection ----
    // The byte size of a file, or of a folder with everything in it: the sum
    // of its regular files' sizes, symbolic links not followed, each file
    // counted once however many hard links it has (vlm::folderSize). 0 for a
    // missing item.
    static quint64 folderSizeAtPath(const QString& path);
    // Whether the item is still being copied from an item on the clipboard:
    // the clipboard's file URLs are taken in order, skipping those of the
    // other kind (file or folder). A folder whose name occurs in the path
    // decides: YES when its size and the size of the part of the path it
    // names differ. A file of the item's name (any letter case) decides: YES
    // when the item's size changes within the copy-check interval (2 s).
    // None deciding: NO.
    static bool checkPathIsCopying(const QString& path);
    // The file URLs on the clipboard; the widget library installs the reader,
    // which runs on the GUI thread (called through the hand-off). Without
    // one the clipboard reads as empty.
    static void setPasteboardFileURLsReader(std::function<QList<QUrl>()> reader);
    static QList<QUrl> pasteboardFileURLs();
    // The wait of checkPathIsCopying between two sizes of a file, 2000 ms
    // unless a test shortens it.
    static void setCopyCheckIntervalForTesting(int ms);

    // ---- Desktop queries ----
    // The desktop's favourite places (the GTK bookmarks file,
    // vlm::bookmarks): appends a local file URL at the end; removes every
    // bookmark of that URL (any letter case), true when one was removed.
    static bool appendFinderFavoriteItemWithURL(const QUrl& url);
    static bool deleteFinderFavoriteItemWithURL(const QUrl& url);
    // Whether the process has the file open or mapped (its /proc descriptor
    // links and memory map), against the file's real path without regard to
    // letter case; NO when the process has gone or its tables cannot be read.
    static bool existInOpenFilesAndPorts(qint64 pid, const QString& path);
    // The files a process has open or mapped; nothing when the process has
    // gone or its tables cannot be read.
    static std::optional<QStringList> getOpenFilesAndPorts(qint64 pid);
    // Whether the path is one of those files (its real path, any letter case).
    static bool isPathInOpenFiles(const QString& path, const QStringList& files);
    // When the file was last opened ("visited" in recently-used.xbel); null
    // when unknown.
    static QDateTime getFileDateLastOpened(const QString& path);
    // The file's content type, the MIME type name ("text/plain"); null for a
    // missing item.
    static QString getFileUTI(const QString& path);
    // The desktop entry's file name ("org.example.Editor.desktop") of the
    // type's default application, as xdg-mime answers it; null when none.
    // Without ".desktop" the name is the desktop id the other queries take.
    static QString getFileDefaultOpenWith(const QString& type);
    // The desktop entry file names of the applications associated with the
    // file's content type; empty when none.
    static QStringList getFileAssociatedWithApps(const QString& path);
    // An application by its desktop id (".desktop" optional): running when a
    // process of this user goes by the file name of the entry's TryExec or
    // Exec program (after "env VAR=value"), or of the file a program link
    // leads to: the name of its /proc/<pid>/exe, of its first argument, or
    // its command name (the first 15 bytes of a script's name); any letter case.
    static bool isRunningApp(const QString& appName);
    // Its lowest process id; -1 when none.
    static qint64 getRunningAppPID(const QString& appName);
    // Every process of it, lowest first: those found by name and everything
    // they started (a launcher's child under another name).
    static QList<qint64> getRunningAppPIDs(const QString& appName);
    // Sets the folder's custom icon to the image file (an empty image path
    // removes it) through GIO metadata; false when that fails.
    static bool changeFolderIcon(const QString& path, const QString& imagePath);

    // ---- Server folders and sync defaults ----
    // Creates each level of a server folder path that the path tree does not
    // hold, from the top ("/a/b": "/a", then "/a/b"; a share path
    // "//owner/share/x" from "//owner" down), each with AddFolder("", "",
    // needLimit). KespParameterError for an empty path; KespInvalidFolderName
    // when a component is no valid name (nothing is made); the first of
    // KespNotLogon, KespUnexpectedReply, KespNetError, KespNegativeCash,
    // KespSubItemLimitation, KespFreeSubItemLimit and
    // KespReLogonNeedsTwoFactor that a level gives stops the walk and is
    // answered. Other failures go on to the next level; when the deepest
    // level itself could not be made, its failure is answered, else 0.
    static quint64 createServerDir(const QString& path, bool needLimit);
    // The group's writable share: the first entry of "//" whose "GroupWrite"
    // folder the path tree holds with the account's parent as its creator,
    // that "GroupWrite" path; "" when there is none.
    static QString getShareGroupWritePath();
    // The server folder of a default sync task: "\VelmoraSync", or for the
    // group the group's writable share + "GroupSync" in the server's form
    // ("\" separators, refused characters as tokens).
    static QString getDefaultSyncCloudPath(bool group);
    // The local folder of a default sync task: home + "/GroupSync" or
    // home + "/VelmoraSync".
    static QString getDefaultSyncLocalPath(bool group);

    // ---- Account and options ----
    // The logged-on user administers a group account (customer id = parent id).
    static bool isAdminGroupUser();
    static bool IsSupportCachedList();
    // The account's storage is at least 300 MiB. A balance not fetched yet
    // counts as 0: NO.
    static bool allowToCreateOwnerSyncTask();
    // The service offers the default sync and there is a group write path or
    // the account may make its own sync task.
    static bool isAllowShowWelcomeSyncWindow();

    // ---- Address lists (FMGlobalFunction+EmailList.cpp) ----
    // What checkValidEmailProc answers under "ReturnCode".
    enum EmailListCode : int {
        kEmailListValid = 0,
        kEmailListInvalidAddress = 1,  // an address that is not well formed
        kEmailListUnknownGroup = 2,    // a contact group the account does not have
        kEmailListEmpty = 3,
        kEmailListCancelled = 6,  // KespCancelled: the wait dialog was cancelled
    };
    // Checks a list of recipients (items between "," or ";"): an item that
    // begins with the text "contactGroupName" (any letter case) must name one
    // of the account's contact groups (any letter case); any other must be a
    // well-formed address, one without "@" checked with the text
    // "emailServer" appended. The check runs on a worker under the wait
    // dialog; the caller's thread waits. YES when every item passes, the
    // normalised list ("a;b") then in *normalized when given. Otherwise one
    // message box and NO: "invalidEmail" for a malformed address,
    // "msgShareUserError" for an empty list, an unknown group or a failure.
    static bool isAllValidEmail(const QString& text, QString* normalized = nullptr);
    // The worker of isAllValidEmail: reads args["Users"], writes
    // args["ReturnCode"] (an EmailListCode) and, for kEmailListValid, the
    // normalised list under "Users". Waits for its wait dialog first and
    // leaves it at the end; without a dialog it counts as cancelled.
    static void checkValidEmailProc(QVariantMap& args);

    // ---- Sending the logs to support (FMGlobalFunction+Support.cpp) ----
    // The feedback's road, from the GUI thread: under the wait dialog (with
    // Cancel) the crash reports are collected, the debug logs copied into
    // "DebugLogToUpload" (secrets masked, 0600), the mail sent to the
    // setting "SupportEmail" naming the server folder "<user>/DedOD
    // yyyy-MM-dd HH-mm-ss", and then each file sent to the support drop box
    // into that folder and its local file removed. Cancelled before the mail,
    // nothing is sent; after it, the files not yet sent stay. Then a message:
    // "SuccessFeedback", or the text of the code (KespCancelled when
    // cancelled, else the first failure). Answers that code.
    static quint64 sendEventLogsToSupport(const QString& comment);
    // The mail to support: subject "simpleWndTitle - <customer's e-mail>",
    // body of the environment, the program's version, the server folder of
    // the logs and the comment. The customer-information call's failure is
    // answered as it is; else SendEmailToUser's code.
    static quint64 sendEmailToSupport(const QString& svrFolder, const QString& strUserComment);
    // The body's first line: "Environment: " + the system's pretty name and
    // version.
    static QString supportEnvironmentLine();
    // The program's crash reports: the regular files of crashReportsFolder()
    // whose names begin with appName, appended to outArray by name.
    static void scanCrashReports(const QString& appName, QStringList& outArray);
    // <data home>/Velmora/CrashReports (not made).
    static QString crashReportsFolder();
    // The debug-log folder's "DebugLogToUpload", made (0700).
    static QString debugLogUploadFolder();
    // Copies a log, each line with its session ids and passwords masked (see
    // ManageDebugLog::maskSecrets) and the current session id and password
    // replaced wherever they appear, into a file readable by its owner only
    // (0600), replacing it. False when the source cannot be read or the copy
    // written (nothing is left behind then).
    static bool copyLogForUpload(const QString& source, const QString& target);
    // One file into the support drop box's folder (the server folder in the
    // service's form); the upload's code.
    static quint64 uploadToSupportDropBox(const QString& localFile, const QString& svrFolder);

    // ---- The main window ----
    // The status line of the server pane, from any thread (forwarded to the
    // application delegate on the GUI thread; nothing without a delegate).
    static void changeCloudFileListStatusDes(const QString& text);
};
