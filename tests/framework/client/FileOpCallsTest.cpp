// File operations against the service emulator: the owner's account type of
// a server path and the paid-plan test of account types.
#include <ClientTest.h>

#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

namespace {

const QString kOwnerTypePage = QStringLiteral("/api/file/GetOwnerUserType.aspx");

class FileOpCallsTest : public vlmtest::EmulatorClientTest {};

TEST_F(FileOpCallsTest, OwnerTypeOfOwnAndSharedPaths) {
    const vlmtest::EmulatorUser sam = m_emu.subUser();  // a free type, in grace's group share
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    QString type;
    EXPECT_EQ(TransferApiUtil::GetOwnerUserType(QStringLiteral("/Docs"), &type), KespParameterError);  // no user type
    ASSERT_EQ(TransferApiUtil::Logon(sam.name, sam.password), KespNoError);
    session();
    EXPECT_EQ(TransferApiUtil::GetOwnerUserType(QStringLiteral(""), &type), KespParameterError);
    EXPECT_EQ(TransferApiUtil::GetOwnerUserType(QStringLiteral("/Docs"), nullptr), KespParameterError);

    // Own storage: the session's type, without a request.
    ASSERT_EQ(TransferApiUtil::GetOwnerUserType(QStringLiteral("/Docs/a.txt"), &type), KespNoError);
    EXPECT_EQ(type, sam.type);
    EXPECT_TRUE(m_emu.requests(kOwnerTypePage).isEmpty());

    // A share: the owner's type as the service names it.
    type.clear();
    ASSERT_EQ(TransferApiUtil::GetOwnerUserType(QStringLiteral("//grace/Team"), &type), KespNoError);
    EXPECT_EQ(type, m_emu.user(QStringLiteral("groupadmin")).type);
    EXPECT_EQ(m_emu.requests(kOwnerTypePage).last().param(QStringLiteral("path")), QStringLiteral("\\\\grace\\Team"));
    EXPECT_NE(TransferApiUtil::GetOwnerUserType(QStringLiteral("//nobody/Nothing/x"), &type), KespNoError);

    // Paid plans by letter, without regard to case; null asks the session's.
    for (const char* paid : {"P", "I", "L", "V", "p", "v"}) EXPECT_TRUE(TransferApiUtil::IsPaidUser(paid)) << paid;
    for (const char* other : {"F", "G", "J", "H", "", "PP"}) EXPECT_FALSE(TransferApiUtil::IsPaidUser(other)) << other;
    EXPECT_FALSE(TransferApiUtil::IsPaidUser(QString()));
    api.setUserType(QStringLiteral("l"));
    EXPECT_TRUE(TransferApiUtil::IsPaidUser(QString()));
}

}  // namespace
