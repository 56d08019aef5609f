#pragma once
// Result codes by name. Every operation that talks to the service answers one
// of them (0 success): the service's own status (RETURN_STATUS) passed on, or
// a code of the client. The values are the wire's and never change; code
// never writes them as bare numbers.
//
// A code is named after its text key in the string tables, the key whose text
// stringWithReturnCode shows for it (two keys lack the "Kesp" prefix: 62 and
// 106). The codes without a key of their own are named after their meaning
// and marked "no text key"; stringWithReturnCode shows them as an unknown
// code, except 105, which shows the empty text.
//
// A new code joins this table (and kResultCodeKeys when it has a key) before
// any call answers it. The service emulator keeps its own table of statuses:
// it links nothing of the client.
#include <QtGlobal>

enum ResultCode : quint64 {
    KespNoError = 0,
    KespNotLogon = 1,         // the session is lost: the call logs on again and repeats once
    KespUnexpectedReply = 2,  // no text key: a reply the call cannot read, or a status that is no number
    KespNetError = 3,         // network failure, or no address to send to
    KespFileError = 4,
    KespInvalidpath = 5,
    KespCancelled = 6,
    KespParameterError = 7,
    KespPermissionDenied = 8,
    KespOperationFailed = 9,
    KespNoSpace = 10,
    KespDuplicatedName = 11,
    KespEncryNoPassword = 12,
    KespIllegal = 13,
    KespNoDownloadBytesShare = 14,
    KespDownloadPaidFile = 15,
    KespNoDownloadBytes = 16,   // no text key: the account has no download bytes left
    KespNotEnoughBalance = 17,  // no text key: the account's balance is below the file's price
    KespNegativeCash = 18,
    KespBatchDue = 20,           // no text key: a small file joined the upload batch, which is now due to be sent
    KespWholeFileUploaded = 24,  // no text key: the service holds the whole file already (the upload is done)
    KespNoActiveAccount = 21,
    KespEmailMissing = 22,
    KespInvalidEmail = 23,
    KespInvalidRotateType = 51,
    KespFileMissing = 52,
    UserNotExist = 62,  // the service's unknown user; the logon answers KespMsgPassword for it
    KespMsgPassword = 63,
    KespMaxFailedTimes = 65,
    KespSubUserCannotLogon = 66,
    KespAlreadyLogon = 67,
    KespNeedTwoFactor = 69,         // no text key: logged on, but the device awaits two-factor confirmation
    KespBatchQueued = 70,           // no text key: a small file waits in the upload batch
    KespSubUserNeedTwoFactor = 71,  // no text key: the service's status; the logon answers 106 for it
    // The same number from a transfer: the free plan's file size limit was not lifted (the event log's key).
    KespMaxSingleFileforFreeUser = 71,
    KespSubItemLimitation = 73,   // no text key (the event log's): a folder holds the most items (paid plan)
    KespServerFileMOdifyed = 74,  // spelling kept
    KespFreeSubItemLimit = 75,    // no text key (the event log's): a folder holds the most items (free plan)
    KespPathInTransfer = 76,      // no text key: a folder to empty holds an item the transfer list is moving
    KespFilePathMiss = 77,
    KespFileNotExist = 78,
    KespFailedRollBack = 79,
    KespUploadFailed = 80,
    KespInvalidFileName = 90,    // no text key (the task list's "msgFileNameError"): a name a request cannot carry
    KespInvalidFolderName = 91,  // no text key: a folder name the service would refuse ("msgFileNameError" in lists)
    // Lock and unlock of a server file: no text keys; the service's own text
    // comes with each of them for the caller to show.
    KespLockRefused = 96,             // no text key: the service refused the lock (its status 25)
    KespLockedManually = 97,          // no text key: locked, as a lock of the user's own (status 27)
    KespFileLockedByOther = 98,       // no text key: another lock stands on the file; its holder is read back
    KespLockHeldByOther = 99,         // no text key: unlock of another user's lock; the lock is read back
    KespUnlockRefused = 100,          // no text key: the service refused the unlock (status 29)
    KespFileNotLocked = 101,          // no text key: unlock of a file that is not locked (status 30)
    KespLockedItemCopyMove = 102,     // no text key: a copy or move met an item another user holds locked
    KespLockedItemDelete = 103,       // no text key: a delete met an item another user holds locked
    KespLockedFileEdit = 104,         // no text key: a file rename or edit met a file another user holds locked
    KespReLogonNeedsTwoFactor = 105,  // no text key (the empty text): a re-logon met a device to confirm
    SubUserNeedTwoFactorAuthentication = 106,  // its text names the product ("%@")
    KespLocalFileModified = 107,      // no text key (the task list's "LocalFileBeenModified"): changed while uploaded
    KespServerFileChanged = 108,      // the server file is no longer the one a download began with
    KespServerFileSizeUnknown = 109,  // neither the listing nor the file's details give its size
    KespPartFileInTheWay = 110,       // a file this program has no record of holds the name of a transfer's ".part"
    KespListingUnsettled = 111,       // a look-up's folder listing was dropped again each time it was made
    KespPartRecordNotStored = 112,    // the record of a transfer's ".part" could not be written or read: nothing made
    KespNameEmailEmpty = 201,
    KespUserNotExist = 301,
    KespPSWEmailFail = 401,
};

// The codes shown by their key's text, with the key (the text's default too).
struct ResultCodeKey {
    ResultCode code;
    const char* key;
};
inline constexpr ResultCodeKey kResultCodeKeys[] = {
    {KespNoError, "KespNoError"},
    {KespNotLogon, "KespNotLogon"},
    {KespNetError, "KespNetError"},
    {KespFileError, "KespFileError"},
    {KespInvalidpath, "KespInvalidpath"},
    {KespCancelled, "KespCancelled"},
    {KespParameterError, "KespParameterError"},
    {KespPermissionDenied, "KespPermissionDenied"},
    {KespOperationFailed, "KespOperationFailed"},
    {KespNoSpace, "KespNoSpace"},
    {KespDuplicatedName, "KespDuplicatedName"},
    {KespEncryNoPassword, "KespEncryNoPassword"},
    {KespIllegal, "KespIllegal"},
    {KespNoDownloadBytesShare, "KespNoDownloadBytesShare"},
    {KespDownloadPaidFile, "KespDownloadPaidFile"},
    {KespNegativeCash, "KespNegativeCash"},
    {KespNoActiveAccount, "KespNoActiveAccount"},
    {KespEmailMissing, "KespEmailMissing"},
    {KespInvalidEmail, "KespInvalidEmail"},
    {KespInvalidRotateType, "KespInvalidRotateType"},
    {KespFileMissing, "KespFileMissing"},
    {UserNotExist, "UserNotExist"},
    {KespMsgPassword, "KespMsgPassword"},
    {KespMaxFailedTimes, "KespMaxFailedTimes"},
    {KespSubUserCannotLogon, "KespSubUserCannotLogon"},
    {KespAlreadyLogon, "KespAlreadyLogon"},
    {KespServerFileMOdifyed, "KespServerFileMOdifyed"},
    {KespFilePathMiss, "KespFilePathMiss"},
    {KespFileNotExist, "KespFileNotExist"},
    {KespFailedRollBack, "KespFailedRollBack"},
    {KespUploadFailed, "KespUploadFailed"},
    {KespServerFileChanged, "KespServerFileChanged"},
    {KespServerFileSizeUnknown, "KespServerFileSizeUnknown"},
    {KespPartFileInTheWay, "KespPartFileInTheWay"},
    {KespListingUnsettled, "KespListingUnsettled"},
    {KespPartRecordNotStored, "KespPartRecordNotStored"},
    {KespNameEmailEmpty, "KespNameEmailEmpty"},
    {KespUserNotExist, "KespUserNotExist"},
    {KespPSWEmailFail, "KespPSWEmailFail"},
};
