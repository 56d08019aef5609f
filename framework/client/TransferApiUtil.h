#pragma once
// The client of the service: one process-wide instance holds the session
// (session id, user, customer id, host, user agent, SSL switch); its static
// members are the service's API calls, one family per file
// (TransferApiUtil+Session.cpp, +Account.cpp, +Folder.cpp, ...), each call
// written on the one road of ServiceCall.h. Result codes: ResultCode.h.
//
// Names marked "spelling kept" are misspelt on purpose: callers, files or
// the wire use the same spelling, so neither side is corrected alone.
#include "FileLockInfo.h"
#include "PathInfo.h"
#include "SearchResultInfo.h"

#include <ContactInfo.h>
#include <ShareDetailInfo.h>

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

class AccountBalance;
struct BatchFileInfo;
class CustomerInfo;
class FileDetailInfo;
class FolderDetailInfo;
struct LocalFileState;
class ManageUploadMD5;
class CLimitTransferSpeed;
class PrepareForUpload;
class PrepareForUploadData;
class OperationProgress;
class PathTreeController;
class ShowDlgMan;
class SearchConditionInfo;
class ShareTaskController;
class TransferInfo;
class UploadFileInfo;

class TransferApiUtil {
public:
    static TransferApiUtil& shareTransferApiUtil();
    // The server path tree of the session (PathTreeController.h): one for the
    // process, never destroyed.
    static PathTreeController& sharePathTreeController();
    PathTreeController& GetPathTreeController();
    // The account's shares and publishes (ShareTaskController.h): one for the
    // process, never destroyed; log-off empties it.
    static ShareTaskController& shareTaskController();
    ShareTaskController& GetShareTaskController();

    // ---- Session fields ----
    // Every field is read and written under the session mutex; getters copy.
#define VLM_SESSION_FIELD(Type, name, setter, initial) \
public:                                                \
    Type name() const;                                 \
    void setter(const Type& value);                    \
                                                       \
private:                                               \
    Type m_##name = initial;                           \
                                                       \
public:
    VLM_SESSION_FIELD(QString, userType, setUserType, QStringLiteral(""))
    // Product name set by the application, used in messages.
    VLM_SESSION_FIELD(QString, currentProductName, setCurrentProductName, QStringLiteral(""))
    // Session id: "" when there is none; travels in the address of every request.
    VLM_SESSION_FIELD(QString, sessionID, setSessionID, QStringLiteral(""))
    // The setting "Host1" at creation (names the saved-accounts file; requests
    // do not use it).
    VLM_SESSION_FIELD(QString, host, setHost, QString())
    // Host of the web application, learnt from "/api/Redirect.aspx"; empty
    // until learnt and after a change of working host.
    VLM_SESSION_FIELD(QString, realWebHost, setRealWebHost, QStringLiteral(""))
    // Sent as "User-Agent" with every request.
    VLM_SESSION_FIELD(QString, userAgent, setUserAgent, QStringLiteral(""))
    // The SSL option of this client: every page goes over https while it is on.
    VLM_SESSION_FIELD(bool, isEnableSSL, setEnableSSL, false)

    // ---- Request building ----
    // Scheme and host of the web application ("https://" whenever the SSL
    // option is on); asks "/api/Redirect.aspx" once after each change of
    // working host.
    static QString GetRealWebAppURL();
    // The full address of a page: web-application host + subURL + "?" (after
    // ".aspx") or "&" + GetSrcRefString. Null when there is no host. Pass the
    // page's format unfilled and fill its values into the result.
    static QString GetFullURLWithSubURL(const QString& subURL);
    // The same as GetFullURLWithSubURL: bCheck is not used (no session check
    // is made here).
    static QString GetFULLURLCheckSessionID(const QString& subURL, bool bCheck);
    // The same on a given host (GetFullURLWithSubURL for an empty host).
    static QString GetFullURLWithSubURLEx(const QString& subURL, const QString& strHost);
    // Scheme + the web-application host (or the working host while it is unknown).
    QString getRealHttpHost() const;
    QString getRealHttpHostEx(const QString& host) const;
    static QString GetHttpHost();
    // "srcID=%1&refID=%2" from the settings "srcID" and "refID" ("0" by default).
    static QString GetSrcRefString();
    // Addresses of thumbnails and documents (no request is made; the
    // application does not use them). The three others are empty texts.
    static QString getCloudFileThumbnailURL(quint64 fileID, quint64 shareID);
    static QString getVideoThumbnailURL(quint64 fileID, quint64 shareID, int width);
    static QString getInvokingOfficeforiOSURL(const QString& path);
    static QString getThumbnailURL();
    static QString getPreviewURL();
    static QString getMobileShareURL();
    // The reply text of a page (its format filled); "" when no address can be built.
    static QString GetURLContent(const QString& pageText);
    // The service's own web address, used where no host has been learnt:
    // the setting "Host1" with the scheme of the SSL option.
    static QString ServiceWebAddress();
    // Escapes the 22 characters that must not appear raw in a query value
    // ("%" first); null for null.
    static QString EncodeURL(const QString& text);
    // The exact inverse of EncodeURL ("%25" last); null for null.
    static QString DecodeURL(const QString& text);
    // KespNoError when there is an address, else KespNetError.
    static quint64 checkFullURL(const QString& address);

    // ---- Re-logon after a lost session (status 1) ----
    // Replaces the re-logon (the logon with the stored name and password) for
    // tests; null restores it.
    static void SetReLogonHandler(std::function<quint64()> handler);
    // The re-logon: the handler when one is set, else the logon with the stored
    // name and password (KespNotLogon when nobody has logged on yet).
    static quint64 RunReLogon();
    // Runs the call; when it answers KespNotLogon and the re-logon answers
    // KespNoError, runs it once more and answers that (never more than once). A
    // failed re-logon's code is answered. The same as CallWithSession.
    static quint64 CallWithReLogon(const std::function<quint64()>& call);

    // ---- Session fields of the logon ----
    VLM_SESSION_FIELD(QString, parentID, setParentID, QStringLiteral(""))
    VLM_SESSION_FIELD(QString, userName, setUserName, QStringLiteral(""))  // typed at logon, then the service's
    VLM_SESSION_FIELD(QString, passWord, setPassWord, QStringLiteral(""))  // kept for re-logon
    VLM_SESSION_FIELD(QString, customerID, setCustomerID, QStringLiteral(""))
    VLM_SESSION_FIELD(QString, customerUserName, setCustomerUserName, QString())
    VLM_SESSION_FIELD(QString, strDefaultLogOnPath, setStrDefaultLogOnPath, QStringLiteral(""))
    VLM_SESSION_FIELD(QString, uniqueIdentifierOfDevice, setUniqueIdentifierOfDevice, QString())
    VLM_SESSION_FIELD(bool, isAllowSubscribe, setAllowSubscrib, true)  // setter: spelling kept
    VLM_SESSION_FIELD(quint64, minInterTime, setMinInterTime, 0)
    VLM_SESSION_FIELD(quint64, maxSyncPathCount, setMaxSyncPathCount, 0)
    VLM_SESSION_FIELD(quint64, maxUploadBytes, setMaxUploadBytes, 0)
    VLM_SESSION_FIELD(quint64, maxDownloadBytes, setMaxDownloadBytes, 0)
    VLM_SESSION_FIELD(quint64, totalUploadBytes, setTotalUploadBytes, 0)
    VLM_SESSION_FIELD(quint64, totalDownloadBytes, setTotalDownloadBytes, 0)
    VLM_SESSION_FIELD(quint64, fileID, setFileID, 0)
    VLM_SESSION_FIELD(bool, isShowHideFolder, setShowHideFolder, false)
    VLM_SESSION_FIELD(bool, isDeleteToTrashFolder, setDeleteToTrash, false)
    VLM_SESSION_FIELD(bool, isKeepFileVersion, setKeepFileVersion, false)
    VLM_SESSION_FIELD(quint64, fileVersionNum, setFileVersionNum, 0)
    VLM_SESSION_FIELD(int, emlSvcLevel, setEmlSvcLevel, 0)
    VLM_SESSION_FIELD(quint64, downloadShareBytes, setDownloadShareBytes, 0)
    VLM_SESSION_FIELD(quint64, uploadShareBytes, setUploadShareBytes, 0)
    VLM_SESSION_FIELD(QDateTime, lastConnectDate, setLastConnectDate, QDateTime())
    VLM_SESSION_FIELD(bool, bEncryPassword, setBEncryPassword, false)
    VLM_SESSION_FIELD(bool, bSucessLogon, setBSucessLogon, false)  // spelling kept
    VLM_SESSION_FIELD(qint64, reLogOnRet, setReLogOnRet, 0)
#undef VLM_SESSION_FIELD
    void AddUploadShareBytes(quint64 bytes);
    // Adds to totalUploadBytes, without the limit's test (an upload batch
    // counts what the service accepted).
    void AddTotalUploadBytes(quint64 bytes);
    // Counts the sessions stored by logons and renewals, so that a call that met
    // a lost session can tell whether another thread has logged on since.
    quint64 sessionGeneration() const;
    // Session fields back to "no one logged on" (the id, user, password,
    // limits, download counters), and the session's paid-plan answers forgotten.
    void resetParams();

    // ---- Session family (TransferApiUtil+Session.cpp) ----
    // Logon by user name or e-mail: KespNoError, or KespNeedTwoFactor when the
    // device still needs two-factor confirmation; KespMsgPassword for an
    // unknown user or a wrong password, SubUserNeedTwoFactorAuthentication for
    // the service's KespSubUserNeedTwoFactor; KespUnexpectedReply for an
    // unreadable reply, KespNetError for a network failure; the settings
    // page's code when the settings cannot be fetched. A session of the same
    // user and password is renewed instead; any other session is dropped.
    static quint64 Logon(const QString& name, const QString& passWord);
    // The logon of every re-logon: KespReLogonNeedsTwoFactor (and the
    // application told to log the user off, once) when the renewed session
    // needs two-factor confirmation. Name: spelling kept.
    static quint64 TwoFactorAuthenticationLogo(const QString& name, const QString& passWord);
    // Work of the layers above that follows every logon that succeeded (the
    // transfer engine reads its gzip rule again), run on the logon's thread
    // after the session gate is released; null removes it.
    static void SetAfterLogonHook(std::function<void()> hook);
    // The same with the stored name and password, read when the logon begins
    // (KespNotLogon when nobody is logged on, after a log-off say).
    static quint64 ReLogonWithStoredAccount();
    // Renews the current session (KespParameterError without one; KespNotLogon
    // and the id "0" when it is gone).
    static quint64 UpdateUserInfo();
    // Ends the session: any status of the reply resets the session fields (a
    // status other than "0" is still answered); a reply without one keeps them.
    static quint64 Logoff();
    // The same for the session of one generation (sessionGeneration() read
    // when the log-off began): when a logon or renewal has stored another
    // session since, that one stays, with its fields, and nothing is sent.
    static quint64 Logoff(quint64 generation);
    // "" when the device is confirmed, else the text to show (never "" for a
    // network failure or a failure status).
    static QString verifyDeviceID();
    static QString GetTwoFactorAuthenticationURL(const QString& clientType, const QString& deviceName);
    static QString getThirdLogonURL(const QString& backgroundColor);
    static QString getSAMLLogonURL();
    // The logon page's address with the name (an e-mail address when it holds
    // "@"), the password (both escaped), the password's encryption switch and
    // this device's id, on the web-application host (the service's own web
    // address when there is no host), https when the SSL option and the
    // service's switch are on. Clears the logged-on flag and the session id:
    // whoever opens the address logs on anew. The debug log gets the address
    // with the password masked.
    static QString getReLogonURL(const QString& name, const QString& password);
    // One re-logon for all the threads that met a lost session: a thread that
    // waited while another logged on reuses the new session (0). generationSeen
    // is sessionGeneration() before the failed request.
    static quint64 ReLogonAfterLostSession(quint64 generationSeen);
    // Runs a call that sends requests with the session: never while a logon
    // rewrites the session; after status 1, one re-logon (shared with the other
    // threads that met the lost session) and the call once more. The call must
    // not log on itself.
    static quint64 CallWithSession(const std::function<quint64()>& call);

    // ---- Account family (TransferApiUtil+Account.cpp) ----
    // The account's space and counters (also the session's folder switches).
    static quint64 GetAccountBalance(AccountBalance& balance);
    // The logged-on customer's details (the password too) into the record; the
    // session takes customerUserName, parentID and userType from them.
    // KespParameterError for no record; KespNetError for a reply without a status.
    static quint64 GetCustomerInfo(CustomerInfo* info);
    // Signs up an account (customer id 0) or changes the logged-on customer's
    // profile or password (the record's oldPassword is the current one). On
    // success the session takes the user type and a new session id when one
    // comes; a new password goes to the session and to the saved account.
    // KespNoActiveAccount when the service wants the change confirmed. A
    // refusal leaves the service's text in the record's errInfo and changes
    // nothing in the session (no re-logon: status 1 is answered).
    static quint64 CreateUpdateUser(CustomerInfo* info);
    // The service's name of this computer's time zone, by the local offsets
    // from UTC at midnight on June 30 and December 30 of the current year.
    static QString getTimezoneName();
    // The name of a pair of offsets in seconds: the row whose June and
    // December offsets each match (an offset matches a row's value v when it
    // lies between v and v + 59 s away from zero); "US/Pacific" when none.
    static QString timezoneNameForOffsets(int juneOffset, int decemberOffset);
    // A free account for the record's e-mail address: the session's userName
    // and passWord become the account's (the service makes both). No session
    // is needed. KespParameterError for an empty address; on a refusal the
    // service's text is in errInfo.
    static quint64 CreateFreeTryUserWithEmail(CustomerInfo* info);
    // Sends a mail through the service: KespNoError, the service's status
    // (60 no valid recipient, 61 nothing to send...), KespNetError for no reply.
    static quint64 SendEmailToUser(const QString& recipients, const QString& subject, const QString& body);
    // Asks the service to mail the logon details of a user name or e-mail
    // address (KespParameterError for neither; KespUnexpectedReply for a
    // reply without a status).
    static quint64 GetLogonInfo(const QString& userName, const QString& email);

    // ---- Backup tasks (TransferApiUtil+Backup.cpp; the application does not use them) ----
    static quint64 getTaskNames(const QString& dbVersion, QString& taskNames);
    static quint64 getTaskList(const QString& taskName, const QString& localPath, QString& taskListInfo);
    // KespParameterError for an empty list.
    static quint64 deleteTasks(const QString& taskNames);
    // Posts a backup task list (its text as the request's whole body, the way
    // an upload part is sent: TransferApiUtil+BackupTaskList.cpp); the
    // status, with the re-logon and one repeat after status 1.
    // KespParameterError for an empty text.
    static quint64 UploadTaskList(const QString& taskList);

    // ---- Store purchases (TransferApiUtil+Purchase.cpp; the application does not use it) ----
    // Asks the service to check a store receipt ("receiptdata=" and the
    // receipt as it is, as one JSON request; bSadBox: the store's test
    // system). The status as a number: 1 for a reply without one, and for a
    // failed request; no re-logon.
    static quint64 VerifyPurchase(const QString& receipt, bool bSadBox);

    // ---- Download quotas and the paid-plan prompt (TransferApiUtil+Quota.cpp) ----
    // The session's memory of paid-plan answers (one for the process, never
    // destroyed; emptied by resetParams).
    static ShowDlgMan& shareShowDlgMan();
    ShowDlgMan& GetShowDlgMan();
    // Shows the paid-plan prompt (PaidDialog.h) with info["PaidDialogMSGKey"]
    // and style info["PaidDialogStyleKey"], blocking the caller until the user
    // has answered, and writes info["PaidDialogCodeKey"] (the code) and
    // info["PaidDialogRetKey"] (true when the code is 1: go on).
    static void showPaidDlgPro(QVariantMap& info);
    // The owner's download limit (maxDownloadBytes; 0: none). Called with
    // isAdd false before a download of the owner's file (a check of its size)
    // and with true as bytes arrive. True to go on. A check of a file larger
    // than the limit, or an add after the counted bytes passed it, restarts
    // the count and lets a paid user go on; a free user is asked (the prompt,
    // style 5) and goes on after Upgrade and Retry, or OK. Of several threads
    // crossing the limit together, one asks.
    static bool AddDownloadOwnerBytes(quint64 bytes, bool isAdd);
    // The same for files in others' shares, with the server setting
    // maxShareBytes as the limit: a check of a larger file starts the count
    // (unless the owner's type cannot be read, or the user or the share's
    // owner is on a paid plan); the count passing the limit asks a free user.
    static bool AddDownloadShareBytes(quint64 bytes, const QString& serverFilePath, bool isAdd);

    // ---- Downloads: defined by the transfer engine (framework/transfer),
    //      which owns their records ----
    // TransferApiUtil+DownloadFile.cpp: one server file to one local path,
    // from a worker thread. info: svrFile, locFile, bytes (the server's size
    // of the file as listed; an encrypted file's includes its 128-byte
    // header), progress. The bytes go to "<locFile>.part", which replaces
    // the local file (atomically, with the server's modification time) only
    // when it holds every byte; an existing local file is left as it is
    // until then. A file larger than 131,072 bytes (not encrypted) resumes
    // from its ".part" when the resume record's server time still matches.
    // Above the setting "LimitThreadPoolSize" (3,169,280) bytes, with
    // "TransferThreadPool" "1", it goes in parallel ranges through the
    // ordered writer; else in one stream of requests of 64 MiB. A server or
    // local path with a "." or ".." component is refused (KespInvalidpath)
    // before anything is written. After a lost session (status 1) and a
    // successful re-logon the download runs once more. Results: KespNoError,
    // KespParameterError (no record), KespInvalidpath, KespUnexpectedReply (the
    // service's size differs from the listed one), KespNetError,
    // KespFileError, KespCancelled, KespEncryNoPassword, KespNotLogon, the
    // service's statuses and the codes of the path tree.
    static quint64 DownloadFile(TransferInfo* info);
    // One request of a download: the span [info.offset, +info.bytes) of the
    // address info.url, to the ordered writer (info.writeFileThread) or to
    // the file info.locFile (created when missing) at the offset.
    static quint64 DownloadURL(TransferInfo* info);
    // The end of a download request with the code: the paid-content and
    // download-allowance prompts of codes 14 to 17. Answers the code; sets
    // *isRetryDownload when the request should be sent again (at most once
    // per code and download, see DownloadContext.h).
    static quint64 EndDownload(TransferInfo* info, quint64 returnCode, bool* isRetryDownload);
    // Tests: the first wait of a range before it asks again after a network
    // failure (2 s; 0 sets it back), and a call on the range's thread as each
    // wait begins.
    static void SetRangeRetryWaitForTesting(int firstWaitSeconds, std::function<void()> onWait = {});

    // ---- Addresses of transfers for other callers (TransferApiUtil+TransferAddresses.cpp) ----
    // No request is made. Each server path is mapped to the service's form
    // and escaped, so that a name holding "&", "#" or "=" stays one value.
    // The stream of a whole file (start 0, its size), "&share=true" for a
    // share path; null for no record or when no address can be built.
    static QString GetDownloadFileURL(const PathInfo* info);
    // The stream of the transfer's file (start 0, info.bytes) with the errors
    // in its header; the path escaped as a URL component (everything but
    // letters, digits and "-._~"); "&share=true" for a share path; null for
    // no record or when no address can be built.
    static QString GetDownloadTaskURL(const TransferInfo* info);
    // Always null: uploads have no task address.
    static QString GetUploadTaskURL(const TransferInfo* info);
    // The upload page on the service's own web address with the session id,
    // the source fragment and "&overwrite=true".
    static QString GetiOSBackgroundUploadURL();

    // ---- Folder family (TransferApiUtil+Folder.cpp) ----
    // The items of a server folder, in reply order: with newReturn listings,
    // the folder's own record first. At most fetchNumber items come (the
    // service has no paging); a reply that fills the count is written to the
    // debug log, since the folder may hold more. KespParameterError for an
    // empty path.
    static quint64 GetSubFileFolderList(const QString& path, bool isRecursive, int fetchMode, int fetchNumber,
                                        PathInfoArray& outArray);
    // Requests a full listing address and parses its reply (no re-logon).
    static quint64 GetSubFileFolderList(const QString& address, bool isShare, bool isPublish, PathInfoArray& outArray);
    // The path as given (not mapped), the share id added for shares and
    // published items; no re-logon.
    static quint64 GetSubFileFolderList(const QString& path, bool isRecursive, int fetchMode, int fetchNumber,
                                        bool isShare, bool isPublish, quint64 shareID, PathInfoArray& outArray);
    // A folder's details, by path (null: by the record's pathID), in a share
    // when shareID is not 0. KespParameterError without a record, or with
    // neither a path nor an id; KespInvalidpath when the service does not
    // know the folder (status 2); KespUnexpectedReply for a reply without a
    // status.
    static quint64 GetFolderDetailInfo(const QString& path, quint64 shareID, FolderDetailInfo* outInformation);
    // Makes the folder (and the missing folders above it); the folder's id
    // goes to outFolderID (when given) and to the session's fileID, and a
    // folder the tree does not hold yet is added to it (notice 1003). With
    // isNeedLimitSubItems the service refuses a parent that holds its most
    // items: a paid account gets KespSubItemLimitation, a free one the
    // item-limit prompt (SetSubItemLimitPrompt: yes asks again; no, or no
    // prompt installed, KespFreeSubItemLimit). KespParameterError for an
    // empty path; KespPermissionDenied (status 7), KespNoSpace,
    // KespNegativeCash; a status the call does not know is asked again up to
    // four times, then KespNetError. Every code but KespNoError is a failure.
    static quint64 AddFolder(const QString& path, const QString& folderDescription, const QString& folderCaption,
                             bool isNeedLimitSubItems, quint64* outFolderID = nullptr);
    // Renames a folder and sets its description and caption (pass the
    // present name to keep it); the tree follows a new name (notice 1006).
    // A rename of an item of the application's data folder asks the user
    // first (KespCancelled, nothing sent, unless the answer is yes).
    // KespParameterError for an empty path or name; KespPermissionDenied
    // (status 7); KespDuplicatedName; KespNegativeCash; KespUnexpectedReply
    // (status 2, written to the debug log); any other refusal KespNetError.
    static quint64 EditFolder(const QString& path, const QString& newFolderName, const QString& folderDescription,
                              const QString& folderCaption);
    // The item-limit prompt of a free account (the folder and its item
    // limit): true to ask the service again. Installed by the upload side;
    // null removes it.
    static void SetSubItemLimitPrompt(std::function<bool(const QString& folderPath, quint64 limitCount)> prompt);

    // ---- Changes and details of server items (TransferApiUtil+FileOp.cpp) ----
    // Paths are server paths in the "/" form. Every change is applied to the
    // path tree after the service accepted it. Calls given an operation
    // progress record send its progress id and set its totalSize to -1 on
    // every return, so its poller ends.
    //
    // Renames a file and sets its description and caption, as EditFolder;
    // KespLockedFileEdit with the service's text in lockRet when another
    // user holds the file locked.
    static quint64 EditFile(const QString& path, const QString& newFileName, const QString& fileDescription,
                            const QString& fileCaption, QString* lockRet);
    // Deletes the items (into the recycle bin with isMovetoTrashFolder, else
    // for good). Items the tree does not find are left out; none left:
    // KespParameterError without a request. The first item of the
    // application's data folder asks the user once for all (KespCancelled,
    // nothing sent, unless yes). Items from two shares, or from a share and
    // the own storage, are refused with KespIllegal before any request. On
    // success the items leave the tree without a notice, and the shares and
    // publishes on each go (SetDeletedPathShareHook). KespFileError (status
    // 2), KespPermissionDenied (status 4), KespNegativeCash,
    // KespLockedItemDelete with the service's text in lockRet; any other
    // status its number (KespCancelled when the progress dialog stopped it).
    static quint64 DeletePaths(const QStringList& paths, OperationProgress* deleteProgressbar, bool isMovetoTrashFolder,
                               QString* lockRet);
    // Copies the items into the destination folder, or moves them (isCut).
    // An item whose encrypted state differs from the destination's, or items
    // from two shares (or a share and the own storage), are refused with
    // KespIllegal before any request. On success a move removes the items
    // from the tree (notice 1004, every path) and the destination is listed
    // again (notice 1026). KespParameterError for no items or no
    // destination; KespPermissionDenied (statuses 2, 3), KespOperationFailed
    // (status 4: a name taken, a folder into itself), KespNoSpace,
    // KespNegativeCash, KespCancelled (stopped), KespLockedItemCopyMove with
    // the service's text in lockRet; any other status its number.
    static quint64 CopyPaths(const PathInfoArray& paths, const QString& destinationFolder,
                             OperationProgress* copyProgressbar, bool isCut, QString* lockRet);
    // Deletes everything inside the folder for good; the tree's copy is
    // emptied (notice 1005). The service's status as the result (no re-logon);
    // KespNetError for a reply without one.
    static quint64 EmptyFolder(const QString& path, OperationProgress* progressbar);
    // Fills the record from the progress page under its progress id; with
    // totalSize -1 the page is asked to stop the operation. A report is not
    // taken once the operation has ended. KespParameterError for no record;
    // the service's status (no re-logon); KespNetError for a reply without one.
    static quint64 GetProgressInformation(OperationProgress* progress);
    // A file's details. KespParameterError for an empty path or no record.
    // The service answers status 2 where it holds no file at the path
    // (nothing, or a folder); the road answers the same code for a reply it
    // cannot read. outNoFile (when given) is set for the service's own answer
    // only, so that a caller never takes an unread reply for "no file".
    static quint64 GetFileDetailInfo(const QString& path, FileDetailInfo* outInformation, bool* outNoFile = nullptr);
    // The account type of the owner of a server path: the session's own for a
    // path outside the shares (no request); for a share path, the type the
    // service names. KespParameterError without outType, for an empty path,
    // or while no user type is known; KespUnexpectedReply for a reply without
    // a status.
    static quint64 GetOwnerUserType(const QString& path, QString* outType);
    // Account types, compared without regard to case; a null type asks the
    // session's. Free plans "F", "G", "J"; group administrators "G", "H",
    // "I", and a vendor "V" who is the head of the session's group.
    static bool IsFreeUser(const QString& userType);
    // Whether an account type (null: the session's) is a paid plan: "P", "I",
    // "L" or "V", without regard to case.
    static bool IsPaidUser(const QString& userType);
    static bool IsGroupAdmin(const QString& userType);
    // Whether the session's account belongs to another account's group.
    static bool isSubUser();
    // Called with each deleted path after a successful delete, to drop the
    // shares and then the publishes on it (installed by the share list; null
    // removes it).
    static void SetDeletedPathShareHook(std::function<void(const QString& path)> hook);

    // ---- Versions and the recycle bin (TransferApiUtil+Version.cpp) ----
    // Appends the file's versions to historyArray, ten texts per version
    // (version number, file id, size, name, path, modified, created, modified
    // by, permission, MD5), newest first; a version cut short ends the list.
    // The status's number; KespNetError for a reply without one.
    static quint64 GetFileHistory(const QString& filePath, QStringList& historyArray);
    // The version texts of a reply (see GetFileHistory), appended; false,
    // with nothing appended, when the reply has no status element.
    static bool getHistoryFileArray(const QString& reply, QStringList& historyArray);
    // Gives the file the bytes of one of its versions (fileID: the version's
    // own id, as listed). The status's number; KespNetError for a reply
    // without one.
    static quint64 rollbackFileHistory(const QString& filePath, quint64 fileID);
    // Restores items of the recycle bin (a comma list of folder ids with
    // bFolder, else of file ids) to where they were deleted from; overWrite
    // "true" sends an item in the way to the recycle bin. The status's
    // number; KespNetError for a reply without one.
    static quint64 restoreFile(const QString& idList, bool bFolder, const QString& overWrite);

    // ---- Share family (TransferApiUtil+Share.cpp) ----
    // Every share and publish of the account, appended to the array as new
    // records. KespParameterError for no array; KespNetError for a reply
    // without a status.
    static quint64 GetShareTasks(ShareDetailInfoArray* outArray);
    // Creates the share or publish (share id 0, or an id the share list does
    // not hold for the record's kind) or changes it. On success the record's
    // shareID is the service's, and a copy joins the share list (notice
    // 1014) or replaces the listed one (notice 1019). KespNegativeCash,
    // KespDuplicatedName (the owner has a share of that name),
    // KespParameterError, KespFileError (the folder or share is not the
    // user's), UserNotExist (recipients the service does not know, left in
    // the record's retUsers), KespUnexpectedReply (logged); KespNetError for
    // any other answer, a reply without a status included. Nothing changes on
    // a failure.
    static quint64 EditShare(ShareDetailInfo* info);
    // Mails the share's recipients: KespFileNotExist when there is nobody to
    // mail; KespUnexpectedReply (logged) for another refusal; KespNetError
    // for a reply without a status.
    static quint64 SendShareNotification(quint64 shareID);
    // One share's details into the record (the details page names the folder
    // keys RETURN_FOLDERID and RETURN_FOLDERPATH). KespParameterError for no
    // record.
    static quint64 GetShareDetails(quint64 shareID, ShareDetailInfo* info);
    // Only the password, the change-notification switch and the recipients.
    static quint64 GetShareMoreInfo(quint64 shareID, ShareDetailInfo* info);
    // Deletes the share on the service and then from the share list (notice
    // 1015). KespFileError for a share that is not the user's; KespNetError
    // for a reply without a status; KespUnexpectedReply for another refusal.
    static quint64 DeleteShare(quint64 shareID);

    // ---- Contact family (TransferApiUtil+Contact.cpp) ----
    // The address book's groups, each a dictionary: "GroupID" (text),
    // "GroupName" ("\" + the name) and, unless isOnlyGroup, "GroupContacts"
    // (a ContactInfoArray). false for no array, no reply or a refusal (no
    // re-logon); a contact read that fails ends the call with false, the
    // groups before it left in the array.
    static bool GetContactGroup(QList<QVariantMap>* outArray, bool isOnlyGroup);
    // The contacts of one group (every contact for an empty id), appended.
    // false for no array, no reply or a refusal (no re-logon).
    static bool GetContactByGroup(ContactInfoArray* outArray, const QString& groupID);
    // The other members of the account's group, each a dictionary of
    // "CustomerID", "UserName", "FirstName", "LastName" and "Email".
    // KespParameterError for no array.
    static quint64 GetGroupMembers(QList<QVariantMap>* outArray);
    // Lets the group's sub-users write into its folders, or stops it. A
    // refusal (status 2) answers KespUnexpectedReply with the service's text
    // in outRet; a reply without a status KespNetError. A lost session logs
    // on again, but after five re-logons in a row that did not bring the
    // session back the next lost session answers KespNotLogon at once.
    static quint64 EnableGroupWriteToSubuser(bool enable, QString& outRet);

    // ---- Search family (TransferApiUtil+Search.cpp) ----
    // One page of the hits of a search, appended to the array in reply
    // order. KespParameterError for no condition or no array; the service's
    // status for a refused search (a folder that does not exist...).
    static quint64 GetSearchResultLis(const SearchConditionInfo* condition,
                                      SearchResultInfoArray* outArray);  // spelling kept
    // The values of a search reply in order: the total, then eleven values
    // per hit, up to the first key that is missing. nullopt without a status
    // or without a total after it.
    static std::optional<QStringList> GetSearchValuesByKeys(const QString& reply);

    // ---- Lock family (TransferApiUtil+Lock.cpp) ----
    // The locks below a folder ("true" in strRecursive: at every depth) into
    // the dictionary, by lower-cased lock path; "no locks" (status 30)
    // answers KespNoError with the dictionary untouched.
    static quint64 refreshLockFileList(const QString& path, const QString& strRecursive, FileLockInfoDict& outDict);
    // Locks the record's lockPath with its lockType and lockScroper.
    // KespFileError, KespNegativeCash; KespLockRefused, KespLockedManually
    // (the record marked manual) and KespFileLockedByOther (the record
    // filled with the lock that stands), each with the service's text in
    // strRetInfo; KespNetError for no reply or a reply without a status.
    static quint64 lockFile(FileLockInfo& lockInfo, QString& strRetInfo);
    // Gives the lock of the path back (type "W", scope "E" always).
    // KespFileError; KespUnlockRefused, KespFileNotLocked and
    // KespLockHeldByOther (lockInfo filled with the lock that stands), each
    // with the service's text in strRetInfo; KespNetError for no reply or a
    // reply without a status.
    static quint64 unlockFile(const QString& path, QString& strRetInfo, FileLockInfo& lockInfo);
    // Fills the dictionary from a lock list reply (the path is not used).
    static void parseLockFileList(const QString& reply, const QString& path, FileLockInfoDict& outDict);

    // ---- Texts of result codes, user types and permission levels
    //      (TransferApiUtil+CommonFunction.cpp) ----
    static QString stringWithReturnCode(quint64 code);
    // Null for an unknown letter, and for an empty letter when no user type is known.
    static QString stringWithUserType(const QString& userType);
    static QString stringWithPermission(float permission);

    // ---- Upload limits of the free plan (TransferApiUtil+UploadQuota.cpp) ----
    // A user on the free plan, uploading a file larger than the server
    // setting maxSingleFileBytes (0: no limit), is asked (the paid-plan
    // prompt, "MaxSingleFileforFreeUser" with the name and the limit in MiB);
    // true to go on.
    static bool CheckFileSizeForFreeUser(quint64 size, const QString& fileName);
    // The item limit of a folder met on the free plan: the prompt
    // ("FreeSubItemLimitation"); true to send again. True on a paid plan.
    static bool AddUploadOwnerFileNumber(const QString& svrFolder, quint64 limitCount);
    // The session's upload volume against maxUploadBytes (0: no limit),
    // compared before it grows: the part that carries it past the limit is
    // accepted, the next one restarts the count and asks a free user
    // ("MaxUploadBytesforFreeUser"). True to go on.
    static bool AddUploadOwnerBytes(quint64 bytes, bool isAdd);
    // The upload volume of one upload into another user's share against the
    // server setting maxShareBytes, kept in callCount (the upload's own
    // count). The check (isAdd false) of a file above the limit starts the
    // count when neither the user nor the share's owner is on a paid plan;
    // adds grow a started count, and the add after it passed the limit
    // restarts it and asks a free user ("MaxShareBytes"). True to go on.
    static bool AddUploadShareBytes(quint64 bytes, const QString& serverFilePath, bool isAdd,
                                    std::atomic<quint64>& callCount);

    // ---- Upload batches: defined by the transfer engine
    //      (TransferApiUtil+BatchUpload.cpp, BatchMode.h) ----
    // Sends the files (each whole, at most 131,071 bytes) in one multipart
    // request per run of files that share a folder type and a share, in list
    // order; each file names its own folder. Files of an encrypted folder go
    // enciphered, each with its header. Each file is read once, up to the
    // size its descriptor shows; a file that cannot be read, or that grew
    // beyond what a batch carries, fails the batch (KespUnexpectedReply)
    // before its request is sent. A lost session is renewed once per batch
    // (shared with the other threads that met it) and the request sent again.
    // On success every file enters the path tree. The first failure ends the
    // batch with its code: KespUnexpectedReply (also for an empty list, or a
    // reply whose file ids do not match the files), KespUploadFailed (status
    // 2, none, or not a number), KespFileError (5), KespNoSpace (7),
    // KespPermissionDenied (10), KespSubItemLimitation (11), KespNetError,
    // KespNegativeCash, KespNotLogon, KespCancelled (a free plan's prompt
    // answered no), the codes of the path tree, other statuses as numbers.
    // returnValue and bSendNotify are not read.
    static quint64 batchUploadFile(const QList<BatchFileInfo>& files, const QString& returnValue, bool bSendNotify);

    // ---- The drop box (logs sent to support): defined by the transfer
    //      engine (TransferApiUtil+UploadDropBox.cpp) ----
    // The road of UploadFile for an UploadFileInfo with bDropBox: the local
    // file info.locFile into the drop box's folder named by info.svrFile's
    // folder ("<user>\DedOD <date>", already in the service's form), under
    // the local file's name. No same-file check, encryption, resume or
    // digest; the parts go through the reader, gzipped as GZipFile says, to
    // the drop-box address (getURLAfterLogon). An empty file sends nothing
    // (KespNoError). Results: KespNoError, KespFileError (no attributes), the
    // reader's codes (a file gone or unreadable midway), KespCancelled,
    // KespNotLogon (the renewal failed), KespNetError, the service's
    // statuses as numbers (KespUploadFailed shown as KespFileLockedByOther;
    // a reply without a status counts as success). UploadFile calls it.
    static quint64 UploadDropBoxFile(TransferInfo* info, UploadFileInfo* uploadInfo, ManageUploadMD5* manageUploadMD5);

    // ---- Uploads: defined by the transfer engine (framework/transfer), which
    //      owns their records ----
    // TransferApiUtil+UploadFile.cpp: one file.
    //
    // Uploads the local file info.locFile to the server path info.svrFile,
    // from a worker thread. Nothing is sent when the server copy is the same
    // file (a copy whose name differs in letter case only is renamed).
    // Otherwise the free plan's size limit, the folder's encryption, a
    // resumable earlier upload (its server ".part", else a stale ".part" is
    // deleted) and the digest decide how the parts go. The service learns
    // the stored name only from the last component of the local path it is
    // sent (the file item's file name), so the local file should carry the
    // server name: a difference other than in letter case is written to the
    // debug log. A local path holding a control character is refused
    // (KespInvalidFileName) before any request. Results: KespNoError (also
    // when the service held the file already), KespCancelled,
    // KespMaxSingleFileforFreeUser (the size limit was not lifted),
    // KespLocalFileModified (the file changed while it was sent), the codes
    // of UploadFilePart, of the path tree and of the server calls.
    static quint64 UploadFile(TransferInfo* info, UploadFileInfo* uploadInfo);
    // Whether an upload of locFile may begin "<svrFile>.part" afresh (the
    // service begins that file anew at an upload's first part): KespNoError
    // where no file holds the name, or where the one there is this
    // program's (outOwnPart set: the upload deletes it first);
    // KespPartFileInTheWay where a file of the user's does; the code of a
    // look-up that could not tell otherwise. With askService the service is
    // asked (one file-details request; only its own "no such file" counts as
    // none); else the folder's listing in the path tree, and the service
    // beyond a listing cut at its count. UploadFile asks the service for a
    // file sent in parts (above 131,072 bytes), just before its first part.
    static quint64 CheckUploadPart(const QString& svrFile, const QString& locFile, bool askService,
                                   bool* outOwnPart = nullptr);
    // The plain road: the parts read and sent in sequence from offset, their
    // size following the measured speed above 524,288 bytes; the file's size
    // and modification time are compared with startState before each part.
    // A resumable upload's record follows every accepted part.
    static quint64 UNZipUploadFileData(const QString& locFile, const QString& svrFile, quint64 locFileSize,
                                       TransferInfo* info, UploadFileInfo* uploadInfo, quint64 offset, bool bNeedResume,
                                       const QString& realSvrPath, bool bPublish, const QString& msg,
                                       ManageUploadMD5* manageUploadMD5, const LocalFileState& startState);
    // TransferApiUtil+UploadZip.cpp: the gzip road. A reader thread
    // (PrepareForUpload) reads the parts ahead, enciphered in an encrypted
    // folder and gzipped when GZipFile says so; they go in sequence, or as
    // parallel blocks on the global queue when "TransferThreadPool" is "1"
    // and the file (and what is left of it) reaches "LimitThreadPoolSize":
    // the first part alone, then up to the part pool's limit at once, the
    // last part alone after all others. A network failure of a block waits
    // (2 s, 3 s ... 10 s, then 2 s again; a cancel ends it with
    // KespNetError) and sends the part again. The file is compared with
    // startState before each part is read (KespLocalFileModified, no resume
    // record); a reader that stopped early gives its code; a resumable
    // upload's record follows the accepted parts (parallel: the end of the
    // parts accepted without a gap). bytes is the first part size.
    static quint64 ZipUploadFileData(const QString& locFile, const QString& svrFile, quint64 locFileSize, quint64 bytes,
                                     TransferInfo* info, UploadFileInfo* uploadInfo, quint64 offset, bool bNeedResume,
                                     const QString& realSvrPath, bool bPublish, ManageUploadMD5* manageUploadMD5,
                                     const LocalFileState& startState);
    // The bookkeeping after each part of the gzip road in sequence (r the
    // part's code, hasUploadedSize the local bytes done including this part,
    // from the resume offset): 24 ends the upload with success; an accepted
    // part sets the reader's next part size from the measured speed (files
    // above 524,288 bytes) and moves the resume record to the part's end,
    // or deletes it once the file is whole. Nonzero codes stop the reader.
    static quint64 EndUploadFilePartEx(quint64 r, quint64 locFileSize, const PrepareForUploadData& data,
                                       CLimitTransferSpeed& checkSpeed, PrepareForUpload& prepareForUploadHandler,
                                       double startTime, bool bNeedResume, quint64 hasUploadedSize,
                                       const QString& realSvrPath, const QString& locFile, const QString& svrFolder,
                                       bool bPublish);

    // TransferApiUtil+UploadRequest.cpp: the request of one part and its reply.
    //
    // The request is a multipart form posted to the upload page. Its
    // Content-Type line reads "multipart/form-data: boundary=" (a colon, as
    // the service parses it) with 27 hyphens and the boundary in front of it;
    // the body's delimiters carry two hyphens more. Field items, then the file
    // item "KEspGroupUpload" whose file name is the local path in the
    // service's token form: the service takes the stored name from its last
    // component.
    //
    // A 13-digit boundary text ("%.4d%.4d%.4d%.1d"), new for every request,
    // from a generator of the calling thread.
    static QString BuildRandomBoundaryText();
    // The Content-Type line of a request with the boundary.
    static QString GetUploadContentTypeLine(const QString& boundary);
    // The beginning of every item: the delimiter, CR LF and
    // 'Content-Disposition: form-data; name="'.
    static QString GetParamBegin(const QString& boundary);
    // A field item; null when itemBegin is null.
    static QString GetHeaderItem(const QString& name, const QString& value, const QString& itemBegin);
    // The head of the file item (its data follows); null when itemBegin is null.
    static QString GetLastItem(const QString& name, const QString& fileName, const QString& itemBegin);
    // The field items of a one-file request, in the service's order, and the
    // file item's head. fields holds every value by field name and
    // "ParamBegin" (the item begin); "magicCode" is sent only with
    // isSupportMD5 and a value. Null when "ParamBegin" is missing, or when the
    // file name holds a control character (a line break would end the item's
    // head).
    static QString GetHeaderInfo(const QMap<QString, QString>& fields, bool isSupportMD5);
    // The same builder for callers of the form with a file index; a one-file
    // request has none, so the index is not read.
    static QString CallGetHeaderInfo(const QMap<QString, QString>& fields, bool isSupportMD5, int fileIndex);
    // The end of the body after the file item's data: CR LF, the delimiter,
    // "--", CR LF.
    static QString GetBodyTail(const QString& boundary);
    // The upload page's address with the current session id and the
    // folder's share id ("&parentPath=" with the folder, mapped and escaped,
    // for bUploadTaskList); "&compress=true" for a gzip part. With bDropBox,
    // the drop box's page (logs sent to support): the settings page's drop
    // box, the user's name, svrFolder as the folder below it and the
    // customer id, each escaped (bUploadTaskList is not read). Null when no
    // address can be built.
    static QString getURLAfterLogon(bool bDropBox, const QString& svrFolder, bool bUploadTaskList, bool bNeedZip);

    // The last part's bookkeeping after the service answered: the reply's
    // status as a result code. Accepted (0, or 24: the service holds the
    // whole file) the file id is kept, the part's local bytes counted
    // against the free plan's limits and reported to the progress object, and
    // the path tree records the file at its first part and when complete.
    // isRetryUpload is set where the part may be sent again (the item limit
    // of a free plan, which the user may lift; a network failure; status 8,
    // which also moves the server copy into the recycle bin). serverFileSize is the stored
    // file's size (the local size, plus the header in an encrypted folder).
    static quint64 EndUpload(TransferInfo* info, UploadFileInfo* uploadInfo, const QString& returnValue,
                             const QDateTime& modifyDate, quint64 serverFileSize, bool& isRetryUpload);
    // Reads the part that info names (offset and bytes: local position and
    // length) from the local file and sends it (encrypted in an encrypted
    // folder); then info holds the server offset and the bytes sent. A lost
    // session is renewed (one renewal for the threads that met it) and the
    // part sent once more with the new id; a free plan's folder item limit
    // asks the user (AddUploadOwnerFileNumber) and, after a yes, sends it
    // once more. KespCancelled when the progress object
    // was cancelled meanwhile.
    static quint64 UploadFilePart(TransferInfo* info, UploadFileInfo* uploadInfo, bool bNeedZip,
                                  ManageUploadMD5* manageUploadMD5);
    // Sends a part the reader prepared (gzipped with bNeedZip: the address
    // says "&compress=true" and the encrypted file's header is inside the
    // compressed data; else the header goes in front of the data). The
    // "bytes" field is the length sent; info's offset and bytes become the
    // part's server offset and its local bytes (with the header when it
    // carries one), so that progress and the free plan count local bytes.
    // A drop-box part goes to the drop-box address (getURLAfterLogon) and
    // its reply is read by EndDropBoxUpload. Renewal, the item-limit prompt
    // and cancel as UploadFilePart.
    static quint64 UploadFilePartEx(TransferInfo* info, UploadFileInfo* uploadInfo, bool bNeedZip,
                                    PrepareForUploadData* prepareUploadData, bool bNeedEncrypt,
                                    ManageUploadMD5* manageUploadMD5);
    // A drop-box part's reply: its RETURN_STATUS as a number, none at all 0,
    // KespUploadFailed shown as KespFileLockedByOther.
    static quint64 EndDropBoxUpload(const QString& returnValue);

private:
    TransferApiUtil();
    TransferApiUtil(const TransferApiUtil&) = delete;
    TransferApiUtil& operator=(const TransferApiUtil&) = delete;

    void resetSessionFields();

    mutable std::mutex m_sessionMutex;
    PathTreeController* m_pathTreeController;    // never destroyed
    ShareTaskController* m_shareTaskController;  // never destroyed
};
