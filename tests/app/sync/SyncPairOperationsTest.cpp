// Single operations of a sync pair on either side: new folders, renames,
// moves and pastes, and what a stop request leaves alone.
#include "shell/FMGlobalFunction.h"
#include "sync/SyncFs.h"
#include "sync/SyncPath.h"

#include <FileNameOfCharacterMapping.h>
#include <QtPrinters.h>
#include <SyncHarness.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kFolderPage = QStringLiteral("/api/file/NewEditFolder.aspx");
const QString kEditFilePage = QStringLiteral("/api/file/EditFile.aspx");
const QString kCopyPage = QStringLiteral("/api/file/Copy.aspx");
const QString kMovePage = QStringLiteral("/api/file/Move.aspx");
// Server root given to makeTask; its local counterpart is localRoot(), so S + "/a/b" and L +
// "/a/b" are twins. Calls on the pair spell server paths with slashes, while the emulator's
// placeFile takes them with backslashes.
const QString S = QStringLiteral("/Documents/Work");

class SyncPairOperationsTest : public vlmtest::SyncHarness {
protected:
    QStringList pathsOf(const vlmtest::EmulatorRequest& r, const QString& field) const {
        QStringList out;
        for (const QString& p : r.param(field).split(QLatin1Char('|'), Qt::SkipEmptyParts))
            out << FileNameOfCharacterMapping::shareFileNameMap().mappingLocal(p);
        return out;
    }
};

// The first argument of createNewFodler picks the side to create on: 4 makes the local twin of the
// server path in the last argument, 3 makes the server twin of the local path in the third. The
// argument for the other side stays empty.
TEST_F(SyncPairOperationsTest, NewFoldersOnEitherSide) {
    logOn();
    auto task = makeTask(QStringLiteral("Work"), S);
    foldersync::SyncPath& pair = task->pSyncPath();
    const QString L = localRoot();

    // Local twin of a server folder, with its missing parents.
    EXPECT_EQ(pair.createNewFodler(4, L, QStringLiteral(""), S, S + QStringLiteral("/a/b")), 0);
    EXPECT_TRUE(QFileInfo(L + QStringLiteral("/a/b")).isDir());
    EXPECT_EQ(pair.createNewFodler(4, L, QStringLiteral(""), S, QStringLiteral("/Documents/Other/x")), -1);
    // This path starts with S as text but resolves to /Documents/x, so a plain prefix test would
    // let it through and a folder would be made outside the local root.
    EXPECT_EQ(pair.createNewFodler(4, L, QStringLiteral(""), S, S + QStringLiteral("/../x")), -1);

    // Server twin of a local folder.
    QDir().mkpath(L + QStringLiteral("/up"));
    EXPECT_EQ(pair.createNewFodler(3, L, L + QStringLiteral("/up"), S, QStringLiteral("")), 0);
    EXPECT_TRUE(findServer(S + QStringLiteral("/up")));
    // Still false although two calls above returned -1: a path refused for lying outside the pair
    // does not mark the pair as failed, unlike the service's refusals below.
    EXPECT_FALSE(pair.bHasError());

    // Refusals of the service fail the creation, with the code kept.
    const struct { int status; } refusals[] = {{9}, {18}, {73}, {75}, {7}};
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.status);
        // Each round begins with a reset, so the code and error flag read at its end belong to
        // this status and not to the one before.
        pair.resetForPass();
        // A count of -1 keeps the status in force until clearFaults, whereas a count of 1, as used
        // for the server renames further down, is spent by a single request.
        m_emu.forceStatus(kFolderPage, c.status, -1);
        const int code =
            pair.createNewFodler(3, L, L + QStringLiteral("/refused%1").arg(c.status), S, QStringLiteral(""));
        m_emu.clearFaults();
        // The exact code is left open: it must be non-zero and be the same one iTransferRet
        // reports.
        EXPECT_NE(code, 0);
        EXPECT_EQ(pair.iTransferRet(), code);
        EXPECT_TRUE(pair.bHasError());
    }
    // Missing arguments.
    EXPECT_EQ(pair.createNewFodler(3, L, QStringLiteral(""), S, QStringLiteral("")), -1);
    // Here the path is given but lies outside the local root, so it has no server twin to create;
    // the result is the same -1 as for an empty path.
    EXPECT_EQ(pair.createNewFodler(3, L, m_home.path(), S, QStringLiteral("")), -1);
}

// The stop flag is set on the task, yet the pair's own operations obey it: each returns -1 before
// it touches the disk or sends a request, whichever side it works on.
TEST_F(SyncPairOperationsTest, AStopRequestRefusesEveryChange) {
    logOn();
    auto task = makeTask(QStringLiteral("Work"), S);
    foldersync::SyncPath& pair = task->pSyncPath();
    const QString L = localRoot();
    writeLocal(QStringLiteral("f.txt"), "f");
    QDir().mkpath(L + QStringLiteral("/d"));
    const QStringList before = localTree();
    task->setBStop(true);
    // Drops what logging on and making the task sent, so that the empty list checked below speaks
    // for the refused calls alone.
    m_emu.clearRequests();
    EXPECT_EQ(pair.editFile(L + QStringLiteral("/f.txt"), QStringLiteral("g.txt"), true, false), -1);
    EXPECT_EQ(pair.editFolder(L + QStringLiteral("/d"), QStringLiteral("e"), true, false), -1);
    // No f.txt was placed on the server, so -1 alone could also mean a missing file; the empty
    // request list shows that the call ended before asking.
    EXPECT_EQ(pair.editFile(S + QStringLiteral("/f.txt"), QStringLiteral("g.txt"), false, false), -1);
    EXPECT_EQ(pair.createNewFodler(4, L, QStringLiteral(""), S, S + QStringLiteral("/n")), -1);
    EXPECT_EQ(pair.createNewFodler(3, L, L + QStringLiteral("/d"), S, QStringLiteral("")), -1);
    EXPECT_EQ(localTree(), before);
    EXPECT_TRUE(m_emu.requests().isEmpty());
    // A new pass starts clean.
    pair.resetForPass();
    // The same call as the first refused one now succeeds, which shows that the stop request was
    // the cause and not the arguments. resetForPass alone lifted it; setBStop(false) is not
    // called.
    EXPECT_EQ(pair.editFile(L + QStringLiteral("/f.txt"), QStringLiteral("g.txt"), true, false), 0);
}

TEST_F(SyncPairOperationsTest, RenamesAndMovesNeverReplaceATakenName) {
    logOn();
    auto task = makeTask(QStringLiteral("Work"), S);
    foldersync::SyncPath& pair = task->pSyncPath();
    const QString L = localRoot();
    writeLocal(QStringLiteral("a.txt"), "a");
    writeLocal(QStringLiteral("b.txt"), "bb");
    writeLocal(QStringLiteral("d/a.txt"), "other a");
    const QStringList before = localTree();
    EXPECT_EQ(pair.editFile(L + QStringLiteral("/a.txt"), QStringLiteral("b.txt"), true, false), -1);
    // A folder may not take a file's name either: the check is on the name, whatever kind of item
    // holds it.
    EXPECT_EQ(pair.editFolder(L + QStringLiteral("/d"), QStringLiteral("b.txt"), true, false), -1);
    // cutPath and pastPath take the target folder, not the full target path; the clash is with
    // d/a.txt, which already exists there.
    EXPECT_FALSE(pair.cutPath(L + QStringLiteral("/a.txt"), L + QStringLiteral("/d")));
    EXPECT_FALSE(pair.pastPath(L + QStringLiteral("/a.txt"), L + QStringLiteral("/d")));
    // The new name must be a single name. With a separator in it the rename would become a move,
    // here out of the local root.
    EXPECT_EQ(pair.editFile(L + QStringLiteral("/a.txt"), QStringLiteral("../x.txt"), true, false), -1);
    EXPECT_EQ(localTree(), before);

    // Free names, and a change of case only.
    EXPECT_EQ(pair.editFile(L + QStringLiteral("/a.txt"), QStringLiteral("A.txt"), true, false), 0);
    EXPECT_TRUE(pair.cutPath(L + QStringLiteral("/A.txt"), L + QStringLiteral("/d")));
    EXPECT_TRUE(pair.pastPath(L + QStringLiteral("/b.txt"), L + QStringLiteral("/d")));
    // Files are listed with their size: d/A.txt is the moved one-byte file and d/a.txt still holds
    // the 7 bytes of "other a", so neither replaced the other. b.txt appears twice because
    // pastPath copies.
    EXPECT_EQ(localTree(), QStringList({"b.txt 2", "d/", "d/A.txt 1", "d/a.txt 7", "d/b.txt 2"}));
}

// A move across file systems copies, renames in, then removes the source,
// as mv does: bytes, mode and modify time arrive, no temporary name stays.
TEST_F(SyncPairOperationsTest, AMoveAcrossFileSystems) {
    if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable()) GTEST_SKIP() << "no /dev/shm";
    // The process id keeps test runs in parallel apart; the removal that follows clears what an
    // earlier process with the same id may have left.
    const QString root = QStringLiteral("/dev/shm/vlm-sync-%1").arg(QCoreApplication::applicationPid());
    QDir(root).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(root));
    const QString from = m_home.path() + QStringLiteral("/tree");
    ASSERT_TRUE(vlmtest::writeFile(from + QStringLiteral("/x/f.bin"), QByteArray(70000, 'z')));
    // The link's target is relative. Listed after the move it must resolve inside the new tree; a
    // copy that stored the absolute target would still point into the removed source.
    ASSERT_TRUE(QFile::link(QStringLiteral("f.bin"), from + QStringLiteral("/x/link")));
    // The execute bit makes the mode differ from what a newly created file normally gets, so a
    // copy that forgets the mode shows up in the comparison.
    QFile::setPermissions(from + QStringLiteral("/x/f.bin"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Taken before the move, since the source path no longer exists afterwards.
    const foldersync::SyncFs::Identity source = foldersync::SyncFs::identify(from + QStringLiteral("/x/f.bin"));
    // The result is an errno value: 0 on success, EEXIST when the target name is taken.
    ASSERT_EQ(foldersync::SyncFs::moveNoReplace(from, root + QStringLiteral("/tree")), 0);
    EXPECT_FALSE(QFileInfo::exists(from));
    // Being the full listing of the target, this also fails if a temporary name is left beside the
    // tree.
    EXPECT_EQ(localTree(root),
              QStringList({"tree/", "tree/x/", "tree/x/f.bin 70000", "tree/x/link -> " + root + "/tree/x/f.bin"}));
    const foldersync::SyncFs::Identity moved = foldersync::SyncFs::identify(root + QStringLiteral("/tree/x/f.bin"));
    EXPECT_EQ(moved.mtimeNs, source.mtimeNs);
    EXPECT_EQ(moved.mode, source.mode);
    // A taken name across devices is refused too, both intact.
    ASSERT_TRUE(vlmtest::writeFile(from + QStringLiteral("/x/f.bin"), "new"));
    EXPECT_EQ(foldersync::SyncFs::moveNoReplace(from, root + QStringLiteral("/tree")), EEXIST);
    EXPECT_EQ(vlmtest::readFile(from + QStringLiteral("/x/f.bin")), QByteArray("new"));
    QDir(root).removeRecursively();
}

TEST_F(SyncPairOperationsTest, ServerRenamesCountATakenNameAsDone) {
    logOn();
    auto task = makeTask(QStringLiteral("Work"), S);
    foldersync::SyncPath& pair = task->pSyncPath();
    QTemporaryDir dir;
    ASSERT_TRUE(vlmtest::writeFile(dir.path() + QStringLiteral("/f.txt"), "f"));
    m_emu.placeFile(m_emu.normalUser().name, QStringLiteral("\\Documents\\Work\\f.txt"),
                    dir.path() + QStringLiteral("/f.txt"), QDateTime::currentDateTime());
    // placeFile writes straight into the emulator, behind the client's cached tree; without
    // clearing and loading it again, the lookup below would miss the file.
    tree().ClearSvrPathTree();
    tree().InitSvrPathTree();
    ASSERT_TRUE(findServer(S + QStringLiteral("/f.txt")));
    // Status 11 is answered once and counted as done: the call returns 0 with no error. The forced
    // answer renamed nothing, so f.txt is still there for the second call, which does the real
    // rename to g.txt.
    m_emu.forceStatus(kEditFilePage, 11, 1);
    EXPECT_EQ(pair.editFile(S + QStringLiteral("/f.txt"), QStringLiteral("g.txt"), false, false), 0);
    EXPECT_FALSE(pair.bHasError());
    EXPECT_EQ(pair.editFile(S + QStringLiteral("/f.txt"), QStringLiteral("g.txt"), false, false), 0);
    EXPECT_TRUE(findServer(S + QStringLiteral("/g.txt")));
    // The contrast to the taken name: any tolerance must not cover this status, which fails the
    // call and marks the pair.
    m_emu.forceStatus(kEditFilePage, 7, 1);
    EXPECT_NE(pair.editFile(S + QStringLiteral("/g.txt"), QStringLiteral("h.txt"), false, false), 0);
    EXPECT_TRUE(pair.bHasError());
    // Outside the pair: refused without a request.
    m_emu.clearRequests();
    EXPECT_EQ(pair.editFile(QStringLiteral("/Documents/Report.txt"), QStringLiteral("x.txt"), false, false), -1);
    EXPECT_TRUE(m_emu.requests(kEditFilePage).isEmpty());
}

// A paste of local items mirrored on the server: one copy request carrying
// each source's own twin; a source outside the task is left alone.
TEST_F(SyncPairOperationsTest, APasteIsMirroredWithEachSourcesOwnTwin) {
    logOn();
    auto task = makeTask(QStringLiteral("Work"), S);
    foldersync::SyncPath& pair = task->pSyncPath();
    const QString L = localRoot();
    QTemporaryDir dir;
    ASSERT_TRUE(vlmtest::writeFile(dir.path() + QStringLiteral("/f"), "f"));
    for (const char* p : {"\\Documents\\Work\\one\\a.txt", "\\Documents\\Work\\two\\b.txt", "\\Documents\\Work\\c.txt"})
        m_emu.placeFile(m_emu.normalUser().name, QString::fromLatin1(p), dir.path() + QStringLiteral("/f"),
                        QDateTime::currentDateTime());
    ASSERT_EQ(FMGlobalFunction::createServerDir(S + QStringLiteral("/dest"), true), KespNoError);
    tree().ClearSvrPathTree();
    tree().InitSvrPathTree();
    m_emu.clearRequests();
    // The first flag says whether the sources are server items, the second whether to move instead
    // of copy. None of these local files exists on disk at this point, so the twins come from the
    // paths alone: L + "/one/a.txt" gives S + "/one/a.txt".
    pair.pastPaths({L + QStringLiteral("/one/a.txt"), L + QStringLiteral("/two/b.txt"), L + QStringLiteral("/c.txt"),
                    m_home.path() + QStringLiteral("/outside.txt")},
                   L + QStringLiteral("/dest"), false, false);
    ASSERT_EQ(m_emu.requests(kCopyPage).size(), 1);
    EXPECT_TRUE(m_emu.requests(kMovePage).isEmpty());
    // The sources sit in three different folders but land side by side. Twins built from one
    // common parent would miss at least two of them.
    EXPECT_EQ(serverTree(S + QStringLiteral("/dest")), QStringList({"a.txt 1", "b.txt 1", "c.txt 1"}));

    // Only outside sources: no request at all.
    m_emu.clearRequests();
    pair.pastPaths({m_home.path() + QStringLiteral("/outside.txt")}, L + QStringLiteral("/dest"), false, true);
    EXPECT_TRUE(m_emu.requests(kCopyPage).isEmpty());
    EXPECT_TRUE(m_emu.requests(kMovePage).isEmpty());

    // Server items pasted: their local twins follow, each its own.
    writeLocal(QStringLiteral("one/a.txt"), "a");
    writeLocal(QStringLiteral("two/b.txt"), "b");
    QDir().mkpath(L + QStringLiteral("/dest2"));
    pair.pastPaths(
        {S + QStringLiteral("/one/a.txt"), S + QStringLiteral("/two/b.txt"), QStringLiteral("/Documents/Report.txt")},
        S + QStringLiteral("/dest2"), true, true);
    // With the move flag set, one/ and two/ stay behind empty. The item outside the pair adds
    // nothing to dest2, and the server's dest has no local folder because it was made on the
    // server only.
    EXPECT_EQ(localTree(), QStringList({"dest2/", "dest2/a.txt 1", "dest2/b.txt 1", "one/", "two/"}));
}

}  // namespace

namespace {

TEST_F(SyncPairOperationsTest, ServerDeletesAndMovesStayInsideThePair) {
    logOn();
    auto task = makeTask(QStringLiteral("Work"), S);
    foldersync::SyncPath& pair = task->pSyncPath();
    QTemporaryDir dir;
    ASSERT_TRUE(vlmtest::writeFile(dir.path() + QStringLiteral("/f"), "f"));
    for (const char* p : {"\\Documents\\Work\\a.txt", "\\Documents\\Work\\b.txt"})
        m_emu.placeFile(m_emu.normalUser().name, QString::fromLatin1(p), dir.path() + QStringLiteral("/f"),
                        QDateTime::currentDateTime());
    ASSERT_EQ(FMGlobalFunction::createServerDir(S + QStringLiteral("/sub"), true), KespNoError);
    tree().ClearSvrPathTree();
    tree().InitSvrPathTree();
    m_emu.clearRequests();

    // Anything outside the pair (or the root itself) refuses the whole call.
    EXPECT_FALSE(pair.syncDeletePath(QStringLiteral(""),
                                     {S + QStringLiteral("/a.txt"), QStringLiteral("/Documents/Report.txt")}, false));
    EXPECT_FALSE(pair.syncDeletePath(QStringLiteral(""), {S}, false));
    EXPECT_FALSE(pair.syncDeletePath(QStringLiteral(""), {}, false));
    // Both ends are checked: first the source lies outside the pair, then the target.
    EXPECT_FALSE(pair.cutSvrPath(QStringLiteral("/Documents/Report.txt"), S + QStringLiteral("/sub/Report.txt")));
    EXPECT_FALSE(pair.cutSvrPath(S + QStringLiteral("/a.txt"), QStringLiteral("/Projects/a.txt")));
    EXPECT_TRUE(m_emu.requests(QStringLiteral("/api/file/DeletePaths.aspx")).isEmpty());
    EXPECT_TRUE(m_emu.requests(kMovePage).isEmpty());

    // Unlike cutPath, cutSvrPath takes the full target path with the name, not the folder to move
    // into.
    EXPECT_TRUE(pair.cutSvrPath(S + QStringLiteral("/a.txt"), S + QStringLiteral("/sub/a.txt")));
    EXPECT_TRUE(pair.syncDeletePath(QStringLiteral(""), {S + QStringLiteral("/b.txt")}, false));
    const auto deletes = m_emu.requests(QStringLiteral("/api/file/DeletePaths.aspx"));
    ASSERT_EQ(deletes.size(), 1);
    EXPECT_EQ(deletes.first().param(QStringLiteral("moveTotrashFolder")), QStringLiteral("true"));
    // The tree confirms both changes: a.txt is now below sub and b.txt is gone.
    EXPECT_EQ(serverTree(S), QStringList({"sub/", "sub/a.txt 1"}));
}

// The old name comes from the string SyncOldCachePath. Joined to the root, an empty one would mean
// the root itself and ".." its parent, and the current name leaves nothing to rename; only
// "OldCache" leads to a rename.
TEST_F(SyncPairOperationsTest, TheOlderCacheFolderIsRenamedOnlyBetweenTwoProperNames) {
    logOn();
    auto task = makeTask(QStringLiteral("Work"), S);
    const QString L = localRoot();
    const struct {
        const char* oldName;
        bool renamed;
    } cases[] = {{"", false}, {"SyncCache_DeletedItem", false}, {"..", false}, {"OldCache", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oldName);
        setStrings({{"SyncOldCachePath", QString::fromUtf8(c.oldName)}});
        // Each round rebuilds the same tree with OldCache on disk, so a skipped rename is due to
        // the configured name and not to a missing folder.
        QDir(L).removeRecursively();
        QDir().mkpath(L + QStringLiteral("/OldCache/x"));
        const QStringList before = localTree();
        task->pSyncPath().RenameOldCacheName(L, S);
        EXPECT_EQ(localTree(),
                  c.renamed ? QStringList({"SyncCache_DeletedItem/", "SyncCache_DeletedItem/x/"}) : before);
    }
    // The listing covers only what is below L, so it could not show a rename of a folder above it;
    // this looks at the home folder directly.
    EXPECT_TRUE(QFileInfo(m_home.path() + QStringLiteral("/Sync")).isDir());
}

}  // namespace
