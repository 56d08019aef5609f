// File versions against the emulator (listed newest first, rolled back) and
// version replies the service never sends, from a fixed local server.
#include <ClientTest.h>

#include <PathDetailInfo.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

namespace {

const QString kPlan = QStringLiteral("/Projects/plan.txt");  // two kept versions in the seed
// The emulator records requests by page; the test looks up the last one here to see which version
// id was sent.
const QString kRollBackPage = QStringLiteral("/api/file/RollBack.aspx");

// Logs on as the emulator's normal user before each test, so the test bodies can call the service
// straight away. A fatal failure in SetUp keeps googletest from running the body.
class VersionCallsTest : public vlmtest::EmulatorClientTest {
protected:
    void SetUp() override {
        // The base class goes first, since the next line already needs m_emu.
        EmulatorClientTest::SetUp();
        const vlmtest::EmulatorUser ann = m_emu.normalUser();
        ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
        session();
    }
};

class VersionFixedReplyTest : public vlmtest::FixedReplyClientTest {};

// Ten texts per version.
constexpr int kPerVersion = 10;

// The history is one flat list: text k of the version at position v stands at v * 10 + k. Here 0
// is the version number, 1 its id, 2 the size, 3 the name, 4 the path, 5 the time of change and 7
// the user.
TEST_F(VersionCallsTest, VersionsAreListedNewestFirstAndRolledBack) {
    QStringList history;
    ASSERT_EQ(TransferApiUtil::GetFileHistory(kPlan, history), KespNoError);
    ASSERT_EQ(history.size(), 3 * kPerVersion);
    // Version numbers, newest first: the file as it is, then its kept bytes.
    EXPECT_EQ(history[0], QStringLiteral("3"));
    EXPECT_EQ(history[kPerVersion], QStringLiteral("2"));
    EXPECT_EQ(history[2 * kPerVersion], QStringLiteral("1"));
    EXPECT_EQ(history[4], QStringLiteral("\\Projects\\plan.txt"));  // the file's own path
    const QStringList second = history.mid(kPerVersion, kPerVersion);
    EXPECT_EQ(second[3], QStringLiteral("plan.txt"));
    EXPECT_TRUE(second[4].contains(QStringLiteral("plan.txt")));  // the version's own path
    EXPECT_NE(second[4], history[2 * kPerVersion + 4]);
    EXPECT_EQ(second[2], QString::number(QByteArray("the plan, second draft").size()));
    EXPECT_EQ(second[5], QStringLiteral("06/01/2020 17:30:00"));
    EXPECT_EQ(second[7], QStringLiteral("bob"));
    // An array holding something already is appended to.
    QStringList appended{QStringLiteral("kept")};
    ASSERT_EQ(TransferApiUtil::GetFileHistory(kPlan, appended), KespNoError);
    EXPECT_EQ(appended.size(), 1 + 3 * kPerVersion);

    // Back to the first draft: its id as listed; the present bytes become
    // the newest kept version.
    const quint64 first = history[2 * kPerVersion + 1].toULongLong();
    // toULongLong gives 0 for text that is not a number, so this also makes sure that a real id
    // was listed.
    ASSERT_GT(first, 0u);
    ASSERT_EQ(TransferApiUtil::rollbackFileHistory(kPlan, first), KespNoError);
    EXPECT_EQ(m_emu.requests(kRollBackPage).last().param(QStringLiteral("verFileID")), QString::number(first));
    FileDetailInfo detail;
    ASSERT_EQ(TransferApiUtil::GetFileDetailInfo(kPlan, &detail), KespNoError);
    EXPECT_EQ(detail.pathSize(), quint64(QByteArray("the plan, first draft").size()));
    // Emptied first because GetFileHistory appends; otherwise the old 30 texts would still stand
    // in front.
    history.clear();
    ASSERT_EQ(TransferApiUtil::GetFileHistory(kPlan, history), KespNoError);
    // Rolling back adds a version instead of removing the later ones: three become four. Number 4
    // has the size of the first draft, and the bytes that were current before follow it.
    ASSERT_EQ(history.size(), 4 * kPerVersion);
    EXPECT_EQ(history[0], QStringLiteral("4"));
    EXPECT_EQ(history[2], QString::number(QByteArray("the plan, first draft").size()));
    EXPECT_EQ(history[kPerVersion + 2], QString::number(QByteArray("the plan").size()));

    // Refusals: no such file, no such version (an id above the signed range
    // is written whole).
    history.clear();
    EXPECT_EQ(TransferApiUtil::GetFileHistory(QStringLiteral("/Projects/none.txt"), history), KespUnexpectedReply);
    EXPECT_TRUE(history.isEmpty());
    EXPECT_EQ(TransferApiUtil::rollbackFileHistory(kPlan, 18446744073709551615ULL), KespUnexpectedReply);
    // This is the largest 64-bit value; passed through a signed type it would be sent as -1.
    EXPECT_EQ(m_emu.requests(kRollBackPage).last().param(QStringLiteral("verFileID")),
              QStringLiteral("18446744073709551615"));
    EXPECT_EQ(TransferApiUtil::GetFileHistory(QString(), history), KespParameterError);
}

// Builds the first keys fields of one version, at most the ten names below. A value is number *
// 100 + k, so 309 can only be the last field of version 3, and fewer than ten keys make a version
// that is cut short.
QByteArray version(int number, int keys) {
    static const char* const names[] = {
        "RETURN_VERSIONID",  "RETURN_FILEID",     "RETURN_FILESIZE",   "RETURN_FILENAME",     "RETURN_FILEPATH",
        "RETURN_MODIFYTIME", "RETURN_CREATETIME", "RETURN_MODIFYUSER", "RETURN_PERMISSIONID", "RETURN_MD5CODE"};
    QByteArray out;
    for (int k = 0; k < keys; ++k)
        out += "<P>" + QByteArray(names[k]) + "=" + QByteArray::number(number * 100 + k) + "</P>";
    return out;
}

TEST_F(VersionFixedReplyTest, AVersionCutShortEndsTheList) {
    const QByteArray three = version(1, 10) + version(2, 10) + version(3, 10);
    // The first case gives 3 * 10 + 4 = 34 texts. In the third, three fields are followed by a
    // name whose value swallows the path key, so the list ends after the fourth text. Without a
    // status nothing is handed over, though thirty fields are there.
    const struct {
        const char* what;
        QByteArray body;
        quint64 code;
        int texts;
    } cases[] = {
        {"three whole versions and a fourth cut after its name", "<P>RETURN_STATUS=0</P>" + three + version(4, 4),
         KespNoError, 34},
        {"a failure status still hands over what it holds", "<P>RETURN_STATUS=9</P>" + version(1, 10), 9, 10},
        {"a key inside a value is no key",
         "<P>RETURN_STATUS=0</P>" + version(1, 3) + "<P>RETURN_FILENAME=a <P>RETURN_FILEPATH=x</P>", KespNoError, 4},
        {"no status", three, KespNetError, 0},
    };
    for (const auto& c : cases) {
        serve(c.body);
        QStringList history;
        EXPECT_EQ(TransferApiUtil::GetFileHistory(QStringLiteral("/a.txt"), history), c.code) << c.what;
        EXPECT_EQ(history.size(), c.texts) << c.what;
        // Only the first case has 34 texts. Index 29 is the last field of the third version and 33
        // the last one before the cut.
        if (c.texts == 34) {
            EXPECT_EQ(history[0], QStringLiteral("100"));
            EXPECT_EQ(history[29], QStringLiteral("309"));
            EXPECT_EQ(history[33], QStringLiteral("403"));
        }
    }
    // The parser called directly: an empty reply and a status without its closing tag both give
    // false, and what the list held stays.
    QStringList untouched{QStringLiteral("x")};
    EXPECT_FALSE(TransferApiUtil::getHistoryFileArray(QString(), untouched));
    EXPECT_FALSE(TransferApiUtil::getHistoryFileArray(QStringLiteral("<P>RETURN_STATUS=0"), untouched));
    EXPECT_EQ(untouched, QStringList{QStringLiteral("x")});
}

}  // namespace
