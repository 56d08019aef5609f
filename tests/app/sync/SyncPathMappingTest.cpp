// Path mapping between a pair's roots, confinement of local changes to the
// local root, and which paths belong to a task.
#include "shell/LocalFs.h"
#include "sync/SyncFs.h"
#include "sync/SyncPath.h"
#include "sync/SyncTask.h"

#include <LoadString.h>
#include <QtPrinters.h>
#include <TestHome.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

using foldersync::SyncPath;

TEST(SyncPathMappingTest, ServerToLocalMapsNameByNameAndRefusesWhatIsNoLocalName) {
    const QString L = QStringLiteral("/home/u/Work");
    const QString S = QStringLiteral("/Documents/Work");
    const struct {
        const char* svr;
        const char* local;
    } cases[] = {
        {"/Documents/Work", "/home/u/Work"},
        {"/documents/WORK", "/home/u/Work"},  // server names ignore case
        {"/Documents/Work/a/b.txt", "/home/u/Work/a/b.txt"},
        {"/DOCUMENTS/work/Sub", "/home/u/Work/Sub"},
        {"/Documents/Work2/a", ""},  // a sibling that merely begins alike
        {"/Documents", ""},          // above the root
        {"/Other/x", ""},
        {"/Documents/Work/../../etc/passwd", ""},
        {"/Documents/Work/a/./b", ""},
        {"/Documents/Work/a//b", ""},
        {"/Documents/Work/", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.svr);
        EXPECT_EQ(SyncPath::getLocalPathFromSvrPath(L, S, QString::fromUtf8(c.svr)), QString::fromUtf8(c.local));
    }
    const QString nul = S + QStringLiteral("/a") + QChar(0) + QStringLiteral("b");
    EXPECT_EQ(SyncPath::getLocalPathFromSvrPath(L, S, nul), QStringLiteral(""));
    EXPECT_EQ(SyncPath::getLocalPathFromSvrPath(QStringLiteral(""), S, S), QStringLiteral(""));
    EXPECT_EQ(SyncPath::getLocalPathFromSvrPath(L, QStringLiteral(""), S), QStringLiteral(""));
    // The root of the own storage holds every path.
    EXPECT_EQ(SyncPath::getLocalPathFromSvrPath(L, QStringLiteral("/"), QStringLiteral("/x/y")),
              QStringLiteral("/home/u/Work/x/y"));
    // A token that would decode to "/" stays a token inside one local name.
    const QString token = QStringLiteral("a_-FslAb");
    EXPECT_EQ(SyncPath::getLocalPathFromSvrPath(L, S, S + QLatin1Char('/') + token), L + QLatin1Char('/') + token);
}

TEST(SyncPathMappingTest, LocalToServerComparesTheLocalRootInExactCase) {
    const QString L = QStringLiteral("/home/u/Work");
    const QString S = QStringLiteral("/Documents/Work");
    const struct {
        const char* local;
        const char* svr;
    } cases[] = {
        {"/home/u/Work", "/Documents/Work"},
        {"/home/u/Work/a/b.txt", "/Documents/Work/a/b.txt"},
        {"/home/u/work/a", ""},  // local names are case sensitive
        {"/home/u/Work2/a", ""},
        {"/home/u", ""},
        {"/home/u/Work/../x", ""},
        {"/home/u/Work/.", ""},
        {"/home/u/Work/", ""},
        {"/home/u/Work/a//b", ""},
        {"/home/u/Workshop/a", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        EXPECT_EQ(SyncPath::getSvrPathFromLocalPath(S, L, QString::fromUtf8(c.local)), QString::fromUtf8(c.svr));
    }
    EXPECT_EQ(SyncPath::getSvrPathFromLocalPath(QStringLiteral("/"), L, L + QStringLiteral("/x")),
              QStringLiteral("/x"));
}

TEST(SyncPathMappingTest, ATaskOwnsItsRootAndWhatLiesBelowButNotItsCache) {
    vlmtest::TestHome home;
    LoadString::shareLoadString().reset();
    foldersync::SyncTask task;
    SyncTaskInfo info;
    info.setTaskName(QStringLiteral("T"));
    info.setLocalPath(QStringLiteral("/home/u/Sync"));
    info.setServerPath(QStringLiteral("/Documents/Sync"));
    task.setPTaskInfo(info);
    const struct {
        const char* path;
        bool local;
        bool sync;
        bool cache;
    } cases[] = {
        {"/home/u/Sync", true, true, false},
        {"/home/u/Sync/a/b", true, true, false},
        {"/home/u/sync", true, false, false},  // another folder on a case-sensitive disk
        {"/home/u/Sync2", true, false, false},
        {"/home/u", true, false, false},
        {"", true, false, false},
        {"/home/u/Sync/SyncCache_DeletedItem", true, false, true},
        {"/home/u/Sync/SyncCache_DeletedItem/a/x", true, false, true},
        {"/home/u/Sync/SyncCache_DeletedItemX", true, true, false},
        {"/Documents/Sync", false, true, false},
        {"/documents/SYNC/a", false, true, false},  // server paths ignore case
        {"/Documents/Sync2", false, false, false},
        {"/Documents/Sync/syncCache_deletedItem/a", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(task.IsSyncPath(QString::fromUtf8(c.path), c.local), c.sync);
        EXPECT_EQ(task.isSyncTaskCachePath(QString::fromUtf8(c.path), c.local), c.cache);
    }
}

// A name beginning with "." below the root hides the item; the root itself
// may lie below a dot folder.
TEST(SyncPathMappingTest, HiddenMeansANameBeginningWithADotBelowTheRoot) {
    vlmtest::TestHome home;
    foldersync::SyncTask task;
    SyncTaskInfo info;
    info.setTaskName(QStringLiteral("T"));
    info.setLocalPath(QStringLiteral("/home/u/.config/Sync"));
    task.setPTaskInfo(info);
    const struct {
        const char* path;
        bool hidden;
    } cases[] = {
        {"/home/u/.config/Sync", false},
        {"/home/u/.config/Sync/a/b", false},
        {"/home/u/.config/Sync/.a", true},
        {"/home/u/.config/Sync/a/.b/c", true},
        {"/home/u/.config/Sync/a./b", false},
        {"/home/u/.config/Sync/a/b.", false},
        {"/home/u/.other", true},
        {"/home/u/other", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(task.isHidePath(QString::fromUtf8(c.path)), c.hidden);
    }
}

// Local changes below the root never pass through a symbolic link: with
// root/a -> outside, nothing outside is made, renamed, moved or trashed.
// A listing's entry tells the walk what one look at the item tells: the
// kind, the device and inode, size, time, permission bits and owner.
TEST(SyncPathMappingTest, AListingsEntryIdentifiesItsItemAsALookDoes) {
    vlmtest::TestHome home;
    const QString root = home.path() + QStringLiteral("/Work");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/folder")));
    ASSERT_TRUE(vlmtest::writeFile(root + QStringLiteral("/file.txt"), "12345"));
    ASSERT_TRUE(QFile::setPermissions(root + QStringLiteral("/file.txt"), QFile::ReadOwner));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/file.txt"), root + QStringLiteral("/link")));
    const std::optional<QList<LocalFs::Entry>> entries = LocalFs::list(root);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3);
    for (const LocalFs::Entry& entry : *entries) {
        SCOPED_TRACE(entry.name.toStdString());
        const foldersync::SyncFs::Identity listed = foldersync::SyncFs::identityOf(entry);
        const foldersync::SyncFs::Identity looked = foldersync::SyncFs::identify(entry.path);
        EXPECT_TRUE(listed.exists);
        EXPECT_EQ(listed.isDir, looked.isDir);
        EXPECT_EQ(listed.isFile, looked.isFile);
        EXPECT_EQ(listed.isLink, looked.isLink);
        EXPECT_EQ(listed.dev, looked.dev);
        EXPECT_EQ(listed.ino, looked.ino);
        EXPECT_EQ(listed.size, looked.size);
        EXPECT_EQ(listed.mtimeNs, looked.mtimeNs);
        EXPECT_EQ(listed.mode, looked.mode);
        EXPECT_EQ(listed.uid, looked.uid);
    }
}

// The server walk asks whether each row's local item exists from the names
// of the folder it walks, read once: the answers are a look's at each item,
// an item made since the read exists, and one gone since is the one answer
// that can be late (as it would be had it gone just after its look).
TEST(SyncPathMappingTest, AFolderNamesAnswerAsALookAtEachItemDoes) {
    vlmtest::TestHome home;
    const QString root = home.path() + QStringLiteral("/Work");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/folder/sub")));
    ASSERT_TRUE(vlmtest::writeFile(root + QStringLiteral("/file.txt"), "1"));
    ASSERT_TRUE(vlmtest::writeFile(root + QStringLiteral("/folder/sub/deep.txt"), "2"));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/nowhere"), root + QStringLiteral("/dangling")));
    foldersync::SyncFs::FolderNames names;
    names.reset(root);
    for (const char* relative : {"/file.txt", "/folder", "/dangling", "/missing", "/folder/sub", "/folder/sub/deep.txt",
                                 "/folder/none", "", "/", "/FILE.TXT"}) {
        const QString path = root + QLatin1String(relative);
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(names.exists(path), foldersync::SyncFs::identify(path).exists);
    }
    ASSERT_TRUE(vlmtest::writeFile(root + QStringLiteral("/late.txt"), "3"));
    EXPECT_TRUE(names.exists(root + QStringLiteral("/late.txt")));
    ASSERT_TRUE(QFile::remove(root + QStringLiteral("/file.txt")));
    EXPECT_TRUE(names.exists(root + QStringLiteral("/file.txt")));
    // Read again for the next folder, and no folder at all: each looked at.
    names.reset(root);
    EXPECT_FALSE(names.exists(root + QStringLiteral("/file.txt")));
    names.reset(root + QStringLiteral("/folder"));
    EXPECT_TRUE(names.exists(root + QStringLiteral("/folder/sub")));
    names.reset();
    EXPECT_TRUE(names.exists(root + QStringLiteral("/late.txt")));
    EXPECT_FALSE(names.exists(root + QStringLiteral("/file.txt")));
}

TEST(SyncPathMappingTest, ALinkBelowTheRootCarriesNoChangeOutside) {
    vlmtest::TestHome home;
    LoadString::shareLoadString().reset();
    const QString root = home.path() + QStringLiteral("/Work");
    const QString outside = home.path() + QStringLiteral("/Outside");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/real")));
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/inner")));
    ASSERT_TRUE(vlmtest::writeFile(outside + QStringLiteral("/victim.txt"), "keep me"));
    ASSERT_TRUE(vlmtest::writeFile(root + QStringLiteral("/real/f.txt"), "f"));
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/a")));
    QByteArray before;
    ASSERT_EQ(
        vlmtest::runCommand(QStringLiteral("cd '%1' && find . -printf '%p %s %T@\\n' | sort").arg(outside), &before),
        0);

    SyncPath pair;
    pair.setStrLocalPath(root);
    pair.setStrSvrPath(QStringLiteral("/Documents/Work"));
    pair.setBSaveCopy(true);
    const QString viaLink = root + QStringLiteral("/a/victim.txt");
    EXPECT_FALSE(foldersync::SyncFs::isConfined(root, viaLink));
    EXPECT_TRUE(foldersync::SyncFs::isConfined(root, root + QStringLiteral("/real/f.txt")));
    EXPECT_EQ(pair.editFile(viaLink, QStringLiteral("renamed.txt"), true, false), -1);
    EXPECT_EQ(pair.editFolder(root + QStringLiteral("/a/inner"), QStringLiteral("x"), true, false), -1);
    EXPECT_FALSE(pair.syncDeletePath(viaLink, {}, true));
    EXPECT_FALSE(pair.cutPath(viaLink, root + QStringLiteral("/real")));
    EXPECT_FALSE(pair.cutPath(root + QStringLiteral("/real/f.txt"), root + QStringLiteral("/a")));
    EXPECT_FALSE(pair.pastPath(root + QStringLiteral("/real/f.txt"), root + QStringLiteral("/a/inner")));
    EXPECT_FALSE(pair.moveExistLocalPathToCache(viaLink, true));
    EXPECT_EQ(pair.createNewFodler(4, root, QStringLiteral(""), QStringLiteral("/Documents/Work"),
                                   QStringLiteral("/Documents/Work/a/made")),
              -1);
    EXPECT_FALSE(pair.syncTransferPath(1, root, QStringLiteral(""), QStringLiteral("/Documents/Work"),
                                       QStringLiteral("/Documents/Work/a/victim.txt"), 0, 7));
    // The link itself is an item of the pair: it goes to the trash as a link.
    EXPECT_TRUE(pair.syncDeletePath(root + QStringLiteral("/a"), {}, true));

    QByteArray after;
    ASSERT_EQ(
        vlmtest::runCommand(QStringLiteral("cd '%1' && find . -printf '%p %s %T@\\n' | sort").arg(outside), &after), 0);
    EXPECT_EQ(after, before);
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/real/renamed.txt")));
}

}  // namespace
