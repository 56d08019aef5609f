// The contact family: the account's address book (contact groups and their
// contacts), the members of the account's group, and the group
// administrator's switch for the sub-users' write access. Its pages are the
// emulator's contact family (service/pages/ContactPages.cpp).
#include "TransferApiUtil.h"

#include "ReplyColumns.h"
#include "ResultCode.h"
#include "ServiceCall.h"
#include "SessionGate.h"

#include <atomic>

namespace {

// Re-logons of the group switch since the session last came back.
std::atomic<int> g_groupSyncReLogons{0};
constexpr int kMaxGroupSyncReLogons = 5;

}  // namespace

bool TransferApiUtil::GetContactGroup(QList<QVariantMap>* outArray, bool isOnlyGroup) {
    if (!outArray) return false;
    // The address book is read without a re-logon; a reply without a status
    // reads as one with status 0.
    QStringList ids, names;
    const quint64 code =
        ServiceCall(QStringLiteral("/api/contact/GetContactGroups.aspx?sesID=%@"), {ServiceCall::sessionID})
            .withoutReLogon()
            .readsMissingStatusAs(KespNoError)
            .run([&](const ServiceReply& reply) {
                ReplyColumns columns(reply.text());
                const qsizetype count = columns.count("RETURN_CONTACTGROUPID");
                for (qsizetype i = 0; i < count; ++i) {
                    ids << columns.text("RETURN_CONTACTGROUPID", i);
                    names << columns.text("RETURN_CONTACTGROUPNAME", i);
                }
                return KespNoError;
            });
    if (code != KespNoError) return false;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        QVariantMap group{{QStringLiteral("GroupID"), ids.at(i)},
                          {QStringLiteral("GroupName"), QStringLiteral("\\") + names.at(i)}};
        if (!isOnlyGroup) {
            ContactInfoArray contacts;
            contacts.reserve(10);
            if (!GetContactByGroup(&contacts, ids.at(i))) return false;
            group.insert(QStringLiteral("GroupContacts"), QVariant::fromValue(contacts));
        }
        outArray->append(group);
    }
    return true;
}

bool TransferApiUtil::GetContactByGroup(ContactInfoArray* outArray, const QString& groupID) {
    if (!outArray) return false;
    const QString id = groupID.isNull() ? QStringLiteral("") : groupID;
    const quint64 code =
        ServiceCall(QStringLiteral("/api/contact/getcontacts.aspx?sesID=%@&contactGroupID=%@&contactID=%@"),
                    {ServiceCall::sessionID, EncodeURL(id), QStringLiteral("")})
            .withoutReLogon()
            .readsMissingStatusAs(KespNoError)
            .run([outArray](const ServiceReply& reply) {
                ReplyColumns c(reply.text());
                const qsizetype count = c.count("RETURN_CONTACTID");
                for (qsizetype i = 0; i < count; ++i) {
                    auto contact = std::make_shared<ContactInfo>();
                    contact->setContactID(c.unsignedNumber("RETURN_CONTACTID", i));
                    contact->setEmail(c.text("RETURN_EMAIL", i));
                    contact->setFirstName(c.text("RETURN_FIRSTNAME", i));
                    contact->setLastName(c.text("RETURN_LASTNAME", i));
                    contact->setAddressLine1(c.text("RETURN_ADDRESSLINE1", i));
                    contact->setAddressLine2(c.text("RETURN_ADDRESSLINE2", i));
                    contact->setCity(c.text("RETURN_CITY", i));
                    contact->setStateID(c.signedNumber("RETURN_STATEID", i));
                    contact->setZip(c.text("RETURN_ZIP", i));
                    contact->setCountryID(c.signedNumber("RETURN_COUNTRYID", i));
                    contact->setHomePhoneNumber(c.text("RETURN_HOMEPHONE", i));
                    contact->setCellPhoneNumber(c.text("RETURN_CELLPHONE", i));
                    contact->setWorkPhoneNumber(c.text("RETURN_WORKPHONE", i));
                    contact->setCompanyName(c.text("RETURN_COMPANYNAME", i));
                    contact->setCreateTime(c.text("RETURN_CREATETIME", i));
                    contact->setNote(c.text("RETURN_NOTE", i));
                    contact->setPhotoID(c.unsignedNumber("RETURN_PHOTOID", i));
                    outArray->append(contact);
                }
                return KespNoError;
            });
    return code == KespNoError;
}

quint64 TransferApiUtil::GetGroupMembers(QList<QVariantMap>* outArray) {
    if (!outArray) return KespParameterError;
    // A lost session logs on again and repeats once (the road's rule); any
    // other refusal is the answer, so a steady error cannot loop.
    return ServiceCall(QStringLiteral("/api/group/GroupMemberList.aspx?sesID=%@"), {ServiceCall::sessionID})
        .readsMissingStatusAs(KespNoError)
        .run([outArray](const ServiceReply& reply) {
            ReplyColumns c(reply.text());
            const qsizetype count = c.count("RETURN_CUSTOMERID");
            for (qsizetype i = 0; i < count; ++i) {
                outArray->append(QVariantMap{{QStringLiteral("CustomerID"), c.text("RETURN_CUSTOMERID", i)},
                                             {QStringLiteral("UserName"), c.text("RETURN_USERNAME", i)},
                                             {QStringLiteral("FirstName"), c.text("RETURN_FIRSTNAME", i)},
                                             {QStringLiteral("LastName"), c.text("RETURN_LASTNAME", i)},
                                             {QStringLiteral("Email"), c.text("RETURN_EMAIL", i)}});
            }
            return KespNoError;
        });
}

quint64 TransferApiUtil::EnableGroupWriteToSubuser(bool enable, QString& outRet) {
    const ServiceCall call =
        ServiceCall(QStringLiteral("/api/group/groupsync.aspx?sesID=%@&action=%@"),
                    {ServiceCall::sessionID, enable ? QStringLiteral("enable") : QStringLiteral("disable")})
            .withoutReLogon()
            .logsUnexpected(QStringLiteral("EnableGroupWriteToSubuser"));
    const auto success = [](const ServiceReply&) { return KespNoError; };
    const auto failure = [&outRet](const ServiceReply& reply) -> quint64 {
        if (reply.status() == QStringLiteral("2")) {
            outRet = reply.value("RETURN_STATUSDESCR");
            if (outRet.isNull()) outRet = QStringLiteral("");
            return KespUnexpectedReply;
        }
        return reply.statusCode();  // 1 as well: a lost session
    };
    // A lost session logs on again and repeats the call once. The re-logons
    // are counted across calls: after five that did not bring the session
    // back, the next lost session is answered at once, without a logon.
    for (int attempt = 0;; ++attempt) {
        const quint64 generation = vlm::session::generation();
        const quint64 code = call.run(success, failure);
        if (code != KespNotLogon || attempt > 0) return code;
        if (g_groupSyncReLogons.load() >= kMaxGroupSyncReLogons) {
            g_groupSyncReLogons.store(0);
            return KespNotLogon;
        }
        ++g_groupSyncReLogons;
        const quint64 logon = vlm::session::reLogonAfterLostSession(generation);
        if (logon == KespCancelled) return KespCancelled;
        if (logon != KespNoError) return KespNotLogon;
        g_groupSyncReLogons.store(0);
    }
}
