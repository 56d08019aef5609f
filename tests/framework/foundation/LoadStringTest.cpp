// The shared string table: a text kept from its texts is made again once
// the table changes, and stays the table's text on every thread.
#include <LoadString.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

class LoadStringTest : public ::testing::Test {
protected:
    void SetUp() override { LoadString::shareLoadString().reset(); }
    void TearDown() override { LoadString::shareLoadString().reset(); }

    static void load(const QString& value) {
        LoadString& table = LoadString::shareLoadString();
        table.AddStrings({{QStringLiteral("keptKey"), value}});
        table.setBLoaded(true);
    }
    // One call site: the same kept text at every call.
    static QString kept(int* made = nullptr) {
        return LoadString::KeptText([made] {
            if (made) ++*made;
            return LoadString::GetValueByKey(QStringLiteral("keptKey"), QStringLiteral("\\Fallback"))
                .replace(QLatin1Char('\\'), QLatin1Char('/'));
        });
    }
};

TEST_F(LoadStringTest, AKeptTextFollowsEveryChangeOfTheTable) {
    load(QStringLiteral("\\One"));
    int made = 0;
    EXPECT_EQ(kept(&made), QStringLiteral("/One"));
    EXPECT_EQ(kept(&made), QStringLiteral("/One"));
    EXPECT_EQ(made, 1) << "made again with the table unchanged";

    load(QStringLiteral("\\Two"));
    EXPECT_EQ(kept(&made), QStringLiteral("/Two"));
    EXPECT_EQ(made, 2);

    // Emptied: the default, not the last table's text.
    LoadString::shareLoadString().reset();
    LoadString::shareLoadString().setBLoaded(true);
    EXPECT_EQ(kept(&made), QStringLiteral("/Fallback"));
    EXPECT_EQ(made, 3);

    // Another thread keeps its own, made from the table of its time.
    load(QStringLiteral("\\Three"));
    QString there;
    std::thread([&] { there = kept(); }).join();
    EXPECT_EQ(there, QStringLiteral("/Three"));
    EXPECT_EQ(kept(), QStringLiteral("/Three"));
}

}  // namespace
