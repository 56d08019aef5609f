#pragma once
// The text the transfer window gives the code a transfer ended with. The
// sync event log gives the same text as the reason of a failed transfer
// whose code has no message of its own, so that no line shows a bare code.
#include <QString>

#include <optional>

namespace TransferResultText {

// Codes the application gives transfers itself (beside the service's and
// the engine's in ResultCode.h).
// The file of a transfer is gone (server or local) when the transfer starts.
inline constexpr quint64 KespTaskFileNotExist = 1000;  // text key "fileNotExist"
// A download refused for want of download bytes.
inline constexpr quint64 KespTaskNoDownloadBytes = 1001;  // text key "noDownLoadBytes"
// The service's code the window shows under a text of its own: the owner of
// a share folder has a negative balance.
inline constexpr quint64 KespNegativeBalanceOfShare = 19;  // text key "negativeBalanceofShare"

// The window's text for a transfer (an upload with bUpload) that ended with
// the code; nullopt for the codes it names no reason for (it shows them as
// stopped).
std::optional<QString> ofCode(quint64 code, bool bUpload);

// The reason a line of the event log gives for the code: its own message
// (stringWithReturnCode) when it has one, else the window's text, else the
// text of an unknown code.
QString reasonOf(quint64 code, bool bUpload);

}  // namespace TransferResultText
