// The folder watcher's two phases (filter, classify) against a scripted file
// system, without the kernel.
#include <InotifySource.h>
#include <SCEventsClass.h>

#include <gtest/gtest.h>
#include <QMap>

#include <optional>
#include <ostream>

namespace {

using K = SCMonitorEventClass;
constexpr quint32 C = vlm::InotifySource::kCreated;
constexpr quint32 R = vlm::InotifySource::kRemoved;
constexpr quint32 N = vlm::InotifySource::kRenamed;
constexpr quint32 M = vlm::InotifySource::kModified;

// A scripted file system: each present item is a file or a folder with an age.
class FakeFs : public SCFileSystemOracle {
public:
    struct Item {
        bool folder = false;
        double age = 1000.0;
    };
    FakeFs& file(const QString& p, double age = 1000.0) {
        m_items[p] = {false, age};
        return *this;
    }
    FakeFs& newFile(const QString& p) { return file(p, 5.0); }
    FakeFs& folder(const QString& p, double age = 1000.0) {
        m_items[p] = {true, age};
        return *this;
    }

    bool isExistPath(const QString& p) const override { return m_items.contains(p); }
    bool isFolderPath(const QString& p) const override { return m_items.contains(p) && m_items[p].folder; }
    std::optional<double> creationAgeSeconds(const QString& p) const override {
        if (!m_items.contains(p)) return std::nullopt;
        return m_items[p].age;
    }

private:
    QMap<QString, Item> m_items;
};

struct Ev {
    quint64 id;
    const char* path;
    quint32 flags;
};

std::vector<SCEventClass> events(std::initializer_list<Ev> list) {
    std::vector<SCEventClass> out;
    for (const Ev& e : list) out.emplace_back(e.id, QString::fromUtf8(e.path), e.flags, QDateTime::currentDateTime());
    return out;
}

std::vector<K> classify(const std::vector<SCEventClass>& list, const FakeFs& fs) {
    std::vector<K> out;
    std::atomic<bool> stop{false};
    SCEventsClass::classifyEvents(list, fs, stop, [&](const K& r) { out.push_back(r); });
    return out;
}

K rec(const char* path, int kind) { return K(QString::fromUtf8(path), kind); }
K rec(const char* from, const char* to, int kind) { return K(QString::fromUtf8(from), QString::fromUtf8(to), kind); }

}  // namespace

void PrintTo(const SCMonitorEventClass& r, std::ostream* os) {
    *os << "{" << r.monitorEvents << " " << r.originalPath.toStdString();
    if (r.sourcePath != r.originalPath) *os << " -> " << r.sourcePath.toStdString();
    *os << "}";
}

struct ClassifyCase {
    const char* name;
    FakeFs fs;
    std::vector<SCEventClass> events;
    std::vector<K> expected;
};

TEST(WatcherClassify, RulesTable) {
    const std::vector<ClassifyCase> cases = {
        // A single kept event.
        {"single: gone is delete", FakeFs(), events({{2, "/w/a", R}}), {rec("/w/a", 2)}},
        {"single: existing old folder is add", FakeFs().folder("/w/d"), events({{2, "/w/d", M}}), {rec("/w/d", 1)}},
        {"single: new file is add", FakeFs().newFile("/w/a"), events({{2, "/w/a", C | M}}), {rec("/w/a", 1)}},
        {"single: old file is modify", FakeFs().file("/w/a"), events({{2, "/w/a", M}}), {rec("/w/a", 4)}},
        {"single: age 180 s is no longer new",
         FakeFs().file("/w/a", 180.0),
         events({{2, "/w/a", C}}),
         {rec("/w/a", 4)}},
        {"single: age 179.9 s is new", FakeFs().file("/w/a", 179.9), events({{2, "/w/a", C}}), {rec("/w/a", 1)}},
        {"single: age 0 is not new", FakeFs().file("/w/a", 0.0), events({{2, "/w/a", C}}), {rec("/w/a", 4)}},

        // Rule 1: a just created first path is added, the second keeps its turn.
        {"rule 1",
         FakeFs().newFile("/w/a").file("/w/b"),
         events({{2, "/w/a", C}, {3, "/w/b", N}}),
         {rec("/w/a", 1), rec("/w/b", 4)}},
        // Rule 2: the halves of a rename.
        {"rule 2 rename", FakeFs().file("/w/b"), events({{2, "/w/a", N}, {3, "/w/b", N}}), {rec("/w/a", "/w/b", 3)}},
        {"rule 2 folders compared without case",
         FakeFs().file("/w/X/b"),
         events({{2, "/w/x/a", N}, {3, "/w/X/b", N}}),
         {rec("/w/x/a", "/w/X/b", 3)}},
        {"rule 2 then the next pair",
         FakeFs().file("/w/b"),
         events({{2, "/w/a", N}, {3, "/w/b", N}, {5, "/w/c", R}}),
         {rec("/w/a", "/w/b", 3), rec("/w/c", 2)}},
        // Rule 3: modify A and delete B in one folder gives both changes.
        {"rule 3 keeps the unrelated deletion",
         FakeFs().file("/w/a"),
         events({{2, "/w/a", M}, {4, "/w/b", R}}),
         {rec("/w/a", 4), rec("/w/b", 2)}},
        // Rule 4: delete B then modify A in one folder gives both changes.
        {"rule 4 keeps the unrelated deletion",
         FakeFs().file("/w/a"),
         events({{2, "/w/b", R}, {4, "/w/a", M}}),
         {rec("/w/b", 2), rec("/w/a", 4)}},
        {"rule 4 second keeps its own kind",
         FakeFs().newFile("/w/a"),
         events({{2, "/w/b", R}, {4, "/w/a", C}}),
         {rec("/w/b", 2), rec("/w/a", 1)}},
        // Rule 5: two deletions with ids apart give one record each.
        {"rule 5 two deletions",
         FakeFs(),
         events({{2, "/w/a", R}, {4, "/w/x/b", R}}),
         {rec("/w/a", 2), rec("/w/x/b", 2)}},
        // Rule 6: created flag, ids apart, other folder.
        {"rule 6 created flag on a gone item",
         FakeFs().file("/w/x/b"),
         events({{2, "/w/tmp", C | M}, {4, "/w/x/b", M}}),
         {rec("/w/tmp", 1), rec("/w/x/b", 4)}},
        {"rule 6 created flag on an old item",
         FakeFs().file("/w/a").file("/w/x/b"),
         events({{2, "/w/a", C}, {4, "/w/x/b", M}}),
         {rec("/w/a", 1), rec("/w/x/b", 4)}},
        // Rule 7: the halves of a move to another folder.
        {"rule 7 move",
         FakeFs().file("/w/sub/a"),
         events({{2, "/w/a", N}, {3, "/w/sub/a", N}}),
         {rec("/w/a", "/w/sub/a", 5)}},
        // Rule 8 ("none of these"): the first event is still classified alone.
        {"rule 8 two deletions with consecutive ids",
         FakeFs(),
         events({{2, "/w/a", N}, {3, "/w/b", N}}),
         {rec("/w/a", 2), rec("/w/b", 2)}},
        {"rule 8 two modifications",
         FakeFs().file("/w/a").file("/w/x/b"),
         events({{2, "/w/a", M}, {4, "/w/x/b", M}}),
         {rec("/w/a", 4), rec("/w/x/b", 4)}},
        {"rule 8 both exist in one folder",
         FakeFs().file("/w/a").file("/w/b"),
         events({{2, "/w/a", M}, {4, "/w/b", M}}),
         {rec("/w/a", 4), rec("/w/b", 4)}},
        {"rule 8 consecutive, first still there",
         FakeFs().file("/w/a").file("/w/b"),
         events({{2, "/w/a", N}, {3, "/w/b", N}}),
         {rec("/w/a", 4), rec("/w/b", 4)}},

        // The last event, which formed no pair: an existing folder is a modify.
        {"last: old folder is modify",
         FakeFs().folder("/w/d"),
         events({{2, "/w/x/gone", R}, {4, "/w/d", M}}),
         {rec("/w/x/gone", 2), rec("/w/d", 4)}},
        {"last: new file is add",
         FakeFs().newFile("/w/x/n"),
         events({{2, "/w/a", N}, {3, "/w/b", N}, {5, "/w/x/n", C}}),
         {rec("/w/a", 2), rec("/w/b", 2), rec("/w/x/n", 1)}},
        // Moved in from outside the tree (created and renamed), however old:
        // added wherever it stands in a batch of several.
        {"moved in, old, then a change elsewhere",
         FakeFs().folder("/w/in").file("/w/x/b"),
         events({{2, "/w/in", C | N}, {4, "/w/x/b", M}}),
         {rec("/w/in", 1), rec("/w/x/b", 4)}},
        {"moved in, old, then a deletion in its folder",
         FakeFs().folder("/w/in"),
         events({{2, "/w/in", C | N}, {4, "/w/b", R}}),
         {rec("/w/in", 1), rec("/w/b", 2)}},
        {"moved in, old, last of the batch",
         FakeFs().file("/w/in"),
         events({{2, "/w/x/gone", R}, {4, "/w/in", C | N}}),
         {rec("/w/x/gone", 2), rec("/w/in", 1)}},
        {"moved in, old file alone follows its age",
         FakeFs().file("/w/in"),
         events({{2, "/w/in", C | N}}),
         {rec("/w/in", 4)}},
        // An atomic save: a temporary written, then renamed over the original.
        {"atomic save",
         FakeFs().file("/w/doc"),
         events({{2, "/w/doc.tmp", C | M}, {4, "/w/doc.tmp", N}, {5, "/w/doc", N}}),
         {rec("/w/doc.tmp", 2), rec("/w/doc.tmp", "/w/doc", 3)}},
    };
    for (const ClassifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classify(c.events, c.fs), c.expected);
    }
}

TEST(WatcherClassify, StopTakesEffectAtTheNextEvent) {
    FakeFs fs;
    std::atomic<bool> stop{false};
    std::vector<K> out;
    const auto list = events({{2, "/w/a", R}, {4, "/w/b", R}, {6, "/w/c", R}, {8, "/w/d", R}});
    SCEventsClass::classifyEvents(list, fs, stop, [&](const K& r) {
        out.push_back(r);
        stop = true;  // the owner stops while the batch is being handed out
    });
    EXPECT_EQ(out, std::vector<K>{rec("/w/a", 2)});

    out.clear();
    SCEventsClass::classifyEvents(list, fs, stop, [&](const K& r) { out.push_back(r); });
    EXPECT_TRUE(out.empty());
    std::vector<vlm::RawFsEvent> raw{{2, R, "/w/a"}};
    EXPECT_TRUE(SCEventsClass::filterEvents(raw, {"/w", {}, true, false}, stop).empty());
}

struct FilterCase {
    const char* path;
    quint32 flags;
    bool oneLayer;
    const char* keptAs;  // nullptr: dropped
};

TEST(WatcherFilter, ExclusionHiddenDepthAndFlags) {
    const std::vector<FilterCase> cases = {
        {"/w/a", C, false, "/w/a"},
        {"/w/a/", M, false, "/w/a"},  // one trailing "/" removed
        {"/w/Downloads", C, false, nullptr},
        {"/w/Downloads/x/y", M, false, nullptr},
        {"/w/Downloads2", C, false, "/w/Downloads2"},  // a sibling whose name begins so
        {"/w/Downloads.zip", C, false, "/w/Downloads.zip"},
        {"/w/Downloads 2/a", C, false, "/w/Downloads 2/a"},
        {"/w/Download", C, false, "/w/Download"},
        {"/w/x/Downloads/y", C, false, "/w/x/Downloads/y"},  // only the watched folder's own
        {"/w/.DS_Store", M, false, nullptr},
        {"/w/.git/config", M, false, nullptr},
        {"/w/sub/.hidden", C, false, nullptr},
        {"/w/sub/a.b", C, false, "/w/sub/a.b"},
        {"/w/a", 0x10000, false, nullptr},  // not one of the four flags
        {"/w/a", 0, false, nullptr},
        {"/w/a", R | 0x10000, false, "/w/a"},
        {"/w/a", C, true, "/w/a"},
        {"/w/sub/a", C, true, nullptr},  // two levels below in one-layer mode
        {"/w/sub/a", C, false, "/w/sub/a"},
    };
    std::atomic<bool> stop{false};
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.path);
        SCEventsClass::FilterOptions options{"/w", {"/w/Downloads"}, true, c.oneLayer};
        const std::vector<vlm::RawFsEvent> raw{{7, c.flags, QString::fromUtf8(c.path)}};
        const auto kept = SCEventsClass::filterEvents(raw, options, stop);
        if (!c.keptAs) {
            EXPECT_TRUE(kept.empty());
            continue;
        }
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].eventPath, QString::fromUtf8(c.keptAs));
        EXPECT_EQ(kept[0].eventId, 7u);
        EXPECT_EQ(kept[0].eventFlags, c.flags);
    }
}

TEST(WatcherFilter, ExclusionOfSubfoldersCanBeTurnedOff) {
    std::atomic<bool> stop{false};
    SCEventsClass::FilterOptions options{"/w", {"/w/Downloads"}, false, false};
    const std::vector<vlm::RawFsEvent> raw{{2, C, "/w/Downloads"}, {4, C, "/w/Downloads/x"}};
    const auto kept = SCEventsClass::filterEvents(raw, options, stop);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].eventPath, "/w/Downloads/x");
}

TEST(WatcherFilter, HiddenIsJudgedBelowTheWatchedFolder) {
    // A watched folder inside a hidden one (such as ~/.local/share) still
    // reports its own items; hidden items below it are still left out.
    const QString root = "/home/u/.local/share/velmora/cache";
    EXPECT_FALSE(SCEventsClass::isHideFile(root + "/doc.txt", root));
    EXPECT_FALSE(SCEventsClass::isHideFile(root + "/sub/doc.txt", root));
    EXPECT_TRUE(SCEventsClass::isHideFile(root + "/.doc.txt", root));
    EXPECT_TRUE(SCEventsClass::isHideFile(root + "/.sub/doc.txt", root));
    EXPECT_TRUE(SCEventsClass::isHideFile(root + "/.sub/doc.txt", root + "/"));
    // A path outside the folder is judged whole.
    EXPECT_TRUE(SCEventsClass::isHideFile("/home/u/.other/doc.txt", root));
    EXPECT_FALSE(SCEventsClass::isHideFile("/w/a", "/"));
    EXPECT_TRUE(SCEventsClass::isHideFile("/w/.a", "/"));

    std::atomic<bool> stop{false};
    const std::vector<vlm::RawFsEvent> raw{{2, C, root + "/doc.txt"}, {4, C, root + "/.swp"}};
    const auto kept = SCEventsClass::filterEvents(raw, {root, {root + "/Downloads"}, true, true}, stop);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].eventPath, root + "/doc.txt");
}

TEST(WatcherFilter, OneLayerDepthFromTheRoot) {
    std::atomic<bool> stop{false};
    const std::vector<vlm::RawFsEvent> raw{{2, C, "/a"}, {4, C, "/a/b"}};
    const auto kept = SCEventsClass::filterEvents(raw, {"/", {"/Downloads"}, true, true}, stop);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].eventPath, "/a");
}
