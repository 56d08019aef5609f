// The search call against the emulator (seeds/sharing.json): a name pattern
// below a folder, paged, bounded by modification times, in a share, and its
// refusals.
#include "SharingFixture.h"

#include <SearchConditionInfo.h>
#include <SearchResultInfo.h>

#include <gtest/gtest.h>

namespace {

// Drives GetSearchResultLis against the emulator and checks both ends: the hits written to the
// caller's array, and the parameters the emulator recorded for this page. Each test logs on first,
// fills a condition through condition(), adds paging or time bounds where it needs them, and
// searches. The recorded requests add up within a test, which lets the last one count the repeat
// after a lost session.
const QString kSearchPage = QStringLiteral("/api/File/Search.aspx");

// Expected times are built in UTC so that they stay the same moments when a test switches the
// local zone. Without h, min and s the result is midnight.
QDateTime utc(int y, int m, int d, int h = 0, int min = 0, int s = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min, s), Qt::UTC);
}

class SearchCallsTest : public vlmtest::SharingTest {
protected:
    SearchConditionInfo condition(const QString& folder, const QString& name) {
        SearchConditionInfo c;
        c.setStrSearchFolderPath(folder);
        c.setStrSearchName(name);
        return c;
    }
};

TEST_F(SearchCallsTest, APatternPagedOverThreePagesInAnyZone) {
    logOnAs("normal");
    // Tokyo is nine hours ahead of UTC. A time mistaken for local somewhere on the way would move
    // the 23:30 of jun.log by nine hours, and the comparison below would fail.
    const vlmtest::TimeZoneScope tokyo("Asia/Tokyo");
    SearchConditionInfo c = condition("/Logs", "*.log");
    c.setIPageSize(3);
    QList<SearchResultInfoArray> pages;
    // Pages count from 0. Seven hits in pages of three give 3, 3 and 1, and the fourth page, past
    // the end, succeeds with no hits.
    for (int page = 0; page < 4; ++page) {
        c.setIPage(page);
        SearchResultInfoArray hits;
        ASSERT_EQ(TransferApiUtil::GetSearchResultLis(&c, &hits), KespNoError) << page;
        pages << hits;
    }
    ASSERT_EQ(pages[0].size(), 3);
    ASSERT_EQ(pages[1].size(), 3);
    ASSERT_EQ(pages[2].size(), 1);
    EXPECT_TRUE(pages[3].isEmpty());
    // The map sorts by name, so the check asks no order of the service; capitals sort first, hence
    // Archive.log before apr.LOG. Equal names would merge, so seven keys also prove that no hit
    // came on two pages.
    QMap<QString, SearchResultInfo> byName;
    for (const SearchResultInfoArray& page : pages)
        for (const SearchResultInfo& hit : page) {
            EXPECT_EQ(hit.iTotal(), 7);
            byName.insert(hit.objName(), hit);
        }
    EXPECT_EQ(byName.keys(),
              QStringList({"Archive.log", "apr.LOG", "feb.log", "jan.log", "jun.log", "mar.log", "may.log"}));
    const SearchResultInfo archive = byName.value("Archive.log");
    EXPECT_TRUE(archive.bFolder());
    EXPECT_EQ(archive.objPath(), QStringLiteral("/Logs"));
    EXPECT_EQ(archive.subFileCount(), 3);
    EXPECT_EQ(archive.subFodlerCount(), 1);
    EXPECT_EQ(archive.objSize(), 150);
    const SearchResultInfo jun = byName.value("jun.log");
    EXPECT_FALSE(jun.bFolder());
    EXPECT_EQ(jun.objPath(), QStringLiteral("/Logs/Archive.log/Old"));
    EXPECT_EQ(jun.objSize(), 60);
    EXPECT_EQ(jun.modifyTime(), utc(2021, 6, 15, 23, 30));
    EXPECT_TRUE(jun.createTime().isValid());
    EXPECT_NE(jun.objID(), 0);
    EXPECT_EQ(jun.shareID(), 0);
    EXPECT_EQ(jun.permissionID(), 7);
    for (const vlmtest::EmulatorRequest& r : m_emu.requests(kSearchPage)) {
        EXPECT_EQ(r.param("pageSize"), QStringLiteral("3"));
        EXPECT_EQ(r.param("afterDate"), QStringLiteral(""));  // no time bound
        EXPECT_EQ(r.param("beforeDate"), QStringLiteral(""));
        EXPECT_EQ(r.param("minSize"), QStringLiteral("0"));
    }
}

// Modification times bound the search, sent as server dates (UTC); a share
// is searched through its path; a hit's permission is truncated.
TEST_F(SearchCallsTest, TimeBoundsSharesAndPermissions) {
    logOnAs("normal");
    const vlmtest::TimeZoneScope tokyo("Asia/Tokyo");
    SearchConditionInfo c = condition("/Logs", "");
    c.setBFilterTime(true);
    c.setModifyTimeStart(utc(2021, 3, 1));
    c.setModifyTimeEnd(utc(2021, 5, 31, 23, 59, 59));
    SearchResultInfoArray hits;
    ASSERT_EQ(TransferApiUtil::GetSearchResultLis(&c, &hits), KespNoError);
    QStringList names;
    for (const SearchResultInfo& h : hits) names << h.objName();
    names.sort();
    EXPECT_EQ(names, QStringList({"Archive.log", "apr.LOG", "mar.log", "may.log", "readme.txt"}));
    const vlmtest::EmulatorRequest sent = m_emu.requests(kSearchPage).last();
    // The bounds go out as month/day/year in UTC, unshifted; Tokyo time would make this one
    // 09:00:00.
    EXPECT_EQ(sent.param("afterDate"), QStringLiteral("03/01/2021 00:00:00"));
    EXPECT_EQ(sent.param("beforeDate"), QStringLiteral("05/31/2021 23:59:59"));

    // SONG has no wildcard and other letters than song.mp3, so a plain name matches as part of a
    // name, ignoring case.
    SearchConditionInfo inShare = condition("//bob", "SONG");
    SearchResultInfoArray shared;
    ASSERT_EQ(TransferApiUtil::GetSearchResultLis(&inShare, &shared), KespNoError);
    ASSERT_EQ(shared.size(), 1);
    EXPECT_EQ(shared[0].objName(), QStringLiteral("song.mp3"));
    EXPECT_EQ(shared[0].objPath(), QStringLiteral("//bob/Music"));
    EXPECT_NE(shared[0].shareID(), 0);
    EXPECT_EQ(shared[0].permissionID(), 6);  // 6.5
    EXPECT_EQ(shared[0].modifyTime(), utc(2021, 7, 4, 12));
}

// A refused search answers its status, not "no hits"; a lost session logs on
// again and the repeated search brings the hits.
TEST_F(SearchCallsTest, RefusalsAnswerTheirStatusAndALostSessionRepeats) {
    logOnAs("normal");
    SearchConditionInfo missing = condition("/No such folder", "*");
    SearchResultInfoArray hits;
    EXPECT_EQ(TransferApiUtil::GetSearchResultLis(&missing, &hits), 2u);  // the service's status
    EXPECT_TRUE(hits.isEmpty());
    EXPECT_EQ(TransferApiUtil::GetSearchResultLis(nullptr, &hits), KespParameterError);
    EXPECT_EQ(TransferApiUtil::GetSearchResultLis(&missing, nullptr), KespParameterError);

    ASSERT_GE(m_emu.expireSessions(m_emu.normalUser().name, true), 1);
    SearchConditionInfo c = condition("/Docs", "plan");
    ASSERT_EQ(TransferApiUtil::GetSearchResultLis(&c, &hits), KespNoError);
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].objName(), QStringLiteral("plan.txt"));
    // One request for the missing folder, one refused for the lost session and its repeat make
    // three. The two calls with a null pointer add none, so they are turned away before a search
    // is sent.
    EXPECT_EQ(m_emu.requests(kSearchPage).size(), 3);
    EXPECT_EQ(fullLogons() + renewals(), 1);
    session();
}

}  // namespace
