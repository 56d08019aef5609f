// Texts of result codes, user types and permission levels.
#include "TransferApiUtil.h"

#include "ResultCode.h"

#include <LoadString.h>

#include <QMap>
#include <cmath>

namespace {

// Pairs the key of a translated text with the English text passed along with it. Both tables below
// use it.
struct TextRow {
    const char* key;
    const char* text;
};

}  // namespace

// Two codes are settled before the table is searched: one has no message at all, the other needs a
// name filled in.
QString TransferApiUtil::stringWithReturnCode(quint64 code) {
    // The two-factor page is shown instead of a message.
    if (code == KespReLogonNeedsTwoFactor) return QString("");
    if (code == SubUserNeedTwoFactorAuthentication) {
        QString format = LoadString::GetValueByKey(QStringLiteral("SubUserNeedTwoFactorAuthentication"), QString(""));
        // The text holds "%@" where the current product name belongs.
        return format.replace(QStringLiteral("%@"), shareTransferApiUtil().currentProductName());
    }
    // The first row with the code wins. Its key is passed as the default text too.
    for (const ResultCodeKey& row : kResultCodeKeys) {
        if (row.code != code) continue;
        const QString key = QString::fromLatin1(row.key);
        return LoadString::GetValueByKey(key, key);
    }
    QString format =
        LoadString::GetValueByKey(QStringLiteral("KespUnknownErrorCode"), QStringLiteral("Error code: %lu"));
    // A code without a row keeps its number: 1234 gives "Error code: 1234" with the English text.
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
    // An empty argument means the signed-in user's own type.
    if (letter.isEmpty()) letter = shareTransferApiUtil().userType();
    if (letter.isEmpty()) return QString();
    const auto it = kTypes.constFind(letter.toUpper());
    // An unknown letter gives a null string, as does a missing type.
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
    // Compared before the fraction is cut off below, which would turn a fractional value into a
    // plain level.
    if (permission == kPermissionAddEdit)
        return LoadString::GetValueByKey(QStringLiteral("PermUploadEdit"), QStringLiteral("Add/Edit"));
    // NaN would pass both range tests below, and casting it to an index is undefined.
    if (!std::isfinite(permission)) return QString("");
    // The fraction is dropped towards zero: 6.9 reads as level 6, "Add/Upload Files", and 8 is out
    // of range.
    const double level = std::trunc(double(permission));
    if (level < 0 || level > 7) return QString("");
    const TextRow& row = kLevels[int(level)];
    return LoadString::GetValueByKey(QString::fromLatin1(row.key), QString::fromLatin1(row.text));
}
