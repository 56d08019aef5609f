// The account family: the account's space, money and counters; the
// customer's details, sign-up, profile and password changes, free accounts
// made from an e-mail address, mails sent through the service and the logon
// details by mail. Their pages are the emulator's account family
// (service/pages/AccountPages.cpp).
//
// The customer's details carry the account's password (the outside sign-in
// logs on with it): it goes into the record only, and the debug log masks
// the reply's password should a reply ever be written there.
#include "TransferApiUtil.h"

#include "AccountBalance.h"
#include "CustomerInfo.h"
#include "Functions.h"
#include "ResultCode.h"
#include "ServiceCall.h"
#include "UserSettingMan.h"

#include <VLMSetting.h>

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace {

// A failure status: its number; an empty status reads as a network failure,
// never as success.
quint64 failureCode(const ServiceReply& reply) {
    // Takes the empty status apart from every numbered one, so a reply whose status never arrived
    // gives KespNetError whatever statusCode() makes of it. The cast gives both arms one type.
    // GetCustomerInfo and SendEmailToUser pass this function as their failure handler, and
    // CreateUpdateUser calls it from its own.
    return reply.status().isEmpty() ? quint64(KespNetError) : reply.statusCode();
}

// "%d" of a 32-bit value, as the page expects.
QString int32Text(quint64 value) { return QString::number(static_cast<qint32>(static_cast<quint32>(value))); }

// ---- The service's time-zone names ----

constexpr int offset(int hours, int minutes) { return hours * 3600 + (hours < 0 ? -minutes : minutes) * 60; }

// One row of the zone table: a pair of UTC offsets in seconds, east positive, and the name sent
// for it. The offsets come from offset(), where the hours carry the sign for the minutes:
// offset(-9, 30) is -32400 - 1800 = -34200. An offset between -1 hour and zero cannot be written
// that way, as offset(0, 30) gives +1800.
struct ZoneRow {
    // Seconds from UTC on 30 June, the first day getTimezoneName() probes.
    int june;
    // Seconds from UTC on 30 December. It is larger than the June value where the clocks go
    // forward in the southern summer: New Zealand has 43200 in June and 46800 in December.
    int december;
    // Points at a string literal and is read back as Latin-1, so a new name has to stay within
    // that character set.
    const char* name;
};

// The pairs of offsets in June and December as the service names them.
constexpr ZoneRow kZones[] = {
    {offset(-12, 0), offset(-12, 0), "Dateline Standard Time"},
    {offset(-11, 0), offset(-11, 0), "UTC-11"},
    {offset(-11, 0), offset(-10, 0), "Hawaiian Standard Time"},
    {offset(-9, 30), offset(-9, 30), "Pacific/Marquesas"},
    {offset(-8, 0), offset(-9, 0), "Alaskan Standard Time"},
    {offset(-7, 0), offset(-8, 0), "Pacific Standard Time"},
    {offset(-7, 0), offset(-7, 0), "US Mountain Standard Time"},
    {offset(-6, 0), offset(-7, 0), "Mountain Standard Time"},
    {offset(-6, 0), offset(-6, 0), "Central America Standard Time"},
    {offset(-5, 0), offset(-6, 0), "Central Standard Time"},
    {offset(-5, 0), offset(-5, 0), "SA Pacific Standard Time"},
    {offset(-4, 30), offset(-4, 30), "Venezuela Standard Time"},
    {offset(-4, 0), offset(-5, 0), "Eastern Standard Time"},
    {offset(-4, 0), offset(-4, 0), "SA Western Standard Time"},
    {offset(-4, 0), offset(-3, 0), "Central Brazilian Standard Time"},
    {offset(-3, 0), offset(-4, 0), "Atlantic Standard Time"},
    {offset(-3, 0), offset(-3, 0), "Montevideo Standard Time"},
    {offset(-3, 0), offset(-2, 0), "E. South America Standard Time"},
    {offset(-2, 30), offset(-3, 30), "Mid-Atlantic Standard Time"},
    {offset(-2, 0), offset(-3, 0), "America/Godthab"},
    {offset(-2, 0), offset(-2, 0), "SA Eastern Standard Time"},
    {offset(-1, 0), offset(-1, 0), "Cape Verde Standard Time"},
    {offset(0, 0), offset(-1, 0), "Azores Daylight Time"},
    {offset(0, 0), offset(0, 0), "Morocco Standard Time"},
    {offset(1, 0), offset(0, 0), "GMT Standard Time"},
    {offset(1, 0), offset(1, 0), "Africa/Algiers"},
    {offset(1, 0), offset(2, 0), "Namibia Standard Time"},
    {offset(2, 0), offset(1, 0), "Central European Standard Time"},
    {offset(2, 0), offset(2, 0), "South Africa Standard Time"},
    {offset(3, 0), offset(2, 0), "GTB Standard Time"},
    {offset(3, 0), offset(3, 0), "E. Africa Standard Time"},
    {offset(4, 0), offset(3, 0), "Russian Standard Time"},
    {offset(4, 0), offset(4, 0), "Arabian Standard Time"},
    {offset(4, 30), offset(3, 30), "Iran Standard Time"},
    {offset(4, 30), offset(4, 30), "Afghanistan Standard Time"},
    {offset(5, 0), offset(4, 0), "Pakistan Standard Time"},
    {offset(5, 0), offset(5, 0), "West Asia Standard Time"},
    {offset(5, 30), offset(5, 30), "India Standard Time"},
    {offset(5, 45), offset(5, 45), "Nepal Standard Time"},
    {offset(6, 0), offset(5, 0), "N. Central Asia Standard Time"},
    {offset(6, 0), offset(6, 0), "Central Asia Standard Time"},
    {offset(6, 30), offset(6, 30), "Myanmar Standard Time"},
    {offset(7, 0), offset(6, 0), "North Asia Standard Time"},
    {offset(7, 0), offset(7, 0), "SE Asia Standard Time"},
    {offset(8, 0), offset(7, 0), "North Asia East Standard Time"},
    {offset(8, 0), offset(8, 0), "China Standard Time"},
    {offset(9, 0), offset(8, 0), "Yakutsk Standard Time"},
    {offset(9, 0), offset(9, 0), "Tokyo Standard Time"},
    {offset(9, 30), offset(9, 30), "Cen. Australia Standard Time"},
    {offset(9, 30), offset(10, 30), "Australia/Adelaide"},
    {offset(10, 0), offset(9, 0), "Asia/Yakutsk"},
    {offset(10, 0), offset(10, 0), "E. Australia Standard Time"},
    {offset(10, 0), offset(11, 0), "AUS Eastern Standard Time"},
    {offset(10, 30), offset(11, 0), "Australia/Lord_Howe"},
    {offset(11, 0), offset(10, 0), "Tasmania Standard Time"},
    {offset(11, 0), offset(11, 0), "West Pacific Standard Time"},
    {offset(11, 30), offset(11, 30), "Central Pacific Standard Time"},
    {offset(12, 0), offset(11, 0), "Magadan Standard Time"},
    {offset(12, 0), offset(12, 0), "Fiji Standard Time"},
    {offset(12, 0), offset(13, 0), "New Zealand Standard Time"},
    {offset(12, 45), offset(13, 45), "Pacific/Chatham"},
    {offset(13, 0), offset(13, 0), "Tonga Standard Time"},
    {offset(14, 0), offset(14, 0), "Pacific/Kiritimati"},
};

// A row's value v matches an offset within 59 seconds of v away from zero.
bool offsetMatches(int value, int seconds) {
    // For a negative row the window reaches downwards: -34200 accepts -34259 to -34200, but not
    // -34199.
    if (value < 0) return seconds >= value - 59 && seconds <= value;
    // For a positive row it reaches upwards: 19800 (5:30) accepts 19800 to 19859. Rows differ by
    // at least a quarter of an hour, so these windows never overlap.
    if (value > 0) return seconds >= value && seconds <= value + 59;
    // Zero has no direction, so up to 59 seconds on either side count.
    return seconds >= -59 && seconds <= 59;
}

}  // namespace

// One request serves two readers: the handler fills the caller's record and also refreshes the
// user type and the folder and version settings kept in the shared TransferApiUtil. Fetching a
// balance therefore changes state that other calls read.
quint64 TransferApiUtil::GetAccountBalance(AccountBalance& balance) {
    return ServiceCall(QStringLiteral("/api/secure/accountBalance.aspx?sesID=%@&action=refresh"),
                       {ServiceCall::sessionID})
        .run([&balance](const ServiceReply& reply) {
            TransferApiUtil& self = shareTransferApiUtil();
            balance.setMaxSpace(reply.number("RETURN_MAXSPACE"));
            balance.setFileSpaceUsed(reply.number("RETURN_FILESPACEUSED"));
            balance.setMsgSpaceUsed(reply.number("RETURN_MSGSPACEUSED"));
            balance.setMaxDownloadBytes(reply.number("RETURN_MAXDOWNLOADBYTES"));
            balance.setDownloadBytesUsed(reply.number("RETURN_USEDDOWNLOADBYTES"));
            balance.setLastLogonDate(Functions::dateFromSvrString(reply.value("RETURN_LASTLOGONDATE")));
            balance.setLogonTimes(reply.number("RETURN_TOTALLOGONTIMES"));
            balance.setShareLogonTimes(reply.number("RETURN_TOTALSHARELOGONTIMES"));
            balance.setNumFiles(reply.number("RETURN_TOTALFILES"));
            balance.setNumEmails(reply.number("RETURN_TOTALMSGS"));
            balance.setPoints(reply.number("RETURN_TOTALPOINTS"));
            // Money can have a fraction, so these four amounts are read with decimal(), while the
            // counters above are read with number().
            balance.setCashBalance(reply.decimal("RETURN_CASHBALANCE"));
            balance.setSvcCouponBalance(reply.decimal("RETURN_SVCCOUPONBALANCE"));
            balance.setProdCouponBalance(reply.decimal("RETURN_PRODCOUPONBALANCE"));
            balance.setCreditLine(reply.decimal("RETURN_CREDITLINE"));
            // The limit is read as a decimal and then cut to a whole number: 500 stays 500 and 2.9
            // becomes 2. Zero, a negative value or a value that is not a number ends as 0, because
            // casting a negative double to an unsigned type is undefined.
            const double maxSubItems = reply.decimal("RETURN_MAXSUBITEMS");
            balance.setLimitUploadNumber(maxSubItems > 0 ? static_cast<quint64>(maxSubItems) : 0);
            const QString userType = reply.value("RETURN_USERTYPE");
            balance.setUserType(userType);
            // The shared copy matters beyond this record: IsFreeUser, IsGroupAdmin, IsPaidUser and
            // GetOwnerUserType fall back on it or start from it.
            self.setUserType(userType);
            balance.setStrMaxSpaceDescr(reply.value("RETURN_MAXSPACE_DESCR"));
            balance.setStrUseMaxSpaceDescr(reply.value("RETURN_USEDMAXSPACE_DESCR"));
            balance.setStrMaxDownloadBytesDescr(reply.value("RETURN_MAXDOWNLOADBYTES_DESCR"));
            balance.setStrUseMaxDownloadBytesDescr(reply.value("RETURN_USEDDOWNLOADBYTES_DESCR"));
            // These four settings have no place in the balance record and go only to the shared
            // object.
            self.setShowHideFolder(reply.flag("RETURN_SHOWHIDDENITEM"));
            self.setKeepFileVersion(reply.flag("RETURN_KEEPFILEVERSION"));
            self.setDeleteToTrash(reply.flag("RETURN_DELETEFILETOTRASHFOLDER"));
            self.setFileVersionNum(reply.number("RETURN_FILEVERSIONNUM"));
            return KespNoError;
        });
}

// ---- The customer's details, sign-up and profile ----

quint64 TransferApiUtil::GetCustomerInfo(CustomerInfo* info) {
    // Tested before the request, since the handler writes through this pointer without a further
    // check.
    if (!info) return KespParameterError;
    return ServiceCall(QStringLiteral("/api/secure/customerInfo.aspx?sesID=%@"), {ServiceCall::sessionID})
        .run(
            [info](const ServiceReply& reply) {
                TransferApiUtil& self = shareTransferApiUtil();
                // The session ID of this reply goes to the record only; the one used for later
                // requests is left alone.
                info->setSesID(reply.value("RETURN_SESID"));
                info->setUserName(reply.value("RETURN_USERNAME"));
                info->setPassword(reply.value("RETURN_PASSWORD"));
                info->setEmail(reply.value("RETURN_EMAIL"));
                info->setFirstName(reply.value("RETURN_FIRSTNAME"));
                info->setLastName(reply.value("RETURN_LASTNAME"));
                info->setAddressLine1(reply.value("RETURN_ADDRESSLINE1"));
                info->setAddressLine2(reply.value("RETURN_ADDRESSLINE2"));
                info->setCity(reply.value("RETURN_CITY"));
                info->setZip(reply.value("RETURN_ZIP"));
                info->setHomePhoneNumber(reply.value("RETURN_HOMEPHONENUMBER"));
                info->setCellPhoneNumber(reply.value("RETURN_CELLPHONENUMBER"));
                info->setUserType(reply.value("RETURN_USERTYPE"));
                info->setCustomerID(reply.number("RETURN_CUSTOMERID"));
                info->setReferralID(reply.number("RETURN_REFERALID"));
                info->setStateID(reply.number("RETURN_STATEID"));
                info->setSite(reply.number("RETURN_SITE"));
                info->setCountryID(reply.number("RETURN_COUNTRYID"));
                // The shared user name and type are copied from the record just filled, so the two
                // agree after this call.
                self.setCustomerUserName(info->userName());
                // Kept as text and in the shared object only. IsGroupAdmin and isSubUser compare
                // it with the shared customer ID, and they take an empty text or "0" as no parent.
                self.setParentID(reply.value("RETURN_PARENTID"));
                self.setUserType(info->userType());
                return KespNoError;
            },
            failureCode);
}

// Sends the whole customer record in one request, then brings the shared user type, password and
// session into line with what the service accepted. A result other than KespNoError does not
// always mean that nothing changed: KespNoActiveAccount is returned after those updates.
quint64 TransferApiUtil::CreateUpdateUser(CustomerInfo* info) {
    if (!info) return KespParameterError;
    // The format has 20 placeholders and the list below has 20 values, matched by position alone.
    // A field added or moved in one must be added or moved at the same place in the other, or each
    // later value lands under the wrong name.
    const QString format = QStringLiteral(
                               "/api/secure/createUser.aspx?timezone=%@&sesID=%@&srcID=%@&referalID=%@&customerID=%qu"
                               "&username=%@&password=%@&email=%@&firstname=%@&lastname=%@&addressline1=%@") +
                           QStringLiteral(
                               "&addressline2=%@&city=%@&stateID=%d&zip=%@&countryID=%d&homePhoneNumber=%@"
                               "&cellPhoneNumber=%@&site=%d&oldpassword=%@");
    // Held in a local because the success handler captures it by reference and needs it after the
    // request has been built.
    const QString password = info->password();
    // Every value is escaped (the ZIP code and the old password too), so
    // that none can end its field early or add another.
    const ServiceCall page =
        ServiceCall(format,
                    {EncodeURL(getTimezoneName()),
                     ServiceCall::sessionID,
                     EncodeURL(VLMSetting::GetSettingValueForKey(QStringLiteral("Version"), QStringLiteral(""))),
                     QStringLiteral(""),
                     QString::number(info->customerID()),
                     EncodeURL(info->userName()),
                     EncodeURL(password),
                     EncodeURL(info->email()),
                     EncodeURL(info->firstName()),
                     EncodeURL(info->lastName()),
                     EncodeURL(info->addressLine1()),
                     EncodeURL(info->addressLine2()),
                     EncodeURL(info->city()),
                     int32Text(info->stateID()),
                     EncodeURL(info->zip()),
                     int32Text(info->countryID()),
                     EncodeURL(info->homePhoneNumber()),
                     EncodeURL(info->cellPhoneNumber()),
                     int32Text(info->site()),
                     EncodeURL(info->oldPassword())})
            .withoutReLogon()
            .withSecretQuery();
    // Both arms return quint64 by an explicit cast in the success handler, since a lambda without
    // a declared return type must have one type for all its returns.
    return page.run(
        [&password](const ServiceReply& reply) {
            TransferApiUtil& self = shareTransferApiUtil();
            self.setUserType(reply.value("RETURN_USERTYPE"));
            // An empty password changes nothing on the service: it must not
            // empty the one kept for re-logon, nor the saved account's.
            if (!password.isEmpty() && password != self.passWord()) {
                // The password for re-logon and the saved account's password change together. If
                // only one did, the next logon from the other would use the old password. An
                // unchanged password skips both writes.
                self.setPassWord(password);
                UserSettingMan::ChangeUserPassword(self.userName(), password);
            }
            // The reply may bring a new session, which then replaces the current one. Without one
            // the current session stays in use; storing the empty text would lose it.
            const QString session = reply.value("RETURN_SESSIONID");
            if (!session.isEmpty()) self.setSessionID(session);
            // The case of the word does not matter, so "True" and "true" both count. A missing
            // value or another word means that no confirmation is needed.
            const bool needConfirm =
                reply.value("RETURN_NEEDCONFIRM").compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            // The request succeeded either way; KespNoActiveAccount tells the caller that the
            // account still has to be confirmed.
            return needConfirm ? quint64(KespNoActiveAccount) : quint64(KespNoError);
        },
        [info](const ServiceReply& reply) {
            // The service's own description is stored before the code is worked out, so the caller
            // finds it in the record for every failure that reaches this handler, an empty status
            // included.
            info->setErrInfo(reply.value("RETURN_STATUSDESCR"));
            return failureCode(reply);
        });
}

// Both offsets must match the same row, and the first such row wins. With 7200 and 3600 the search
// passes the rows that share only one of the two and stops at "Central European Standard Time".
QString TransferApiUtil::timezoneNameForOffsets(int juneOffset, int decemberOffset) {
    for (const ZoneRow& row : kZones)
        if (offsetMatches(row.june, juneOffset) && offsetMatches(row.december, decemberOffset))
            return QString::fromLatin1(row.name);
    // A pair without a row still needs a name for the request. A zone at 8:45 all year (31500,
    // 31500) ends here, for example.
    return QStringLiteral("US/Pacific");
}

QString TransferApiUtil::getTimezoneName() {
    // Today's offsets: the table names zones by their present rules.
    const int year = QDate::currentDate().year();
    // Gives the local offset at midnight of a day in this year. Qt applies the zone's rules for
    // that date, so daylight saving shows up as a difference between the two probes.
    const auto offsetOn = [year](int month, int day) {
        return QDateTime(QDate(year, month, day), QTime(0, 0), Qt::LocalTime).offsetFromUtc();
    };
    // The end of June and the end of December fall in opposite seasons. New York gives -14400 and
    // -18000, which the table names "Eastern Standard Time"; Arizona gives -25200 twice and
    // becomes "US Mountain Standard Time".
    return timezoneNameForOffsets(offsetOn(6, 30), offsetOn(12, 30));
}

// Needs only an e-mail address. The request carries no session ID, as it comes before any logon,
// and it bypasses the gate for the same reason.
quint64 TransferApiUtil::CreateFreeTryUserWithEmail(CustomerInfo* info) {
    if (!info || info->email().isEmpty()) return KespParameterError;
    return ServiceCall(QStringLiteral("/api/secure/FreeTry.aspx?email=%@"), {EncodeURL(info->email())})
        .withoutGate()
        .run(
            [](const ServiceReply& reply) {
                // The account the service made, for the logon that follows.
                TransferApiUtil& self = shareTransferApiUtil();
                // User name and password are replaced as a pair. They go to the shared object and
                // not into the caller's record, which receives only an error text, and only on
                // failure.
                self.setUserName(reply.value("RETURN_USERNAME"));
                self.setPassWord(reply.value("RETURN_PASSWORD"));
                return KespNoError;
            },
            [info](const ServiceReply& reply) {
                // Tested first, so a reply without a status leaves the record's error text as it
                // was. CreateUpdateUser differs here: it stores the description in that case too.
                if (reply.status().isEmpty()) return quint64(KespNetError);
                info->setErrInfo(reply.value("RETURN_STATUSDESCR"));
                // A refusal with a status keeps its own number, next to the description stored
                // above.
                return reply.statusCode();
            });
}

// ---- Mail ----

quint64 TransferApiUtil::SendEmailToUser(const QString& recipients, const QString& subject, const QString& body) {
    // The recipients are escaped as one value, so separators between addresses travel inside the
    // field. Nothing is read from a successful reply; the result code is the whole answer.
    return ServiceCall(
               QStringLiteral("/api/Msg/SendEmail.aspx?sesID=%@&recipients=%@&subject=%@&msgBody=%@&emailType=1"),
               {ServiceCall::sessionID, EncodeURL(recipients), EncodeURL(subject), EncodeURL(body)})
        .run([](const ServiceReply&) { return KespNoError; }, failureCode);
}

// For a user who cannot log on, so the request has neither a session ID nor the gate.
quint64 TransferApiUtil::GetLogonInfo(const QString& userName, const QString& email) {
    // One of the two is enough to name the account. Both fields are sent in any case, the unused
    // one without a value.
    if (userName.isEmpty() && email.isEmpty()) return KespParameterError;
    // No failure handler is given, so a reply without a status is explicitly declared to read as
    // KespUnexpectedReply.
    return ServiceCall(QStringLiteral("/api/secure/ForgotPassword.aspx?username=%@&email=%@"),
                       {EncodeURL(userName), EncodeURL(email)})
        .withoutGate()
        .readsMissingStatusAs(KespUnexpectedReply)
        .logsUnexpected(QStringLiteral("GetLogonInfo"))
        .run([](const ServiceReply&) { return KespNoError; });
}
