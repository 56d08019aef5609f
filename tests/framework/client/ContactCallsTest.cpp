// The contact and group calls against the emulator (seeds/sharing.json): the
// address book's groups and contacts, the members of a group, and the group
// administrator's switch with its bounded re-logons.
#include "SharingFixture.h"

#include <ContactInfo.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

const QString kContactsPage = QStringLiteral("/api/contact/getcontacts.aspx");
const QString kGroupSyncPage = QStringLiteral("/api/group/groupsync.aspx");

class ContactCallsTest : public vlmtest::SharingTest {};

TEST_F(ContactCallsTest, GroupsWithTheirContacts) {
    logOnAs("normal");
    QList<QVariantMap> groups;
    ASSERT_TRUE(TransferApiUtil::GetContactGroup(&groups, false));
    ASSERT_EQ(groups.size(), 3);
    QStringList names;
    for (const QVariantMap& g : groups) names << g.value("GroupName").toString();
    EXPECT_EQ(names, QStringList({"\\Friends", "\\Work", "\\Sales"}));
    EXPECT_EQ(m_emu.requests(kContactsPage).size(), 3);

    const ContactInfoArray friends = groups[0].value("GroupContacts").value<ContactInfoArray>();
    ASSERT_EQ(friends.size(), 2);
    EXPECT_EQ(friends[0]->email(), QStringLiteral("bob@example.test"));
    EXPECT_EQ(friends[0]->firstName(), QStringLiteral("Bob"));
    EXPECT_EQ(friends[0]->city(), QStringLiteral("Bristol"));
    EXPECT_EQ(friends[0]->note(), QStringLiteral("band"));
    EXPECT_EQ(friends[1]->companyName(), QStringLiteral("Cole & Sons"));
    EXPECT_NE(friends[0]->contactID(), friends[1]->contactID());
    EXPECT_FALSE(friends[0]->createTime().isEmpty());
    EXPECT_EQ(groups[1].value("GroupContacts").value<ContactInfoArray>().size(), 1);
    EXPECT_TRUE(groups[2].contains("GroupContacts"));
    EXPECT_TRUE(groups[2].value("GroupContacts").value<ContactInfoArray>().isEmpty());

    // One group's contacts by its id; every contact for no id.
    ContactInfoArray work, all;
    ASSERT_TRUE(TransferApiUtil::GetContactByGroup(&work, groups[1].value("GroupID").toString()));
    ASSERT_EQ(work.size(), 1);
    EXPECT_EQ(work[0]->lastName(), QStringLiteral("Gale"));
    ASSERT_TRUE(TransferApiUtil::GetContactByGroup(&all, QStringLiteral("")));
    EXPECT_EQ(all.size(), 3);
    EXPECT_FALSE(TransferApiUtil::GetContactByGroup(&all, QStringLiteral("999999")));  // not ann's
    EXPECT_FALSE(TransferApiUtil::GetContactByGroup(nullptr, QStringLiteral("")));

    // Groups only: no contacts page is asked.
    m_emu.clearRequests();
    QList<QVariantMap> only;
    ASSERT_TRUE(TransferApiUtil::GetContactGroup(&only, true));
    EXPECT_EQ(only.size(), 3);
    EXPECT_FALSE(only[0].contains("GroupContacts"));
    EXPECT_TRUE(m_emu.requests(kContactsPage).isEmpty());
}

// A contact read that fails ends the call; the groups read before it stay.
// The address book is read without a re-logon.
TEST_F(ContactCallsTest, AFailedContactReadEndsTheCallWithoutARelogon) {
    logOnAs("normal");
    // The groups and two groups' contacts, then the session is gone.
    m_emu.expireSessionAfter(session(), 3, true);
    QList<QVariantMap> groups;
    EXPECT_FALSE(TransferApiUtil::GetContactGroup(&groups, false));
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].value("GroupName").toString(), QStringLiteral("\\Friends"));
    EXPECT_EQ(groups[1].value("GroupName").toString(), QStringLiteral("\\Work"));
    EXPECT_EQ(m_emu.requests(kContactsPage).size(), 3);
    EXPECT_EQ(fullLogons() + renewals(), 0);
    EXPECT_FALSE(TransferApiUtil::GetContactGroup(&groups, true));
    EXPECT_EQ(fullLogons() + renewals(), 0);
}

TEST_F(ContactCallsTest, GroupMembersAndTheWriteSwitch) {
    logOnAs("groupadmin");
    QList<QVariantMap> members;
    ASSERT_EQ(TransferApiUtil::GetGroupMembers(&members), KespNoError);
    ASSERT_EQ(members.size(), 1);
    EXPECT_EQ(members[0].value("UserName").toString(), QStringLiteral("sam"));
    EXPECT_EQ(members[0].value("Email").toString(), QStringLiteral("sam@example.test"));
    EXPECT_EQ(members[0].value("FirstName").toString(), QStringLiteral("Sam"));
    EXPECT_EQ(members[0].value("CustomerID").toString(), QStringLiteral("5004"));
    EXPECT_EQ(TransferApiUtil::GetGroupMembers(nullptr), KespParameterError);

    QString text;
    EXPECT_EQ(TransferApiUtil::EnableGroupWriteToSubuser(true, text), KespNoError);
    EXPECT_EQ(m_emu.requests(kGroupSyncPage).last().param("action"), QStringLiteral("enable"));
    EXPECT_EQ(TransferApiUtil::EnableGroupWriteToSubuser(false, text), KespNoError);
    EXPECT_EQ(m_emu.requests(kGroupSyncPage).last().param("action"), QStringLiteral("disable"));
    EXPECT_TRUE(text.isEmpty());

    // A refusal is reported with the service's text; other statuses by number.
    logOnAs("subuser");
    ASSERT_EQ(TransferApiUtil::GetGroupMembers(&members), KespNoError);
    EXPECT_EQ(members.size(), 2);  // appended: grace now
    EXPECT_EQ(TransferApiUtil::EnableGroupWriteToSubuser(true, text), KespUnexpectedReply);
    EXPECT_TRUE(text.contains("administrator")) << text.toStdString();
    m_emu.forceStatus(kGroupSyncPage, 22);
    EXPECT_EQ(TransferApiUtil::EnableGroupWriteToSubuser(true, text), KespEmailMissing);
}

// A steady lost session: the member list logs on once and gives up; the
// group switch counts its re-logons across calls and, after five that did
// not bring the session back, answers at once without a logon.
TEST_F(ContactCallsTest, SteadyLostSessionsEndAndTheSwitchStopsLoggingOn) {
    logOnAs("groupadmin");
    // A re-logon that brings the session back repeats the call once (and
    // starts the switch's count afresh).
    QString text;
    ASSERT_GE(m_emu.expireSessions(m_emu.user("groupadmin").name, true), 1);
    EXPECT_EQ(TransferApiUtil::EnableGroupWriteToSubuser(true, text), KespNoError);
    EXPECT_EQ(m_emu.requests(kGroupSyncPage).size(), 2);
    EXPECT_EQ(fullLogons() + renewals(), 1);
    session();

    m_emu.clearRequests();
    m_emu.forceStatus("/api/group/GroupMemberList.aspx", 1, -1);
    QList<QVariantMap> members;
    EXPECT_EQ(TransferApiUtil::GetGroupMembers(&members), KespNotLogon);
    EXPECT_EQ(m_emu.requests("/api/group/GroupMemberList.aspx").size(), 2);
    EXPECT_EQ(fullLogons() + renewals(), 1);
    session();

    std::atomic<int> attempts{0};
    TransferApiUtil::SetReLogonHandler([&attempts] {
        ++attempts;
        return quint64(KespMsgPassword);
    });
    m_emu.forceStatus(kGroupSyncPage, 1, -1);
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(TransferApiUtil::EnableGroupWriteToSubuser(true, text), KespNotLogon) << i;
        EXPECT_EQ(attempts.load(), i);
    }
    EXPECT_EQ(TransferApiUtil::EnableGroupWriteToSubuser(true, text), KespNotLogon);
    EXPECT_EQ(attempts.load(), 5);  // no sixth logon
    EXPECT_EQ(TransferApiUtil::EnableGroupWriteToSubuser(true, text), KespNotLogon);
    EXPECT_EQ(attempts.load(), 6);  // the count starts again
    TransferApiUtil::SetReLogonHandler(nullptr);
    m_emu.clearFaults();
}

}  // namespace
