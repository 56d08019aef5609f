// The client's share list on its own: lookups, changes and their notices,
// and the list as other threads see it while it is refreshed.
#include "SharingFixture.h"

#include <ShareTaskController.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

std::shared_ptr<ShareDetailInfo> share(quint64 id, const QString& name, const QString& folderPath, quint64 folderID = 0,
                                       bool isShare = true) {
    auto s = std::make_shared<ShareDetailInfo>();
    s->setShareID(id);
    s->setName(name);
    s->setFolderPath(folderPath);
    s->setFolderID(folderID);
    s->setIsShare(isShare);
    return s;
}

QStringList namesOf(const ShareDetailInfoArray& shares) {
    QStringList out;
    for (const auto& s : shares) out << s->name();
    return out;
}

// Command id, name and list of each notice.
QStringList summary(const QList<QVariantMap>& notices) {
    QStringList out;
    for (const QVariantMap& n : notices) {
        QString line = QString::number(n.value(commandIDKey).toULongLong());
        if (n.contains(shareNameKey)) line += QLatin1Char(' ') + n.value(shareNameKey).toString();
        if (n.contains(shareIDKey)) line += QStringLiteral(" #") + QString::number(n.value(shareIDKey).toULongLong());
        if (n.contains(isShareKey))
            line += n.value(isShareKey).toBool() ? QStringLiteral(" share") : QStringLiteral(" publish");
        out << line;
    }
    return out;
}

class ShareTaskControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        list.setNotifyDelegate(notices);
        list.initShareListForiOS({share(1, "Photos", "/Media/Photos", 11), share(2, "photos 2", "/Media/Photos/", 12),
                                  share(3, "Inner", "/Media/Photos/2020", 13), share(4, "Docs", "/docs", 14),
                                  share(5, "Web", "/Media/Photos", 11, false), share(6, "Files", "")});
    }

    ShareTaskController list;
    std::shared_ptr<vlmtest::RecordingDelegate> notices = std::make_shared<vlmtest::RecordingDelegate>();
};

TEST_F(ShareTaskControllerTest, LookupsByNameIdPathAndFolder) {
    EXPECT_EQ(namesOf(list.shareTasks()), QStringList({"Photos", "photos 2", "Inner", "Docs", "Files"}));
    EXPECT_EQ(namesOf(list.publishTasks()), QStringList({"Web"}));

    // The record itself, found without regard to case, in the list asked for.
    const std::shared_ptr<ShareDetailInfo> photos = list.FindShareByName("PHOTOS", true);
    ASSERT_TRUE(photos);
    EXPECT_EQ(photos->shareID(), 1u);
    EXPECT_EQ(list.FindShareByID(1, true), photos);
    EXPECT_EQ(list.FindShareByName("", true), nullptr);
    EXPECT_EQ(list.FindShareByName("Web", true), nullptr);
    EXPECT_EQ(list.FindShareByName("web", false)->shareID(), 5u);
    EXPECT_EQ(list.FindShareByID(5, true), nullptr);

    struct Row {
        const char* path;
        QStringList byPath, below, above;
    };
    const Row rows[] = {
        {"/media/photos", {"Photos", "photos 2"}, {"Inner"}, {}},
        {"/Media/Photos/", {"Photos", "photos 2"}, {"Inner"}, {}},
        {"/Media/Photos/2020/Jan", {}, {}, {"Photos", "photos 2", "Inner"}},
        {"/Media", {}, {"Photos", "photos 2", "Inner"}, {}},
        {"/", {}, {"Photos", "photos 2", "Inner", "Docs"}, {}},
        {"", {}, {}, {}},  // an empty path finds nothing, not the share without a path
    };
    for (const Row& row : rows) {
        const QString path = QString::fromUtf8(row.path);
        EXPECT_EQ(namesOf(list.FindSharesByPath(path, true)), row.byPath) << row.path;
        EXPECT_EQ(namesOf(list.FindSharesByParentPath(path, true)), row.below) << row.path;
        EXPECT_EQ(namesOf(list.FindSharesBySubPath(path, true)), row.above) << row.path;
    }
    EXPECT_EQ(namesOf(list.FindSharesByPath("/Media/Photos", false)), QStringList({"Web"}));

    // Folder ids: the flag names the publishes.
    EXPECT_TRUE(list.IsSharedPath(11, true));
    EXPECT_TRUE(list.IsSharedPath(11, false));
    EXPECT_TRUE(list.IsSharedPath(12, false));
    EXPECT_FALSE(list.IsSharedPath(12, true));
    EXPECT_FALSE(list.IsSharedPath(0, false));  // the share without a folder has id 0
    EXPECT_TRUE(notices->take().isEmpty());     // lookups and loading send nothing
}

TEST_F(ShareTaskControllerTest, ChangesAndTheirNotices) {
    // Added to the list the flag picks, whatever the record says.
    const auto added = share(7, "New", "/New", 17, false);
    list.AddShare(added, true, true);
    list.AddShare(nullptr, true, true);
    EXPECT_EQ(list.FindShareByID(7, true), added);
    QList<QVariantMap> sent = notices->take();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(summary(sent), QStringList({"1014 share"}));
    EXPECT_EQ(sent[0].value(shareDetailInfoKey).value<std::shared_ptr<ShareDetailInfo>>(), added);

    // An edit copies every field but the file ids into the listed record; its
    // notice goes out even for an id that is not listed.
    const std::shared_ptr<ShareDetailInfo> stored = list.FindShareByID(4, true);
    stored->setFileIDs("40,41");
    auto edited = share(4, "Docs renamed", "/docs2", 24);
    edited->setPassword("pw");
    edited->setPermission(6.5f);
    edited->setFileIDs("99");
    list.EditShare(4, edited, true, true);
    list.EditShare(404, edited, true, true);
    EXPECT_EQ(stored->name(), QStringLiteral("Docs renamed"));
    EXPECT_EQ(stored->folderPath(), QStringLiteral("/docs2"));
    EXPECT_EQ(stored->password(), QStringLiteral("pw"));
    EXPECT_EQ(stored->permission(), 6.5f);
    EXPECT_EQ(stored->fileIDs(), QStringLiteral("40,41"));
    sent = notices->take();
    EXPECT_EQ(summary(sent), QStringList({"1019 #4 share", "1019 #404 share"}));
    EXPECT_EQ(sent[0].value(shareDetailInfoKey).value<std::shared_ptr<ShareDetailInfo>>(), edited);

    // By id: a notice only for what went; by name: a notice whatever matched.
    list.DeleteShareByID(404, true, true);
    list.DeleteShareByID(5, false, true);
    list.DeleteShareByName("nothing", true, true);
    list.DeleteShareByName("", true, true);
    list.DeleteShareByName("NEW", true, false);
    EXPECT_EQ(summary(notices->take()), QStringList({"1015 Web publish", "1015 nothing share"}));
    EXPECT_TRUE(list.publishTasks().isEmpty());
    EXPECT_EQ(list.FindShareByID(7, true), nullptr);

    // A deleted folder takes every share on it and below it, each with its notice.
    list.DeleteShareByPath("/MEDIA/photos", true, true);
    list.DeleteShareByPath("", true, true);
    EXPECT_EQ(summary(notices->take()), QStringList({"1015 Photos share", "1015 photos 2 share", "1015 Inner share"}));
    EXPECT_EQ(namesOf(list.shareTasks()), QStringList({"Docs renamed", "Files"}));

    list.RemoveAll();
    EXPECT_TRUE(list.shareTasks().isEmpty());
    EXPECT_TRUE(notices->take().isEmpty());

    // Without a delegate nothing is sent, and the builders say so.
    list.setNotifyDelegate(nullptr);
    EXPECT_TRUE(list.SendDeleteShareNotify("x", true));
    list.setNotifyDelegate(notices);
    EXPECT_TRUE(list.SendRefreshShareNotify({added}));
    sent = notices->take();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value(commandIDKey).toULongLong(), 1016u);
    EXPECT_EQ(sent[0].value(shareArraykey).value<ShareDetailInfoArray>(), ShareDetailInfoArray({added}));
}

// Other threads never see the list half refreshed: the emptying and the
// refilling are one step, and the lists they get are copies.
TEST_F(ShareTaskControllerTest, ReadersNeverSeeARefreshHalfDone) {
    ShareDetailInfoArray first, second;
    for (int i = 0; i < 50; ++i) {
        first << share(100 + i, QStringLiteral("a%1").arg(i), QStringLiteral("/a/%1").arg(i));
        second << share(200 + i, QStringLiteral("b%1").arg(i), QStringLiteral("/b/%1").arg(i));
    }
    list.initShareListForiOS(first);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const ShareDetailInfoArray seen = list.shareTasks();
                if (seen.size() != 50) ++torn;
                for (const auto& s : seen)
                    if (s->name().at(0) != seen.first()->name().at(0)) ++torn;
                ++reads;
            }
        });
    }
    for (int round = 0; round < 2000 || reads.load() < 2000; ++round)
        list.initShareListForiOS(round % 2 ? first : second);
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
