// The share calls against the emulator with two users (seeds/sharing.json):
// shares and publishes made, edited, listed, mailed and deleted, the share
// list kept in step with its notices, and what the other user sees.
#include "SharingFixture.h"

#include <LoadString.h>
#include <ManageDebugLog.h>
#include <PathInfo.h>
#include <ShareTaskController.h>

#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>

namespace {

const QString kEditPage = QStringLiteral("/api/Share/EditShare.aspx");

ShareTaskController& shares() { return TransferApiUtil::shareTaskController(); }
PathTreeController& tree() { return TransferApiUtil::sharePathTreeController(); }

// Command id, name or id, and list of each notice.
QStringList summary(const QList<QVariantMap>& notices) {
    QStringList out;
    for (const QVariantMap& n : notices) {
        QString line = QString::number(n.value(commandIDKey).toULongLong());
        if (n.contains(shareNameKey)) line += QLatin1Char(' ') + n.value(shareNameKey).toString();
        if (n.contains(shareDetailInfoKey))
            line += QLatin1Char(' ') + n.value(shareDetailInfoKey).value<std::shared_ptr<ShareDetailInfo>>()->name();
        line += n.value(isShareKey).toBool() ? QStringLiteral(" share") : QStringLiteral(" publish");
        out << line;
    }
    return out;
}

QStringList namesOf(const ShareDetailInfoArray& list) {
    QStringList out;
    for (const auto& s : list) out << s->name();
    return out;
}

class ShareCallsTest : public vlmtest::SharingTest {
protected:
    void SetUp() override {
        SharingTest::SetUp();
        shares().setNotifyDelegate(m_notices);
    }

    // The form of the last request to the page, raw.
    QByteArray lastBody(const QString& page) const {
        const QList<vlmtest::EmulatorRequest> sent = m_emu.requests(page);
        return sent.isEmpty() ? QByteArray() : sent.last().body;
    }
    QString lastParam(const QString& page, const char* name) const {
        const QList<vlmtest::EmulatorRequest> sent = m_emu.requests(page);
        return sent.isEmpty() ? QString() : sent.last().param(QString::fromLatin1(name));
    }

    std::shared_ptr<vlmtest::RecordingDelegate> m_notices = std::make_shared<vlmtest::RecordingDelegate>();
};

TEST_F(ShareCallsTest, SharesAndPublishesMadeEditedListedAndDeletedWithTheirNotices) {
    logOnAs("normal");
    ASSERT_EQ(shares().RefreshShareTasks(), KespNoError);
    EXPECT_TRUE(shares().shareTasks().isEmpty());  // bob's share to ann is not ann's
    EXPECT_TRUE(shares().publishTasks().isEmpty());

    // A share of a folder by its path, to bob; the name holds a character the
    // service refuses, the password characters of the query.
    ShareDetailInfo share;
    share.setName("Q: plans");
    share.setDescription("For bob & co");
    share.setPassword("p&w=d %x+y");
    share.setUsers("bob");
    share.setFolderPath("/Shared");
    share.setPermission(6.5f);
    share.setIsSearchable(false);
    share.setIsSendChangeNotification(true);
    ASSERT_EQ(TransferApiUtil::EditShare(&share), KespNoError);
    const quint64 id = share.shareID();
    ASSERT_NE(id, 0u);
    EXPECT_EQ(summary(m_notices->take()), QStringList({"1014 Q: plans share"}));
    const std::shared_ptr<ShareDetailInfo> listed = shares().FindShareByID(id, true);
    ASSERT_TRUE(listed);
    EXPECT_EQ(shares().FindSharesByPath("/shared/", true), ShareDetailInfoArray({listed}));
    EXPECT_EQ(lastParam(kEditPage, "sharepassword"), QStringLiteral("p&w=d %x+y"));
    EXPECT_EQ(lastParam(kEditPage, "isShareToAllMembers"), QStringLiteral("N"));
    EXPECT_EQ(lastParam(kEditPage, "searchable"), QStringLiteral("N"));
    EXPECT_EQ(lastParam(kEditPage, "SendChgNotification"), QStringLiteral("true"));
    EXPECT_TRUE(lastParam(kEditPage, "folderID").isNull());

    // A publish of a folder by its id.
    ShareDetailInfo publish;
    publish.setName("Flyers");
    publish.setIsShare(false);
    publish.setPermission(2.0f);
    publish.setFolderID(tree().GetFolderID("/Public", false));
    ASSERT_NE(publish.folderID(), 0u);
    ASSERT_EQ(TransferApiUtil::EditShare(&publish), KespNoError);
    EXPECT_EQ(lastParam(kEditPage, "isShareToAllMembers"), QStringLiteral("Y"));
    EXPECT_EQ(lastParam(kEditPage, "folderID"), QString::number(publish.folderID()));
    EXPECT_EQ(summary(m_notices->take()), QStringList({"1014 Flyers publish"}));
    EXPECT_TRUE(shares().IsSharedPath(publish.folderID(), true));
    EXPECT_FALSE(shares().IsSharedPath(publish.folderID(), false));

    // The list page and the details page name their keys differently; both
    // read the same share.
    ShareDetailInfoArray fetched;
    ASSERT_EQ(TransferApiUtil::GetShareTasks(&fetched), KespNoError);
    ASSERT_EQ(fetched.size(), 2);
    const std::shared_ptr<ShareDetailInfo> fromList = fetched[0]->isShare() ? fetched[0] : fetched[1];
    const std::shared_ptr<ShareDetailInfo> publishFromList = fetched[0]->isShare() ? fetched[1] : fetched[0];
    ShareDetailInfo details;
    ASSERT_EQ(TransferApiUtil::GetShareDetails(id, &details), KespNoError);
    for (const ShareDetailInfo* s :
         {static_cast<const ShareDetailInfo*>(fromList.get()), static_cast<const ShareDetailInfo*>(&details)}) {
        EXPECT_EQ(s->shareID(), id);
        EXPECT_EQ(s->name(), QStringLiteral("Q: plans"));
        EXPECT_EQ(s->description(), QStringLiteral("For bob & co"));
        EXPECT_EQ(s->password(), QStringLiteral("p&w=d %x+y"));
        EXPECT_EQ(s->users(), QStringLiteral("bob"));
        EXPECT_EQ(s->folderPath(), QStringLiteral("/Shared"));
        EXPECT_EQ(s->folderID(), tree().GetFolderID("/Shared", false));
        EXPECT_FLOAT_EQ(s->permission(), 6.5f);
        EXPECT_FALSE(s->isSearchable());
        EXPECT_TRUE(s->isSendChangeNotification());
        EXPECT_TRUE(s->isShare());
        EXPECT_EQ(s->catID(), -1);
        EXPECT_FALSE(s->createTime().isEmpty());
    }
    EXPECT_FALSE(publishFromList->isShare());  // users ALL_MEMBERS
    EXPECT_EQ(publishFromList->users(), QStringLiteral("ALL_MEMBERS"));
    EXPECT_EQ(publishFromList->folderPath(), QStringLiteral("/Public"));
    ShareDetailInfo more;
    ASSERT_EQ(TransferApiUtil::GetShareMoreInfo(id, &more), KespNoError);
    EXPECT_EQ(more.password(), QStringLiteral("p&w=d %x+y"));
    EXPECT_EQ(more.users(), QStringLiteral("bob"));
    EXPECT_TRUE(more.isSendChangeNotification());
    EXPECT_TRUE(more.name().isEmpty());  // nothing else is read

    // An edit changes the listed record itself.
    share.setName("Plans");
    share.setPermission(3.0f);
    ASSERT_EQ(TransferApiUtil::EditShare(&share), KespNoError);
    EXPECT_EQ(share.shareID(), id);
    EXPECT_EQ(summary(m_notices->take()), QStringList({"1019 Plans share"}));
    EXPECT_EQ(listed->name(), QStringLiteral("Plans"));
    EXPECT_EQ(shares().shareTasks().size(), 1);

    // Refusals change nothing and send nothing.
    ShareDetailInfo again;
    again.setName("PLANS");
    again.setUsers("bob");
    again.setFolderPath("/Docs");
    EXPECT_EQ(TransferApiUtil::EditShare(&again), KespDuplicatedName);
    again.setName("Docs");
    again.setUsers("bob,nobody@example.test,zed");
    EXPECT_EQ(TransferApiUtil::EditShare(&again), UserNotExist);
    EXPECT_EQ(again.retUsers(), QStringLiteral("nobody@example.test,zed"));
    EXPECT_EQ(again.shareID(), 0u);
    EXPECT_TRUE(m_notices->take().isEmpty());
    EXPECT_EQ(namesOf(shares().shareTasks()), QStringList({"Plans"}));

    // Mails: the share's recipient; a publish has nobody to mail.
    ASSERT_EQ(TransferApiUtil::SendShareNotification(id), KespNoError);
    ASSERT_FALSE(m_emu.mails().isEmpty());
    EXPECT_EQ(m_emu.mails().last().recipients, QStringLiteral("bob@example.test"));
    EXPECT_EQ(TransferApiUtil::SendShareNotification(publish.shareID()), KespFileNotExist);

    // bob sees the share under ann's name, without its password; ann's list
    // went with ann's session.
    logOnAs("second");
    EXPECT_TRUE(shares().shareTasks().isEmpty());
    EXPECT_TRUE(shares().publishTasks().isEmpty());
    ShareDetailInfo seen;
    ASSERT_EQ(TransferApiUtil::GetShareDetails(id, &seen), KespNoError);
    EXPECT_EQ(seen.folderPath(), QStringLiteral("//ann/Plans"));
    EXPECT_EQ(seen.password(), QStringLiteral(""));
    std::shared_ptr<PathInfo> file;
    ASSERT_EQ(tree().InitSvrPathTree(), KespNoError);
    ASSERT_EQ(tree().FindPath("//ann/Plans/Inner/b.txt", file, false), KespNoError);
    EXPECT_TRUE(file);
    EXPECT_EQ(TransferApiUtil::DeleteShare(id), KespFileError);  // not bob's
    ASSERT_EQ(shares().RefreshShareTasks(), KespNoError);
    EXPECT_EQ(namesOf(shares().shareTasks()), QStringList({"Music"}));

    // ann deletes both: each notice comes from the list that held it.
    logOnAs("normal");
    ASSERT_EQ(shares().RefreshShareTasks(), KespNoError);
    m_notices->take();
    ASSERT_EQ(TransferApiUtil::DeleteShare(id), KespNoError);
    ASSERT_EQ(TransferApiUtil::DeleteShare(publish.shareID()), KespNoError);
    EXPECT_EQ(summary(m_notices->take()), QStringList({"1015 Plans share", "1015 Flyers publish"}));
    EXPECT_TRUE(shares().shareTasks().isEmpty());
    EXPECT_TRUE(shares().publishTasks().isEmpty());
    EXPECT_EQ(TransferApiUtil::DeleteShare(id), KespFileError);
    EXPECT_TRUE(m_notices->take().isEmpty());
    ShareDetailInfoArray none;
    ASSERT_EQ(TransferApiUtil::GetShareTasks(&none), KespNoError);
    EXPECT_TRUE(none.isEmpty());
}

// What the edit request carries: the folder by id, files by their ids, or
// neither; the group switch only for the group's text; numbers written
// without the locale's decimal comma.
TEST_F(ShareCallsTest, EditRequestsCarryWhatIsSharedTheGroupSwitchAndLocaleFreeNumbers) {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const std::string oldNumeric = std::setlocale(LC_NUMERIC, nullptr);
    const bool commaLocale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    struct Restore {
        QLocale locale;
        std::string numeric;
        ~Restore() {
            QLocale::setDefault(locale);
            std::setlocale(LC_NUMERIC, numeric.c_str());
        }
    } restore{saved, oldNumeric};
    if (commaLocale) {
        char text[16];
        std::snprintf(text, sizeof text, "%.2f", 6.5);
        EXPECT_STREQ(text, "6,50");  // what a printf of the number would send
    }

    logOnAs("normal");
    std::shared_ptr<PathInfo> plan, notes;
    ASSERT_EQ(tree().FindPath("/Docs/plan.txt", plan, false), KespNoError);
    ASSERT_EQ(tree().FindPath("/Docs/notes.txt", notes, false), KespNoError);
    ASSERT_TRUE(plan && notes);
    const QString fileIDs = QString::number(plan->iPathID()) + QLatin1Char(',') + QString::number(notes->iPathID());
    const quint64 shared = tree().GetFolderID("/Shared", false);

    ShareDetailInfo byFolder;
    byFolder.setName("By folder");
    byFolder.setUsers("bob");
    byFolder.setFolderID(shared);
    byFolder.setPermission(6.5f);
    byFolder.setPricePerfile(2.25);
    ASSERT_EQ(TransferApiUtil::EditShare(&byFolder), KespNoError);
    EXPECT_EQ(lastParam(kEditPage, "permissionID"), QStringLiteral("6.50"));
    EXPECT_EQ(lastParam(kEditPage, "pricePerFile"), QStringLiteral("2.250000"));
    EXPECT_EQ(lastParam(kEditPage, "folderID"), QString::number(shared));
    EXPECT_TRUE(lastParam(kEditPage, "FileIDs").isNull());

    ShareDetailInfo byFiles;
    byFiles.setName("By files");
    byFiles.setUsers("bob");
    byFiles.setFileIDs(fileIDs);
    ASSERT_EQ(TransferApiUtil::EditShare(&byFiles), KespNoError);
    EXPECT_EQ(lastParam(kEditPage, "FileIDs"), fileIDs);
    EXPECT_TRUE(lastBody(kEditPage).contains("FileIDs=" + fileIDs.toLatin1().replace(",", "%2c")));
    EXPECT_EQ(lastParam(kEditPage, "permissionID"), QStringLiteral("3.00"));
    EXPECT_EQ(lastParam(kEditPage, "pricePerFile"), QStringLiteral("0.000000"));
    EXPECT_TRUE(lastParam(kEditPage, "folderID").isNull());

    // An edit naming neither keeps what the share holds; the left-out
    // folders travel in filters.
    byFolder.setFolderID(0);
    byFolder.setShareFilterPath("/Shared/Inner");
    ASSERT_EQ(TransferApiUtil::EditShare(&byFolder), KespNoError);
    EXPECT_TRUE(lastParam(kEditPage, "folderID").isNull());
    EXPECT_TRUE(lastParam(kEditPage, "FileIDs").isNull());
    EXPECT_EQ(lastParam(kEditPage, "filters"), QStringLiteral("/Shared/Inner"));
    ShareDetailInfo details;
    ASSERT_EQ(TransferApiUtil::GetShareDetails(byFolder.shareID(), &details), KespNoError);
    EXPECT_EQ(details.folderPath(), QStringLiteral("/Shared"));
    EXPECT_EQ(details.shareFilterPath(), QStringLiteral("/Shared/Inner"));

    // The group switch: only when the users are the group's text, which the
    // string tables give (no text, no group).
    struct Row {
        const char* groupText;
        const char* users;
        bool toGroup;
    };
    const Row rows[] = {
        {"", "", false},
        {"All Group Members", "all group MEMBERS", true},
        {"All Group Members", "sam", false},
    };
    logOnAs("groupadmin");
    int n = 0;
    for (const Row& row : rows) {
        m_bundle.setStrings("resource", {{"ShareGroupUser", QString::fromUtf8(row.groupText)}});
        LoadString::shareLoadString().reset();
        ShareDetailInfo team;
        team.setName(QStringLiteral("Team %1").arg(++n));
        team.setUsers(QString::fromUtf8(row.users));
        team.setFolderPath("/Team");
        ASSERT_EQ(TransferApiUtil::EditShare(&team), KespNoError) << row.users;
        EXPECT_EQ(lastParam(kEditPage, "shareToGroup"), row.toGroup ? QStringLiteral("Y") : QString()) << row.users;
    }
    // The group's share reaches the sub-user.
    logOnAs("subuser");
    std::shared_ptr<PathInfo> team;
    ASSERT_EQ(tree().InitSvrPathTree(), KespNoError);
    ASSERT_EQ(tree().FindPath("//grace/Team 2", team, false), KespNoError);
    EXPECT_TRUE(team);
}

// A refusal the call does not expect is written to the debug log with the
// request and the reply, never with the share's password or the session.
TEST_F(ShareCallsTest, UnexpectedRefusalsAreLoggedWithoutTheSharePassword) {
    logOnAs("normal");
    const QString password = QStringLiteral("s3cret&share=pw");
    ShareDetailInfo share;
    share.setName("Logged");
    share.setUsers("bob");
    share.setFolderPath("/Shared");
    share.setPassword(password);
    m_emu.forceStatus(kEditPage, 2);
    EXPECT_EQ(TransferApiUtil::EditShare(&share), KespUnexpectedReply);
    EXPECT_TRUE(m_notices->take().isEmpty());
    EXPECT_TRUE(shares().shareTasks().isEmpty());
    ASSERT_EQ(TransferApiUtil::EditShare(&share), KespNoError);
    m_emu.forceStatus("/api/Share/SendShareNotification.aspx", 9);
    EXPECT_EQ(TransferApiUtil::SendShareNotification(share.shareID()), KespUnexpectedReply);

    const QString log = vlmtest::debugLogText();
    EXPECT_TRUE(log.contains("Unexpected error:EditShare")) << log.toStdString();
    EXPECT_TRUE(log.contains("Unexpected error:SendShareNotification")) << log.toStdString();
    EXPECT_TRUE(log.contains("EditShare.aspx")) << log.toStdString();
    vlmtest::expectNoSecretsInDebugLog({password, QStringLiteral("s3cret")});
}

// After a lost session every call of these families logs on again once and
// repeats itself: one share made, not two.
TEST_F(ShareCallsTest, ALostSessionLogsOnAgainAndRepeatsEachCallOnce) {
    logOnAs("normal");
    const QString ann = m_emu.normalUser().name;
    ShareDetailInfo share;
    share.setName("After");
    share.setUsers("bob");
    share.setFolderPath("/Shared");

    const struct {
        const char* what;
        std::function<quint64()> call;
    } calls[] = {
        {"EditShare", [&] { return TransferApiUtil::EditShare(&share); }},
        {"GetShareTasks",
         [] {
             ShareDetailInfoArray list;
             const quint64 code = TransferApiUtil::GetShareTasks(&list);
             return code == KespNoError && list.size() == 1 ? code : quint64(KespOperationFailed);
         }},
        {"GetShareDetails",
         [&] {
             ShareDetailInfo d;
             const quint64 code = TransferApiUtil::GetShareDetails(share.shareID(), &d);
             return code == KespNoError && d.name() == "After" ? code : quint64(KespOperationFailed);
         }},
        {"SendShareNotification", [&] { return TransferApiUtil::SendShareNotification(share.shareID()); }},
        {"GetGroupMembers",
         [] {
             QList<QVariantMap> members;
             return TransferApiUtil::GetGroupMembers(&members);
         }},
        {"DeleteShare", [&] { return TransferApiUtil::DeleteShare(share.shareID()); }},
    };
    for (const auto& c : calls) {
        const int before = fullLogons() + renewals();
        ASSERT_GE(m_emu.expireSessions(ann, true), 1) << c.what;
        EXPECT_EQ(c.call(), KespNoError) << c.what;
        EXPECT_EQ(fullLogons() + renewals(), before + 1) << c.what;
        session();
    }
    EXPECT_EQ(summary(m_notices->take()), QStringList({"1014 After share", "1015 After share"}));
}

// Log-off empties the share list.
// A server delete of a folder takes every share and publish on it and below
// it out of the list, each with its notice; others stay.
TEST_F(ShareCallsTest, ADeletedFolderTakesEveryShareOnAndBelowIt) {
    logOnAs("normal");
    struct Made {
        const char* name;
        const char* folder;
        bool isShare;
    };
    const Made made[] = {
        {"Outer", "/Shared", true},
        {"Inner", "/Shared/Inner", true},
        {"Inner web", "/Shared/Inner", false},
        {"Docs", "/Docs", true},
    };
    for (const Made& m : made) {
        ShareDetailInfo share;
        share.setName(QString::fromUtf8(m.name));
        share.setUsers(m.isShare ? QStringLiteral("bob") : QStringLiteral("ALL_MEMBERS"));
        share.setIsShare(m.isShare);
        share.setFolderPath(QString::fromUtf8(m.folder));
        ASSERT_EQ(TransferApiUtil::EditShare(&share), KespNoError) << m.name;
    }
    m_notices->take();

    ASSERT_EQ(TransferApiUtil::DeletePaths({QStringLiteral("/Shared")}, nullptr, true, nullptr), KespNoError);
    EXPECT_EQ(summary(m_notices->take()),
              QStringList({"1015 Outer share", "1015 Inner share", "1015 Inner web publish"}));
    EXPECT_EQ(namesOf(shares().shareTasks()), QStringList({"Docs"}));
    EXPECT_TRUE(shares().publishTasks().isEmpty());
    // The service ended them too: a refresh lists the same.
    ASSERT_EQ(shares().RefreshShareTasks(), KespNoError);
    EXPECT_EQ(namesOf(shares().shareTasks()), QStringList({"Docs"}));
    EXPECT_TRUE(shares().publishTasks().isEmpty());
}

TEST_F(ShareCallsTest, LogOffEmptiesTheShareList) {
    logOnAs("second");
    ASSERT_EQ(shares().RefreshShareTasks(), KespNoError);
    ASSERT_EQ(namesOf(shares().shareTasks()), QStringList({"Music"}));
    ASSERT_EQ(TransferApiUtil::Logoff(), KespNoError);
    EXPECT_TRUE(shares().shareTasks().isEmpty());
    EXPECT_TRUE(m_notices->take().isEmpty());
}

}  // namespace
