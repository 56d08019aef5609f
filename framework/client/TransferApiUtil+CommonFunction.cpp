// Texts of result codes, user types and permission levels.
#include "TransferApiUtil.h"

#include <LoadString.h>

#include <QMap>
#include <cmath>

namespace {

struct CodeKey {
    quint64 code;
    const char* key;
};
const CodeKey kCodeKeys[] = {
    {0, "KespNoError"},
    {1, "KespNotLogon"},
    {3, "KespNetError"},
    {4, "KespFileError"},
    {5, "KespInvalidpath"},
    {6, "KespCancelled"},
    {7, "KespParameterError"},
    {8, "KespPermissionDenied"},
    {9, "KespOperationFailed"},
    {10, "KespNoSpace"},
    {11, "KespDuplicatedName"},
    {12, "KespEncryNoPassword"},
    {13, "KespIllegal"},
    {14, "KespNoDownloadBytesShare"},
    {15, "KespDownloadPaidFile"},
    {18, "KespNegativeCash"},
    {21, "KespNoActiveAccount"},
    {22, "KespEmailMissing"},
    {23, "KespInvalidEmail"},
    {51, "KespInvalidRotateType"},
    {52, "KespFileMissing"},
    {62, "UserNotExist"},
    {63, "KespMsgPassword"},
    {65, "KespMaxFailedTimes"},
    {66, "KespSubUserCannotLogon"},
    {67, "KespAlreadyLogon"},
    {74, "KespServerFileMOdifyed"},
    {77, "KespFilePathMiss"},
    {78, "KespFileNotExist"},
    {79, "KespFailedRollBack"},
    {80, "KespUploadFailed"},
    {201, "KespNameEmailEmpty"},
    {301, "KespUserNotExist"},
    {401, "KespPSWEmailFail"},
};

struct TextRow {
    const char* key;
    const char* text;
};

}  // namespace

QString TransferApiUtil::stringWithReturnCode(quint64 code) {
    if (code == 105) return QString("");
    if (code == 106) {
        QString format = LoadString::GetValueByKey(QStringLiteral("SubUserNeedTwoFactorAuthentication"), QString(""));
        return format.replace(QStringLiteral("%@"), shareTransferApiUtil().currentProductName());
    }
    for (const CodeKey& row : kCodeKeys) {
        if (row.code != code) continue;
        const QString key = QString::fromLatin1(row.key);
        return LoadString::GetValueByKey(key, key);
    }
    QString format =
        LoadString::GetValueByKey(QStringLiteral("KespUnknownErrorCode"), QStringLiteral("Error code: %lu"));
    return format.replace(QStringLiteral("%lu"), QString::number(code));
}

QString TransferApiUtil::stringWithUserType(const QString& userType) {
    static const QMap<QString, TextRow> kTypes = {
        {"F", {"FreeMember", "Free Member"}},
        {"T", {"TrueMember", "True Member"}},
        {"P", {"PaidMember", "Paid Member"}},
        {"G", {"FreeGroupMember", "Free Group Member"}},
        {"H", {"TrueGroupMember", "True Group Member"}},
        {"I", {"PaidGroupMember", "Paid Group Member"}},
        {"J", {"FreeSubGroupAdmin", "Free Sub Group Administrator"}},
        {"K", {"TrueSubGroupAdmin", "True Sub Group Administrator"}},
        {"L", {"PaidSubGroupAdmin", "Paid Sub Group Administrator"}},
        {"V", {"VendorMember", "Vendor Member"}},
        {"A", {"AdminMember", "Administrator"}},
    };
    QString letter = userType;
    if (letter.isEmpty()) letter = shareTransferApiUtil().userType();
    if (letter.isEmpty()) return QString();
    const auto it = kTypes.constFind(letter.toUpper());
    if (it == kTypes.constEnd()) return QString();
    return LoadString::GetValueByKey(QString::fromLatin1(it->key), QString::fromLatin1(it->text));
}

QString TransferApiUtil::stringWithPermission(float permission) {
    static const TextRow kLevels[] = {
        {"IDS_PERMNOACCESS", "No Access"},
        {"IDS_PERMTHUMBVIEW", "Thumbnail view only"},
        {"IDS_PERMLARGEVIEW", "View File List/Icon only"},
        {"IDS_PERMORIGINALVIEW", "Read/Download File only"},
        {"IDS_PERMVIEWCOMRATE", "View comment & rate"},
        {"IDS_PERMCOMRATE", "Comment and rate"},
        {"IDS_PERMUPLOADADD", "Add/Upload Files"},
        {"IDS_PERMFULLACCESS", "Full Access"},
    };
    if (permission == 6.5f)
        return LoadString::GetValueByKey(QStringLiteral("PermUploadEdit"), QStringLiteral("Add/Edit"));
    if (!std::isfinite(permission)) return QString("");
    const double level = std::trunc(double(permission));
    if (level < 0 || level > 7) return QString("");
    const TextRow& row = kLevels[int(level)];
    return LoadString::GetValueByKey(QString::fromLatin1(row.key), QString::fromLatin1(row.text));
}
