// Server path operations and the mapping of names between the local and the
// server character sets.
#include <FileNameOfCharacterMapping.h>
#include <NSString+ServerPath.h>

#include <gtest/gtest.h>

namespace {
FileNameOfCharacterMapping& map() { return FileNameOfCharacterMapping::shareFileNameMap(); }
}  // namespace

TEST(ServerPath, Components) {
    const struct {
        const char* path;
        QStringList comps;
    } cases[] = {
        {"", {}},
        {"/", {"/"}},
        {"//", {"//"}},
        {"a", {"a"}},
        {"/a/b", {"/", "a", "b"}},
        {"/a/b/", {"/", "a", "b"}},
        {"//ann/Work/x", {"//", "ann", "Work", "x"}},
        {"a//b", {"a", "", "b"}},
        {"/a//b", {"/", "a", "", "b"}},
    };
    // A leading "/" or "//" is a component of its own and a trailing slash adds none. An empty
    // part in the middle is kept: "a//b" gives "a", "" and "b".
    for (const auto& c : cases) EXPECT_EQ(svrPathComponents(c.path), c.comps) << c.path;
}

TEST(ServerPath, JoinSplitAndParent) {
    const struct {
        const char* base;
        const char* comp;
        const char* joined;
    } joins[] = {
        {"/", "a", "/a"}, {"//", "ann", "//ann"}, {"/x", "a", "/x/a"}, {"", "a", "a"}, {"/x/", " a ", "/x/ a "},
    };
    // A separator is put in only where the base is not empty and does not already end with one.
    // Spaces in the component are kept as they are.
    for (const auto& j : joins) EXPECT_EQ(stringByAppendingSvrPathComponent(j.base, j.comp), j.joined);
    // A null component makes the whole result null rather than giving back the base.
    EXPECT_TRUE(stringByAppendingSvrPathComponent("/x", QString()).isNull());

    const struct {
        const char* path;
        const char* parent;
        const char* last;
    } parents[] = {
        {"//ann/Work/x", "//ann/Work", "x"},
        {"//ann", "//", "ann"},
        {"/a", "/", "a"},
        {"/a/b/", "/a", "b"},
        {"a", "", "a"},
        {"/", "/", "/"},
        {"//", "//", "//"},
    };
    // The roots "/" and "//" are their own parents, so a loop that climbs by parent must stop on
    // them itself. A bare name has the empty string as its parent.
    for (const auto& p : parents) {
        EXPECT_EQ(stringByDeletingSvrLastPathComponent(p.path), p.parent) << p.path;
        if (QString(p.path) != "//") {
            EXPECT_EQ(svrLastPathComponent(p.path), p.last) << p.path;
        }
    }
    // Both roots keep their slashes: shortening "//" would turn the root of shares into "/", and
    // shortening "/" would leave nothing.
    EXPECT_EQ(svrRemoveBackslash("//"), "//");
    EXPECT_EQ(svrRemoveBackslash("/"), "/");
    EXPECT_EQ(svrRemoveBackslash("/a/"), "/a");
    EXPECT_EQ(svrRemoveBackslash("/a"), "/a");
    EXPECT_EQ(stringByAppendingPathSeparator(""), " ");
}

TEST(ServerPath, ShareAndVirtualFolders) {
    // A share root needs both a user and a folder, so a user alone gives null and deeper paths are
    // cut after the second part.
    EXPECT_TRUE(GetShareRootFolderPath("//ann").isNull());
    EXPECT_EQ(GetShareRootFolderPath("//ann/Work/x/y"), "//ann/Work");
    EXPECT_EQ(GetShareRootFolderPath("//ann/Work"), "//ann/Work");
    // One leading slash is not a share path, however many parts follow.
    EXPECT_TRUE(GetShareRootFolderPath("/a/b").isNull());
    EXPECT_EQ(GetShareUserPath("//ann/Work/x"), "//ann");
    EXPECT_EQ(GetShareUserPath("//ann"), "//ann");
    EXPECT_TRUE(GetShareUserPath("").isNull());

    const struct {
        const char* path;
        bool root, user, name, virt;
    } cases[] = {
        {"//ann/Work", true, false, true, false}, {"//ann/Work/", true, false, true, false},
        {"//ann", false, true, false, true},      {"//ann/Work/x", false, false, false, false},
        {"/", false, false, false, true},         {"//", false, false, false, true},
        {"FMRoot", false, false, false, true},    {"/Docs", false, false, false, false},
        {"", false, false, false, true},
    };
    // The virtual paths are the empty one, "/", "//", "FMRoot" and a bare user such as "//ann". A
    // share root stays one with a trailing slash, but anything below it is neither root nor
    // virtual.
    for (const auto& c : cases) {
        EXPECT_EQ(IsShareRootFolder(c.path), c.root) << c.path;
        EXPECT_EQ(IsShareUserNamePath(c.path), c.user) << c.path;
        EXPECT_EQ(IsShareNamePath(c.path), c.name) << c.path;
        EXPECT_EQ(IsVirtualFolder(c.path), c.virt) << c.path;
    }
}

TEST(ServerPath, SubPathIgnoresCaseAndNeedsASeparator) {
    EXPECT_TRUE(IsSubPathforPath("/A/b", "/a", true));
    // A path does not lie below itself.
    EXPECT_FALSE(IsSubPathforPath("/a", "/a", true));
    // "/ab" begins with the text "/a", but no separator follows it, so it is a sibling and not a
    // child.
    EXPECT_FALSE(IsSubPathforPath("/ab", "/a", true));
    // An empty parent contains every path tried against it here.
    EXPECT_TRUE(IsSubPathforPath("/anything", "", true));
    EXPECT_TRUE(IsSubPathforPath("/a/b", "/a/", false));
}

TEST(CharacterMapping, NamesAndPathsBothWays) {
    const struct {
        const char* in;
        bool bLoc;
        const char* out;
    } svc[] = {
        {"/Docs/a:b?.txt", false, "\\Docs\\a_-ColNb_-QstN.txt"},
        {"//ann/Work", false, "\\\\ann\\Work"},
        {"/", false, "\\"},
        {"/", true, "/"},
        {"", false, ""},
        {"/x/a*b|c\"d<e>f", true, "/x/a_-StaRb_-PipEc_-DbqTd_-LesSe_-GteRf"},
        {"/x/", true, "/x"},
    };
    // With bLoc false the separators become backslashes, with true they stay "/". In both cases
    // reserved characters inside names turn into tokens, such as ":" into "_-ColN". A trailing
    // slash is dropped unless the path is just "/".
    for (const auto& c : svc) EXPECT_EQ(map().mappingSvcPath(c.in, c.bLoc), c.out) << c.in;

    // The input is taken as one name, so a slash of either kind is an ordinary character and
    // becomes a token, unlike in mappingSvcPath.
    EXPECT_EQ(map().mappingSvcName("a/b"), "a_-FslAb");
    EXPECT_EQ(map().mappingSvcName("a\\b"), "a_-BslAb");
    // The way back turns backslashes into "/" and the token into its character, here "_-StaR" into
    // "*".
    EXPECT_EQ(map().mappingLocal("\\a\\b_-StaR"), "/a/b*");
    EXPECT_EQ(map().mappingLocalName("a_-ColNb_-QstN"), "a:b?");
    // The mapping is not invertible: a name that already holds a token reads back changed.
    EXPECT_EQ(map().mappingLocalName(map().mappingSvcName("a_-ColNb")), "a:b");
    EXPECT_EQ(map().mappingColN("a:b"), "a/b");
    // "*" and "?" must survive here as wildcards, while ":" is still replaced.
    EXPECT_EQ(map().mappingLocalOfRegex("/x/*.t?t"), "/x/*.t?t");
    EXPECT_EQ(map().mappingLocalOfRegex("/x/a:b"), "/x/a_-ColNb");
    EXPECT_EQ(map().uploadMappingDict().size(), 9);
    EXPECT_EQ(map().downloadMappingDict().value("_-PipE"), "|");
}

TEST(CharacterMapping, ServerNameCannotEscapeTheLocalFolder) {
    // A server name holding the token of "/" must not become a separator locally.
    const QString evil = map().mappingLocalName(".._-FslA.._-FslAetc_-FslApasswd");
    EXPECT_FALSE(evil.contains('/'));
    // Most tokens are decoded by mappingLocalName, but that of "/" stays as text, so the name
    // remains a single component.
    EXPECT_EQ(evil, ".._-FslA.._-FslAetc_-FslApasswd");
    // In a whole path only the real backslashes become separators; the tokens between them are
    // left alone.
    EXPECT_EQ(map().mappingLocal("\\Docs\\.._-FslA.._-FslAx"), "/Docs/.._-FslA.._-FslAx");
    // The token text round-trips on upload (the service sees the same name again).
    EXPECT_EQ(map().mappingSvcName(evil), evil);
}
