// The store of the server path tree on its own: lookups, adds with their
// placeholders, listed levels replacing old ones, renames and removals, and
// the totals every folder carries.
#include <NSString+ServerPath.h>
#include <PathTree.h>
#include <ResultCode.h>

#include <gtest/gtest.h>

#include <QSet>

#include <functional>

namespace {

std::shared_ptr<PathInfo> file(const QString& path, quint64 size) {
    auto r = std::make_shared<PathInfo>();
    r->setPath(path);
    r->setName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    r->setISize(size);
    return r;
}

std::shared_ptr<PathInfo> folder(const QString& path, quint64 size = 0, quint64 files = 0, quint64 folders = 0) {
    auto r = file(path, size);
    r->setBFolder(true);
    r->setIFiles(files);
    r->setIFolders(folders);
    return r;
}

struct Totals {
    quint64 size, files, folders;
    bool operator==(const Totals&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Totals& t) {
    return os << "{" << t.size << ", " << t.files << ", " << t.folders << "}";
}

Totals totalsOf(const PathTree& tree, const QString& path) {
    const PathTreeItem* node = tree.FindItemByPath(path);
    if (!node || !node->getPathInfo()) return {~0ull, ~0ull, ~0ull};
    const PathInfo::Totals t = node->getPathInfo()->totals();
    return {t.size, t.files, t.folders};
}

QSet<QString> pathsOf(const PathInfoArray& records) {
    QSet<QString> out;
    for (const auto& r : records) out.insert(r->path());
    return out;
}

// A tree whose root "/" has a record, as after its first listing.
class PathTreeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_tree.AddPath(folder(QStringLiteral("/")), true)); }
    PathTree m_tree;
};

TEST_F(PathTreeTest, AddsMakeMissingAncestorsAndCountIntoEveryOne) {
    ASSERT_TRUE(m_tree.AddPath(file(QStringLiteral("/a/b/c.txt"), 10), true));
    EXPECT_EQ(totalsOf(m_tree, "/a/b"), (Totals{10, 1, 0}));
    EXPECT_EQ(totalsOf(m_tree, "/a"), (Totals{10, 1, 1}));
    EXPECT_EQ(totalsOf(m_tree, "/"), (Totals{10, 1, 2}));
    // The placeholders hold something, so they still need a listing; only a
    // listing marks a folder listed, so the root keeps its flag too.
    EXPECT_FALSE(m_tree.FindItemByPath("/a")->IsInit());
    EXPECT_FALSE(m_tree.FindItemByPath("/a/b")->IsInit());
    EXPECT_FALSE(m_tree.rootItem()->IsInit());
    EXPECT_TRUE(m_tree.FindItemByPath("/a/b/c.txt")->IsInit());

    // The same name in another case changes nothing: the cached record stays.
    const std::shared_ptr<PathInfo> cached = m_tree.FindItemByPath("/a/b/c.txt")->getPathInfo();
    ASSERT_TRUE(m_tree.AddPath(file(QStringLiteral("/A/B/C.TXT"), 99), true));
    EXPECT_EQ(m_tree.FindItemByPath("/a/b/C.txt")->getPathInfo(), cached);
    EXPECT_EQ(totalsOf(m_tree, "/"), (Totals{10, 1, 2}));

    // A file and a folder of one name live side by side; the folder wins a lookup.
    ASSERT_TRUE(m_tree.AddPath(file(QStringLiteral("/a/Readme"), 5), true));
    ASSERT_TRUE(m_tree.AddPath(folder(QStringLiteral("/a/readme"), 123, 4, 5), true));
    EXPECT_TRUE(m_tree.FindItemByPath("/a/README")->IsFolder());
    EXPECT_EQ(m_tree.FindItemByPath("/a")->GetSubFileItems().size(), 1);
    // A folder added with its parent's totals starts from zero; one that
    // holds something still needs its listing, an empty one does not.
    EXPECT_EQ(totalsOf(m_tree, "/a/readme"), (Totals{0, 0, 0}));
    EXPECT_FALSE(m_tree.FindItemByPath("/a/readme")->IsInit());
    ASSERT_TRUE(m_tree.AddPath(folder(QStringLiteral("/a/New folder")), true));
    EXPECT_TRUE(m_tree.FindItemByPath("/a/new FOLDER")->IsInit());
    EXPECT_EQ(totalsOf(m_tree, "/"), (Totals{15, 2, 4}));

    struct Lookup {
        const char* path;
        const char* found;  // nullptr: not found
    };
    const Lookup lookups[] = {
        {"/a/b/c.txt/", "/a/b/c.txt"},
        {"/a/b//c.txt", nullptr},
        {"a/b/c.txt", nullptr},
        {"", nullptr},
        {"/a/c.txt/b", nullptr},
        {"//", "//"},
        {"/", "/"},
    };
    for (const Lookup& l : lookups) {
        const PathTreeItem* node = m_tree.FindItemByPath(QString::fromUtf8(l.path));
        if (!l.found)
            EXPECT_EQ(node, nullptr) << l.path;
        else
            EXPECT_TRUE(node && node->GetItemPath() == QString::fromUtf8(l.found)) << l.path;
    }
    EXPECT_FALSE(m_tree.AddPath(nullptr, true));
    EXPECT_FALSE(m_tree.AddPath(file(QStringLiteral("x"), 1), true));
}

TEST_F(PathTreeTest, AListingReplacesItsLevelAndCarriesTheDifferenceUp) {
    ASSERT_EQ(m_tree.RefreshItem({folder("/", 9, 9, 9), folder("/Docs", 1450, 4, 3), file("/readme.txt", 10)}),
              KespNoError);
    // The root is counted from its items, whatever its own entry said.
    EXPECT_EQ(totalsOf(m_tree, "/"), (Totals{1460, 5, 4}));
    EXPECT_TRUE(m_tree.rootItem()->IsInit());
    EXPECT_FALSE(m_tree.FindItemByPath("/Docs")->IsInit());

    ASSERT_EQ(m_tree.RefreshItem({folder("/Docs", 1450, 4, 3), folder("/Docs/Plans", 350, 2, 1), folder("/Docs/Empty"),
                                  file("/Docs/Report.txt", 100), file("/Docs/Big.bin", 1000)}),
              KespNoError);
    EXPECT_TRUE(m_tree.FindItemByPath("/Docs")->IsInit());
    EXPECT_TRUE(m_tree.FindItemByPath("/Docs/Empty")->IsInit());  // nothing below it to list
    EXPECT_FALSE(m_tree.FindItemByPath("/Docs/Plans")->IsInit());
    ASSERT_EQ(m_tree.RefreshItem({folder("/Docs/Plans", 350, 2, 1), file("/Docs/Plans/plan.txt", 300),
                                  folder("/Docs/Plans/Old", 50, 1, 0)}),
              KespNoError);
    EXPECT_EQ(totalsOf(m_tree, "/"), (Totals{1460, 5, 4}));

    // The service's /Docs grew by 100 bytes; its old subtree goes.
    ASSERT_EQ(m_tree.RefreshItem({folder("/Docs", 1550, 4, 3), folder("/Docs/Plans", 450, 2, 1),
                                  file("/Docs/Report.txt", 100), file("/Docs/Big.bin", 1000)}),
              KespNoError);
    EXPECT_EQ(m_tree.FindItemByPath("/Docs/Plans/plan.txt"), nullptr);
    EXPECT_EQ(m_tree.FindItemByPath("/Docs/Empty"), nullptr);
    EXPECT_FALSE(m_tree.FindItemByPath("/Docs/Plans")->IsInit());
    EXPECT_EQ(totalsOf(m_tree, "/Docs"), (Totals{1550, 4, 3}));
    EXPECT_EQ(totalsOf(m_tree, "/"), (Totals{1560, 5, 4}));

    // A folder whose parents are not cached: the placeholders made for them
    // hold the folder's totals once, not twice.
    ASSERT_EQ(m_tree.RefreshItem({folder("/x/y", 5, 1, 0), file("/x/y/f", 5)}), KespNoError);
    EXPECT_EQ(totalsOf(m_tree, "/x"), (Totals{5, 1, 1}));
    EXPECT_EQ(totalsOf(m_tree, "/").size, 1565u);

    EXPECT_EQ(m_tree.RefreshItem({}), KespParameterError);
    EXPECT_EQ(m_tree.RefreshItem({file(QString(), 1)}), KespParameterError);
}

TEST_F(PathTreeTest, ShareUsersKeepTheirTotalsUntilListed) {
    ASSERT_EQ(m_tree.RefreshItem({folder("//", 1, 1, 1), folder("//bob", 5096, 2, 2), folder("//carl", 520, 2, 4)}),
              KespNoError);
    EXPECT_EQ(totalsOf(m_tree, "//bob"), (Totals{5096, 2, 2}));
    EXPECT_EQ(totalsOf(m_tree, "//"), (Totals{5616, 4, 8}));
    // A user's folder is counted from its shares once it is listed.
    ASSERT_EQ(m_tree.RefreshItem({folder("//bob", 1, 1, 1), folder("//bob/Music", 5096, 2, 1)}), KespNoError);
    EXPECT_EQ(totalsOf(m_tree, "//bob"), (Totals{5096, 2, 2}));
    EXPECT_EQ(totalsOf(m_tree, "//"), (Totals{5616, 4, 8}));
    // The share root itself stays, with its own record, after a reset.
    m_tree.ResetPathTree();
    EXPECT_EQ(m_tree.FindItemByPath("//bob"), nullptr);
    ASSERT_TRUE(m_tree.shareRootItem()->getPathInfo());
    EXPECT_TRUE(m_tree.shareRootItem()->IsInit());
    EXPECT_EQ(m_tree.shareRootItem()->getPathInfo()->permissionID(), 0.0f);
    EXPECT_EQ(m_tree.rootItem()->getPathInfo(), nullptr);
}

TEST_F(PathTreeTest, ARenameGivesEveryNodeBelowItsNewPathInItsOwnCase) {
    ASSERT_TRUE(m_tree.AddPath(file("/a/Old/Report.TXT", 7), true));
    ASSERT_TRUE(m_tree.AddPath(file("/a/Old/Sub/Deep.Bin", 3), true));
    ASSERT_TRUE(m_tree.RenamePath("/a/old", "New"));
    EXPECT_EQ(m_tree.FindItemByPath("/a/Old"), nullptr);
    const PathTreeItem* report = m_tree.FindItemByPath("/a/new/report.txt");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->getPathInfo()->path(), QStringLiteral("/a/New/Report.TXT"));
    EXPECT_EQ(report->getPathInfo()->name(), QStringLiteral("Report.TXT"));
    EXPECT_EQ(m_tree.FindItemByPath("/a/NEW/sub/deep.bin")->getPathInfo()->path(),
              QStringLiteral("/a/New/Sub/Deep.Bin"));
    EXPECT_EQ(m_tree.FindItemByPath("/a/New")->getPathInfo()->name(), QStringLiteral("New"));
    EXPECT_EQ(totalsOf(m_tree, "/a"), (Totals{10, 2, 2}));

    // Onto a name that exists: the other item stays, the renamed one leaves
    // the tree and its totals.
    ASSERT_TRUE(m_tree.AddPath(file("/a/x.txt", 100), true));
    ASSERT_TRUE(m_tree.AddPath(file("/a/y.txt", 1), true));
    ASSERT_TRUE(m_tree.RenamePath("/a/x.txt", "Y.TXT"));
    EXPECT_EQ(m_tree.FindItemByPath("/a/x.txt"), nullptr);
    EXPECT_EQ(m_tree.FindItemByPath("/a/y.txt")->getPathInfo()->iSize(), 1u);
    EXPECT_EQ(totalsOf(m_tree, "/a"), (Totals{11, 3, 2}));

    EXPECT_FALSE(m_tree.RenamePath("/", "x"));
    EXPECT_FALSE(m_tree.RenamePath("/nothing", "x"));
    EXPECT_FALSE(m_tree.RenamePath("/a/y.txt", QString()));
}

TEST_F(PathTreeTest, ARemovalTakesEverythingBelowOutOfEveryAncestor) {
    ASSERT_TRUE(m_tree.AddPath(file("/a/keep.txt", 1000), true));
    ASSERT_TRUE(m_tree.AddPath(file("/a/b/c/one.txt", 10), true));
    ASSERT_TRUE(m_tree.AddPath(file("/a/b/c/two.txt", 20), true));
    ASSERT_TRUE(m_tree.AddPath(file("/a/b/three.txt", 30), true));
    ASSERT_EQ(totalsOf(m_tree, "/a"), (Totals{1060, 4, 2}));

    struct Case {
        const char* path;
        bool result;
        Totals a, root;
    };
    const Case cases[] = {
        {"/a/b/c", true, {1030, 2, 1}, {1030, 2, 2}},  // a folder: its bytes, files, folders and itself
        {"/a/b/three.txt", true, {1000, 1, 1}, {1000, 1, 2}},
        {"/a/b/c", false, {1000, 1, 1}, {1000, 1, 2}},  // gone already
        {"/", true, {1000, 1, 1}, {1000, 1, 2}},        // a root stays
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m_tree.RemovePath(QString::fromUtf8(c.path)), c.result) << c.path;
        EXPECT_EQ(totalsOf(m_tree, "/a"), c.a) << c.path;
        EXPECT_EQ(totalsOf(m_tree, "/"), c.root) << c.path;
    }
    ASSERT_TRUE(m_tree.FindItemByPath("/"));

    // Emptying a folder takes its items and their totals out of it and its
    // ancestors; the folder stays.
    ASSERT_TRUE(m_tree.EmptyFolder("/a"));
    EXPECT_EQ(totalsOf(m_tree, "/a"), (Totals{0, 0, 0}));
    EXPECT_EQ(totalsOf(m_tree, "/"), (Totals{0, 0, 1}));
    EXPECT_TRUE(pathsOf(m_tree.GetSubPathList("/a", true).value()).isEmpty());
    EXPECT_FALSE(m_tree.EmptyFolder("/nothing"));
}

// A file's new size and an item moved into a folder whose level is not
// listed (the recycle bin) change the totals as the service's change: the
// difference up the file's ancestors; the item out of its folders and into
// the other folder and its ancestors, so that a folder above both keeps its
// figure.
TEST_F(PathTreeTest, ANewFileSizeAndAMoveIntoAnotherFolderKeepTheTotalsOfEveryFolder) {
    ASSERT_TRUE(m_tree.AddPath(file("/a/b/big.bin.part", 1000), true));
    ASSERT_TRUE(m_tree.AddPath(file("/a/keep.txt", 5), true));
    ASSERT_TRUE(m_tree.AddPath(folder("/bin"), true));

    struct Case {
        const char* what;
        std::function<bool()> change;
        bool result;
        Totals b, a, bin, root;
    };
    const Case cases[] = {
        {"smaller",
         [&] { return m_tree.SetFileSize("/a/b/big.bin.part", 400); },
         true,
         {400, 1, 0},
         {405, 2, 1},
         {0, 0, 0},
         {405, 2, 3}},
        {"larger",
         [&] { return m_tree.SetFileSize("/a/b/big.bin.part", 700); },
         true,
         {700, 1, 0},
         {705, 2, 1},
         {0, 0, 0},
         {705, 2, 3}},
        {"a folder has no size of its own",
         [&] { return m_tree.SetFileSize("/a/b", 1); },
         false,
         {700, 1, 0},
         {705, 2, 1},
         {0, 0, 0},
         {705, 2, 3}},
        {"not cached",
         [&] { return m_tree.SetFileSize("/a/none.txt", 1); },
         false,
         {700, 1, 0},
         {705, 2, 1},
         {0, 0, 0},
         {705, 2, 3}},
        {"a file into the bin",
         [&] { return m_tree.RemovePathInto("/a/keep.txt", "/bin"); },
         true,
         {700, 1, 0},
         {700, 1, 1},
         {5, 1, 0},
         {705, 2, 3}},
        {"a folder into the bin",
         [&] { return m_tree.RemovePathInto("/a/b", "/bin"); },
         true,
         {~0ull, ~0ull, ~0ull},
         {0, 0, 0},
         {705, 2, 1},
         {705, 2, 3}},
        {"into a folder not cached: its ancestors",
         [&] { return m_tree.RemovePathInto("/bin", "/gone/bin"); },
         true,
         {~0ull, ~0ull, ~0ull},
         {0, 0, 0},
         {~0ull, ~0ull, ~0ull},
         {705, 2, 3}},
        {"gone already",
         [&] { return m_tree.RemovePathInto("/bin", "/"); },
         false,
         {~0ull, ~0ull, ~0ull},
         {0, 0, 0},
         {~0ull, ~0ull, ~0ull},
         {705, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.change(), c.result);
        EXPECT_EQ(totalsOf(m_tree, "/a/b"), c.b);
        EXPECT_EQ(totalsOf(m_tree, "/a"), c.a);
        EXPECT_EQ(totalsOf(m_tree, "/bin"), c.bin);
        EXPECT_EQ(totalsOf(m_tree, "/"), c.root);
    }
}

TEST_F(PathTreeTest, EveryPathFormLandsUnderItsParent) {
    struct Case {
        std::shared_ptr<PathInfo> record;
        const char* lookup;
        const char* parent;
    } cases[] = {
        {folder(QStringLiteral("/Top")), "/top", "/"},
        {folder(QStringLiteral("/Top/Dir/")), "/TOP/dir", "/Top"},
        {file(QStringLiteral("/Top/Dir/Ärger Übel.TXT"), 3), "/top/DIR/ärger übel.txt", "/Top/Dir/"},
        {folder(QStringLiteral("//ann")), "//ANN", "//"},
        {file(QStringLiteral("//ann/Shared/f.txt"), 4), "//ann/shared/F.TXT", "//ann/Shared"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lookup);
        ASSERT_TRUE(m_tree.AddPath(c.record, true));
        const PathTreeItem* node = m_tree.FindItemByPath(QString::fromUtf8(c.lookup));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->getPathInfo(), c.record);
        ASSERT_NE(node->parentItem(), nullptr);
        EXPECT_EQ(node->parentItem()->GetItemPath(), QString::fromUtf8(c.parent));
    }
    EXPECT_EQ(totalsOf(m_tree, "/"), (Totals{3, 1, 2}));
}

// The one-descent look agrees with looking at each level in turn (a level
// is listed or not cached), for every form of path; a path it does not cover
// answers false, so that the caller looks level by level.
TEST_F(PathTreeTest, LevelsListedAgreesWithEachLevelLookedAtInTurn) {
    ASSERT_EQ(m_tree.RefreshItem({folder("/", 0, 2, 3), folder("/Docs", 0, 1, 2), folder("/Empty"), file("/note", 1)}),
              KespNoError);
    ASSERT_EQ(m_tree.RefreshItem({folder("/Docs", 0, 1, 2), folder("/Docs/Plans", 0, 1, 0), folder("/Docs/Ärger"),
                                  file("/Docs/r.txt", 1)}),
              KespNoError);
    // A listed folder below a placeholder that is not.
    ASSERT_EQ(m_tree.RefreshItem({folder("/x/y", 1, 1, 0), file("/x/y/f", 1)}), KespNoError);
    ASSERT_EQ(m_tree.RefreshItem({folder("//", 0, 0, 1), folder("//bob", 0, 1, 1)}), KespNoError);
    const auto byLevel = [this](const QString& path) {
        QString prefix;
        for (const QString& component : svrPathComponents(path)) {
            prefix = prefix.isEmpty() ? component : stringByAppendingSvrPathComponent(prefix, component);
            const PathTreeItem* node = m_tree.FindItemByPath(prefix);
            if (node && !node->IsInit()) return false;
        }
        return true;
    };
    const struct {
        const char* path;
        bool listed;
    } cases[] = {
        {"/", true},
        {"/docs", true},
        {"/DOCS/", true},
        {"/Docs/ärger", true},
        {"/Docs/ÄRGER/deeper/still", true},  // not cached below a listed level
        {"/Docs/Plans", false},              // cached, not listed
        {"/Docs/Plans/a/b", false},
        {"/Empty", true},
        {"/note", true},  // a file: nothing below it
        {"/note/below", true},
        {"/nothing/here", true},
        {"/x", false},
        {"/x/y", false},  // listed, below a placeholder
        {"//", true},
        {"//bob", false},
        {"//nobody/share", true},
    };
    for (const auto& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        SCOPED_TRACE(c.path);
        EXPECT_EQ(m_tree.levelsListed(path), c.listed);
        EXPECT_EQ(byLevel(path), c.listed);
    }
    // Forms it leaves to the level-by-level look.
    for (const char* path : {"Docs", "", "/Docs//Plans", "///"})
        EXPECT_FALSE(m_tree.levelsListed(QString::fromUtf8(path)));
    // An unlisted root: nothing below it counts as listed.
    m_tree.ResetPathTree();
    ASSERT_TRUE(m_tree.AddPath(folder(QStringLiteral("/")), true));
    EXPECT_EQ(m_tree.levelsListed(u"/Docs"), byLevel(QStringLiteral("/Docs")));
}

TEST_F(PathTreeTest, ScansListFilesThenFoldersPerFolderBreadthFirst) {
    for (const char* p : {"/d/f1", "/d/s/f2", "/d/s/t/f3", "/d/u/f4"}) ASSERT_TRUE(m_tree.AddPath(file(p, 1), true));
    const PathInfoArray all = m_tree.GetSubPathList("/d", true).value();
    QStringList order;
    for (const auto& r : all) order << r->path();
    // /d: its file, then its folders; then each folder's, level by level.
    ASSERT_EQ(order.size(), 7);
    EXPECT_EQ(order[0], QStringLiteral("/d/f1"));
    EXPECT_EQ(QSet<QString>(order.begin() + 1, order.begin() + 3), (QSet<QString>{"/d/s", "/d/u"}));
    EXPECT_EQ(order.last(), QStringLiteral("/d/s/t/f3"));
    EXPECT_EQ(pathsOf(m_tree.GetSubFileList("/d", true).value()),
              (QSet<QString>{"/d/f1", "/d/s/f2", "/d/s/t/f3", "/d/u/f4"}));
    EXPECT_EQ(pathsOf(m_tree.GetSubFolderList("/d", false).value()), (QSet<QString>{"/d/s", "/d/u"}));
    EXPECT_EQ(pathsOf(m_tree.GetSubFileList("/d", false).value()), (QSet<QString>{"/d/f1"}));
    // One level: its files, then its folders; a level without one kind, or
    // without either, lists what it has.
    const PathInfoArray levelRecords = m_tree.GetSubPathList("/d", false).value();
    QStringList level;
    for (const auto& r : levelRecords) level << r->path();
    ASSERT_EQ(level.size(), 3);
    EXPECT_EQ(level[0], QStringLiteral("/d/f1"));
    EXPECT_EQ(QSet<QString>(level.begin() + 1, level.end()), (QSet<QString>{"/d/s", "/d/u"}));
    EXPECT_EQ(pathsOf(m_tree.GetSubPathList("/d/s/t", false).value()), (QSet<QString>{"/d/s/t/f3"}));
    EXPECT_EQ(pathsOf(m_tree.GetSubPathList("/d/s", false).value()), (QSet<QString>{"/d/s/f2", "/d/s/t"}));
    ASSERT_TRUE(m_tree.AddPath(folder("/d/empty"), true));
    EXPECT_TRUE(m_tree.GetSubPathList("/d/empty", false).value().isEmpty());
    ASSERT_TRUE(m_tree.AddPath(folder("/d/only/sub"), true));
    EXPECT_EQ(pathsOf(m_tree.GetSubPathList("/d/only", false).value()), (QSet<QString>{"/d/only/sub"}));
    EXPECT_FALSE(m_tree.GetSubPathList("/nothing", true).has_value());
    // The records are the cached objects themselves.
    EXPECT_EQ(all.first(), m_tree.FindItemByPath("/d/f1")->getPathInfo());
}

// A folder's listing is kept beside its lookup maps: after removals from the
// front, middle and end, renames (onto a free name and onto a taken one) and
// a new listing of the folder, it holds each child once, as the lookups find
// it.
TEST_F(PathTreeTest, ListingsFollowEveryChangeOfTheChildren) {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(m_tree.AddPath(file(QStringLiteral("/m/f%1").arg(i), 1), true));
    ASSERT_TRUE(m_tree.AddPath(folder(QStringLiteral("/m/d")), true));
    QSet<QString> expected;
    for (int i = 0; i < 10; ++i) expected.insert(QStringLiteral("/m/f%1").arg(i));
    expected.insert(QStringLiteral("/m/d"));

    const auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        const PathInfoArray listed = m_tree.GetSubPathList(QStringLiteral("/m"), false).value();
        EXPECT_EQ(listed.size(), expected.size());
        EXPECT_EQ(pathsOf(listed), expected);
        for (const auto& r : listed) {
            const PathTreeItem* node = m_tree.FindItemByPath(r->path());
            ASSERT_NE(node, nullptr) << r->path().toStdString();
            EXPECT_EQ(node->getPathInfo(), r);
        }
    };
    check("added");
    // A listing held by a caller is its own list (of the same records): the
    // folder's later changes do not reach it, and its changes do not reach
    // the folder.
    const auto recordsOf = [](const PathInfoArray& list) {
        QSet<const PathInfo*> records;
        for (const auto& r : list) records.insert(r.get());
        return records;
    };
    PathInfoArray held = m_tree.GetSubFileList(QStringLiteral("/m"), false).value();
    ASSERT_EQ(held.size(), 10);
    held.removeLast();
    held.append(file(QStringLiteral("/m/not in the tree"), 1));
    check("a held listing changed by its caller");
    held = m_tree.GetSubPathList(QStringLiteral("/m"), false).value();
    const QSet<const PathInfo*> heldRecords = recordsOf(held);
    ASSERT_EQ(heldRecords.size(), 11);
    for (const char* gone : {"/m/f0", "/m/f9", "/m/f4"}) {
        ASSERT_TRUE(m_tree.RemovePath(QString::fromUtf8(gone)));
        expected.remove(QString::fromUtf8(gone));
    }
    check("removed first, last and a middle one");
    ASSERT_TRUE(m_tree.RenamePath(QStringLiteral("/m/f5"), QStringLiteral("F5b")));
    expected.remove(QStringLiteral("/m/f5"));
    expected.insert(QStringLiteral("/m/F5b"));
    check("renamed onto a free name");
    ASSERT_TRUE(m_tree.RenamePath(QStringLiteral("/m/f6"), QStringLiteral("f7")));
    expected.remove(QStringLiteral("/m/f6"));
    check("renamed onto a taken name");

    const PathInfoArray relisted{folder(QStringLiteral("/m"), 0, 2, 0), file(QStringLiteral("/m/f1"), 1),
                                 file(QStringLiteral("/m/new"), 1)};
    ASSERT_EQ(m_tree.RefreshItem(relisted, 0), quint64(KespNoError));
    expected = {QStringLiteral("/m/f1"), QStringLiteral("/m/new")};
    check("listed again");
    EXPECT_EQ(recordsOf(held), heldRecords);
    EXPECT_EQ(m_tree.GetSubFolderList(QStringLiteral("/"), false).value().size(), 1);
}

}  // namespace
