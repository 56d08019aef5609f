/*
 * Checks how the local manager reads and describes the file system, mostly by asking an
 * independent source the same question: ls, stat, readlink, findmnt, xdg-mime or Qt's MIME
 * database. Each test starts from a fresh home whose tree is full of awkward names, and calls the
 * manager directly. Where the manager drives a pane, a recording one keeps the calls so that their
 * order can be compared. The mount table, the machine's name file and HOME are shared by the whole
 * process, so a test that redirects one of them has to see it put back.
 */
#include "browser/FMLocFileManager.h"
#include "shell/FMGlobalFunction.h"

#include "ScriptedPane.h"

#include <QtPrinters.h>
#include <TestHome.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using browser::FMLocFileManager;
using vlmtest::runCommand;
using vlmtest::writeFile;

using vlmtest::shellQuoted;

// Names the tests make: spaces, quotes, "%", "#", a leading "-", a line break.
const QStringList kOddNames = {"a b.txt",   "quote\"d.txt", "it's.md",    "100%.txt",  "#hash.png",
                               "-lead.txt", "line\nbreak",  "Report.txt", "report.txt"};

// The tree holds every case the listing must treat apart: odd names, a dot name, a name hidden by
// a list, a folder and a link to that folder.
class FMLocFileManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = home.path() + QStringLiteral("/tree");
        // Each file contains its own name, so sizes vary with the names: "100%.txt" is 8 bytes and
        // "it's.md" is 7.
        for (const QString& name : kOddNames) ASSERT_TRUE(writeFile(root + '/' + name, name.toUtf8()));
        ASSERT_TRUE(writeFile(root + QStringLiteral("/.dot"), "x"));
        ASSERT_TRUE(writeFile(root + QStringLiteral("/secret.txt"), "x"));
        // The .hidden file lists names that are to be left out, one per line. secret.txt exists
        // and must vanish from the listing, while "not-there" matches nothing and must do no harm.
        ASSERT_TRUE(writeFile(root + QStringLiteral("/.hidden"), "secret.txt\nnot-there\n"));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/sub/inner")));
        // The target is relative, so the link leads to the folder "sub" next to it.
        ASSERT_EQ(::symlink("sub", QFile::encodeName(root + QStringLiteral("/link")).constData()), 0);
    }
    // Runs even after a test that an ASSERT cut short, so a made-up mount table never reaches the
    // next one.
    void TearDown() override { FMGlobalFunction::setMountInfoPath(QString()); }

    vlmtest::TestHome home;
    QString root;
    FMLocFileManager manager;
};

TEST_F(FMLocFileManagerTest, ListsWhatLsShowsButDotNamesHiddenNamesAndDev) {
    QByteArray out;
    // The names are separated by zero bytes, because one of them contains a line break and would
    // otherwise count as two.
    ASSERT_EQ(runCommand(QStringLiteral("ls -A --zero ") + shellQuoted(root), &out), 0);
    QStringList expected;
    // Takes the hidden names out of what ls shows. The empty piece after the last zero byte goes
    // too.
    for (const QByteArray& name : out.split('\0'))
        if (!name.isEmpty() && !name.startsWith('.') && name != "secret.txt") expected << QFile::decodeName(name);
    QStringList listed;
    for (const QString& path : manager.getCurSubPathArray(root)) {
        EXPECT_TRUE(path.startsWith(root + '/')) << path.toStdString();
        // Cuts off the root and the slash after it, which leaves the bare name as ls prints it.
        listed << path.mid(root.size() + 1);
    }
    // Both lists are sorted, so the test says nothing about the order in which the manager lists.
    expected.sort();
    listed.sort();
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(manager.getCurSubItemCount(root), quint64(expected.size()));

    // "/" without /dev.
    ASSERT_EQ(runCommand(QStringLiteral("ls -A --zero /"), &out), 0);
    // Makes sure that this system has a /dev at all, since its absence from the manager's list
    // would prove nothing otherwise. The explicit length keeps the zero byte in the search.
    EXPECT_TRUE(out.contains(QByteArray("dev\0", 4)));
    EXPECT_FALSE(manager.getCurSubPathArray(QStringLiteral("/")).contains(QStringLiteral("/dev")));

    // Nothing for a null folder, nothing for an unreadable one.
    EXPECT_FALSE(LocalFs::list(QString()).has_value());
    // Two kinds of nothing: a null path gives no list, while a folder that can't be read gives a
    // list without entries.
    ASSERT_TRUE(LocalFs::list(root + QStringLiteral("/missing")).has_value());
    EXPECT_TRUE(LocalFs::list(root + QStringLiteral("/missing"))->isEmpty());
}

// Each listed item is described three times, by stat, by the attribute map and by the node, and
// the three have to agree.
TEST_F(FMLocFileManagerTest, AttributesAndNodesAgreeWithStat) {
    const QStringList entries = manager.getCurSubPathArray(root);
    ASSERT_FALSE(entries.isEmpty());
    const FileAttributeNodes nodes = manager.getCurSubItems(root);
    ASSERT_EQ(nodes.size(), entries.size());
    for (const auto& node : nodes) {
        const QString path = node->filePath();
        SCOPED_TRACE(path.toStdString());
        QByteArray out;
        // Size, time and kind in one line. The kind can be several words, such as "symbolic link",
        // so it is looked for in the whole output and not taken from a field.
        ASSERT_EQ(runCommand(QStringLiteral("stat -c '%s %Y %F' ") + shellQuoted(path), &out), 0);
        const QList<QByteArray> fields = out.trimmed().split(' ');
        // stat doesn't follow links, so the link to "sub" is no directory here. Its size is the
        // length of its target's name, 3.
        const bool folder = out.contains("directory");
        const QVariantMap attributes = manager.getFileAttribute(path);
        EXPECT_EQ(attributes.value("Path").toString(), path);
        EXPECT_EQ(attributes.value("Name").toString(), QFileInfo(path).fileName());
        // stat gives a directory a size as well, but the manager reports 0 for folders.
        EXPECT_EQ(attributes.value("Size").toULongLong(), folder ? 0u : fields[0].toULongLong());
        EXPECT_EQ(attributes.value("DateModified").toDateTime().toSecsSinceEpoch(), fields[1].toLongLong());
        EXPECT_EQ(node->getFileSize(), std::optional<quint64>(folder ? 0u : fields[0].toULongLong()));
        EXPECT_EQ(node->getFileDateModified().toSecsSinceEpoch(), fields[1].toLongLong());
        EXPECT_EQ(node->name(), QFileInfo(path).fileName());
        EXPECT_EQ(node->isLeaf(), !folder);  // a link to a folder is a leaf
        // Holds for files and folders alike, so this number does not tell a leaf from a folder;
        // isLeaf() does.
        EXPECT_EQ(node->childCount(), 1u);
        EXPECT_EQ(node->permission(), 7);
        EXPECT_TRUE(node->isCaseSensitive());
        if (folder) {
            EXPECT_EQ(node->fileKind(), QStringLiteral("Folder"));
        } else if (out.contains("regular")) {
            // Overwrites the output of stat. That is fine at this point, as the fields were split
            // off and the kind was tested before.
            ASSERT_EQ(runCommand(QStringLiteral("xdg-mime query filetype ") + shellQuoted(path) + " 2>/dev/null", &out),
                      0);
            const QMimeType type = QMimeDatabase().mimeTypeForName(QString::fromUtf8(out.trimmed()));
            // xdg-mime also looks at the content; where it finds the same type
            // as the name says, the kind is that type's description.
            if (type == QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension)) {
                EXPECT_EQ(node->fileKind(), type.comment());
            }
        }
    }
    // A missing path gives an empty map, and a null node from the call below.
    EXPECT_EQ(manager.getFileAttribute(root + QStringLiteral("/missing")), QVariantMap());
    EXPECT_EQ(manager.getFileAttributeByPath(root + QStringLiteral("/missing")), nullptr);
    EXPECT_TRUE(manager.isDirectory(root + QStringLiteral("/sub")));
    // A link is judged by itself and not by its target, in keeping with its being a leaf.
    EXPECT_FALSE(manager.isDirectory(root + QStringLiteral("/link")));
    EXPECT_TRUE(manager.isLinkFile(root + QStringLiteral("/link")));
    EXPECT_FALSE(manager.isFilePackage(root + QStringLiteral("/sub")));
}

// Kinds and icons are looked up once per name ending: each must still be
// what the MIME database gives for the name itself. Names made from every
// pattern the database knows (suffixes, whole names such as "Makefile",
// prefixes such as "README*", other wildcards), two per pattern so that the
// second meets the first's ending, in both letter cases, and in one listing.
TEST_F(FMLocFileManagerTest, KindsAndIconsAreTheDatabasesForEveryNameOfAListing) {
    const QMimeDatabase database;
    QSet<QString> names;
    // Turns a pattern into a name that fits it. "*.[ch]" first becomes "*.c" and then, with the
    // stem "notes", "notes.c".
    const auto nameOf = [](QString glob, const QString& stem) {
        // A bracket class becomes its first character, "*" the stem, "?" a letter.
        static const QRegularExpression klass(QStringLiteral("\\[!?\\^?([^\\]])[^\\]]*\\]"));
        glob.replace(klass, QStringLiteral("\\1"));
        return glob.replace(QLatin1Char('*'), stem).replace(QLatin1Char('?'), QLatin1Char('q'));
    };
    // "*.txt" yields four names: "notes.txt", "NOTES.TXT", "Report 2.txt" and "REPORT 2.TXT". A
    // pattern without wildcards yields only two, as the set drops repeats. Dot names are left out
    // because the listing would hide them.
    for (const QMimeType& type : database.allMimeTypes())
        for (const QString& glob : type.globPatterns())
            for (const QString& stem : {QStringLiteral("notes"), QStringLiteral("Report 2")})
                for (const QString& name : {nameOf(glob, stem), nameOf(glob, stem).toUpper()})
                    if (!name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/')))
                        names.insert(name);
    // Names picked by hand for endings that are hard to cut: several dots, double suffixes,
    // version numbers and no suffix at all.
    for (const char* name : {"Makefile", "makefile.am", "CMakeLists.txt", "README", "README.md", "readme.txt", "plain",
                             "v1.2.txt", "a.b.c.d.tar.gz", "x.TXT", "core", "lib.so.6", "page.3", "x~"})
        names.insert(QString::fromLatin1(name));
    const QString folder = home.path() + QStringLiteral("/kinds");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The files are empty, so their content can't hint at a type that the name doesn't give.
    for (const QString& name : names) ASSERT_TRUE(writeFile(folder + '/' + name, QByteArray())) << name.toStdString();
    // Guards against a machine with a poor MIME database, on which the test would pass while
    // checking hardly anything.
    ASSERT_GT(names.size(), 1000);

    const FileAttributeNodes nodes = manager.getCurSubItems(folder);
    // No name may have been lost, including those that differ from another only in case.
    ASSERT_EQ(nodes.size(), names.size());
    int checked = 0;
    for (const auto& node : nodes) {
        // MatchExtension goes by the name alone and doesn't open the file, so this is a fresh
        // lookup for each full name.
        const QMimeType type = database.mimeTypeForFile(node->name(), QMimeDatabase::MatchExtension);
        EXPECT_EQ(node->fileKind(), type.comment()) << node->name().toStdString();
        checked += node->fileKind() == type.comment();
    }
    EXPECT_EQ(checked, nodes.size());
    // The icon of a listed node, made without looking at the file again, is
    // the one a look at the file gives.
    for (const auto& node : nodes)
        EXPECT_EQ(manager.getIconForListedFile(*node), manager.getIconForFile(node->filePath(), false))
            << node->name().toStdString();
    // The pane's icons go the same road.
    for (const QString& name : {QStringLiteral("CMakeLists.txt"), QStringLiteral("notes.txt"),
                                QStringLiteral("README.md"), QStringLiteral("x.TAR.GZ"), QStringLiteral("plain")}) {
        // An icon string begins with the type's own icon name and then its generic one, each
        // followed by "|".
        const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
        // The second path lies in a folder that doesn't exist. The icon must be the same, since
        // the name is enough to find it.
        for (const QString& path : {folder + '/' + name, folder + QStringLiteral("/missing/") + name})
            EXPECT_TRUE(
                manager.getIconForFile(path, false).startsWith(type.iconName() + '|' + type.genericIconName() + '|'))
                << path.toStdString();
    }
}

// Gives five different things the same ".txt" ending, so that an icon chosen from the ending alone
// would be wrong for most of them.
TEST_F(FMLocFileManagerTest, ListedLinksPipesAndFoldersKeepTheIconsOfWhatTheyAre) {
    const QString folder = home.path() + QStringLiteral("/special");
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/notes.txt"), "x"));
    // A folder with a file's suffix, which must still get a folder's icon.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/photos.txt")));
    ASSERT_EQ(::symlink("notes.txt", QFile::encodeName(folder + QStringLiteral("/link.txt")).constData()), 0);
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(folder + QStringLiteral("/broken.txt")).constData()), 0);
    // Opening a pipe for reading blocks until somebody writes to it, so a lookup that opened this
    // one would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/pipe.txt")).constData(), 0600), 0);

    const FileAttributeNodes nodes = manager.getCurSubItems(folder);
    // The broken link counts as well: it is listed although its target doesn't exist.
    ASSERT_EQ(nodes.size(), 5);
    QSet<QString> icons;
    for (const auto& node : nodes) {
        const QString icon = manager.getIconForListedFile(*node);
        // The second argument says whether the item is a folder, which is taken from the node
        // here. Both links are leaves, so they are asked for as files.
        EXPECT_EQ(icon, manager.getIconForFile(node->filePath(), !node->isLeaf())) << node->name().toStdString();
        icons.insert(icon);
    }
    // A text file, a folder, a link (whole or broken) and a pipe: four icons.
    EXPECT_EQ(icons.size(), 4);
}

TEST_F(FMLocFileManagerTest, NamesDifferingOnlyInCaseAreBothKeptUnderTheirOwnKeys) {
    const auto folder = manager.getFileAttributeByPath(root);
    ASSERT_TRUE(folder);
    // Fills the node with its folder's items. Until then the children looked up below are not
    // there.
    manager.addCurChildItems(folder);
    const auto upper = folder->childrenDictionary().value(QStringLiteral("Report.txt"));
    const auto lower = folder->childrenDictionary().value(QStringLiteral("report.txt"));
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(upper->filePath(), root + QStringLiteral("/Report.txt"));
    EXPECT_EQ(lower->filePath(), root + QStringLiteral("/report.txt"));
    // If two names had fallen together under one key, the dictionary would be smaller than the
    // list of children.
    EXPECT_EQ(folder->childrenDictionary().size(), folder->children()->size());
}

TEST_F(FMLocFileManagerTest, AliasesAreLinksToTheAbsolutePathAndResolveThroughTheirChain) {
    const QString file = root + QStringLiteral("/a b.txt");
    ASSERT_TRUE(manager.makeAlias(file));
    // The second alias of the same file finds its name taken and gets " 2" at the end.
    ASSERT_TRUE(manager.makeAlias(file));
    for (const QString& alias : {QStringLiteral("/a b.txt alias"), QStringLiteral("/a b.txt alias 2")}) {
        QByteArray out;
        // readlink shows the text stored in the link, one step only, so this proves that the path
        // is absolute and not relative like the fixture's own link.
        ASSERT_EQ(runCommand(QStringLiteral("readlink ") + shellQuoted(root + alias), &out), 0);
        EXPECT_EQ(QFile::decodeName(out.trimmed()), file);
        EXPECT_TRUE(manager.isAliasFile(root + alias));
    }
    // A chain: alias of the alias.
    ASSERT_TRUE(manager.makeAlias(root + QStringLiteral("/a b.txt alias")));
    QString target;
    // Starts out as the wrong answer for a file, so the check further down shows that the call
    // really wrote it.
    bool isFolder = true;
    // Goes through both links to the file itself, not just to the first alias.
    manager.checkAliasFile(root + QStringLiteral("/a b.txt alias alias"), &target, &isFolder);
    // The canonical path is used because the home's own path may lead through links.
    EXPECT_EQ(target, QFileInfo(file).canonicalFilePath());
    EXPECT_FALSE(isFolder);
    // A link to a folder sets the flag the other way.
    manager.checkAliasFile(root + QStringLiteral("/link"), &target, &isFolder);
    EXPECT_TRUE(isFolder);

    // Broken and looping links leave the outs alone.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(root + QStringLiteral("/broken")).constData()), 0);
    // Points at itself, so following it never reaches a file.
    ASSERT_EQ(::symlink("loop", QFile::encodeName(root + QStringLiteral("/loop")).constData()), 0);
    for (const char* name : {"/broken", "/loop"}) {
        // Marks that the call must not touch, neither clearing the text nor changing the flag.
        QString kept = QStringLiteral("kept");
        bool keptFlag = true;
        manager.checkAliasFile(root + QLatin1String(name), &kept, &keptFlag);
        EXPECT_EQ(kept, QStringLiteral("kept"));
        EXPECT_TRUE(keptFlag);
    }
    // No alias is made for something that doesn't exist.
    EXPECT_FALSE(manager.makeAlias(root + QStringLiteral("/missing")));
}

TEST_F(FMLocFileManagerTest, PathMenusWalkUpToTheirRootThenTheComputer) {
    ASSERT_TRUE(writeFile(home.path() + QStringLiteral("/mountinfo"),
                          "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                          "40 22 8:17 / /media rw - vfat /dev/sdb1 rw\n"
                          "41 22 8:33 / /mnt/Disk rw - ext4 /dev/sdc1 rw\n"));
    // Replaces the system's mount table, so the result doesn't depend on the disks of the machine
    // running the test.
    FMGlobalFunction::setMountInfoPath(home.path() + QStringLiteral("/mountinfo"));
    ASSERT_TRUE(writeFile(home.path() + QStringLiteral("/machine-info"), "PRETTY_HOSTNAME=\"Test Machine\"\n"));
    FMLocFileManager::setMachineInfoPath(home.path() + QStringLiteral("/machine-info"));
    // Of the three mounts, the one directly on /media is not offered as a root.
    EXPECT_EQ(manager.getRootPaths(), QStringList({"/", "/mnt/Disk"}));

    vlmtest::RecordingPane pane(manager);
    browser::FMMenu menu;
    // An entry from an earlier use, which must be gone after the refresh.
    menu.addItem(QStringLiteral("old"));
    // This path exists only in the made-up table. The walk goes from "b" to "a" to "Disk" and
    // stops there, as /mnt/Disk is a root; "/mnt" and "/" don't appear. The computer closes the
    // list.
    manager.refreshPathMenuStatus(&menu, QStringLiteral("/mnt/Disk/a/b"));
    QStringList titles, objects;
    for (const auto& item : menu.itemArray()) {
        titles << item.title;
        objects << item.representedObject.toString();
    }
    EXPECT_EQ(titles, QStringList({"b", "a", "Disk", "Test Machine"}));
    // Each entry carries the path it leads to, and the computer carries "FMRoot" in place of a
    // path.
    EXPECT_EQ(objects, QStringList({"/mnt/Disk/a/b", "/mnt/Disk/a", "/mnt/Disk", "FMRoot"}));
    EXPECT_EQ(menu.itemArray().last().iconName, QStringLiteral("computer"));
    EXPECT_TRUE(pane.trace.calls().contains(QStringLiteral("removeAllMenuItems")));

    // The home lies under "/", so this walk goes all the way up. Its middle depends on where the
    // home is, and only both ends are compared.
    manager.refreshPathMenuStatus(&menu, root + QStringLiteral("/sub"));
    titles.clear();
    for (const auto& item : menu.itemArray()) titles << item.title;
    // "sub", "tree", the root and the computer are the least there can be. Stopping here keeps the
    // checks below from reading past a short list.
    ASSERT_GE(titles.size(), 4);
    EXPECT_EQ(titles.mid(0, 2), QStringList({"sub", "tree"}));
    // "/" by the root volume's label, as findmnt reads it; "/" without one.
    QByteArray label;
    // The result of the command is not checked, because a root volume without a label is an
    // ordinary case.
    runCommand(QStringLiteral("findmnt -n -o LABEL /"), &label);
    const QString rootTitle = label.trimmed().isEmpty() ? QStringLiteral("/") : QString::fromUtf8(label.trimmed());
    EXPECT_EQ(titles.mid(titles.size() - 2), QStringList({rootTitle, "Test Machine"}));
    EXPECT_TRUE(menu.itemArray()[0].iconName.startsWith(QStringLiteral("folder|")));

    // The computer itself has nothing above it, so the menu holds that one entry.
    manager.refreshPathMenuStatus(&menu, QStringLiteral("FMRoot"));
    EXPECT_EQ(menu.description(), QStringLiteral("Test Machine -> FMRoot {computer}"));
    // The path is static and TearDown doesn't reset it, so it is put back here.
    FMLocFileManager::setMachineInfoPath(QStringLiteral("/etc/machine-info"));
}

TEST_F(FMLocFileManagerTest, TheFirstTreeShowsAHomeThreeLevelsDown) {
    // Three levels below the fixture's root, and deeper still below "/", where the tree starts.
    const QString homePath = root + QStringLiteral("/sub/inner/me");
    ASSERT_TRUE(writeFile(homePath + QStringLiteral("/Documents/x.txt"), "x"));
    ASSERT_TRUE(writeFile(homePath + QStringLiteral("/notes.txt"), "x"));
    const QByteArray oldHome = qgetenv("HOME");
    // HOME is changed for this one call and restored before the first check, so a failed ASSERT
    // can't leave it wrong.
    qputenv("HOME", QFile::encodeName(homePath));
    vlmtest::RecordingPane pane(manager);
    manager.initOutlineByPath(QStringLiteral("FMRoot"));
    qputenv("HOME", oldHome);
    const QStringList calls = pane.trace.calls();
    ASSERT_GE(calls.size(), 4) << calls.join(" | ").toStdString();
    // The number of items in "/" differs between machines, so only the beginning of this call is
    // compared.
    EXPECT_TRUE(calls[0].startsWith(QStringLiteral("setRootContents:")));
    // The pane gets the directory, then the parent node, then its contents. The 2 stands for
    // "Documents" and "notes.txt".
    EXPECT_EQ(calls.mid(1),
              QStringList({QStringLiteral("setCurrentDirectory:") + homePath,
                           QStringLiteral("setParentNode:") + homePath, QStringLiteral("setCurrentContents:2")}));
    EXPECT_EQ(pane.rootContents().first()->filePath(), QStringLiteral("/"));
    // The levels hang below each other: the home is found from "/".
    const auto found = pane.parentNode();
    ASSERT_TRUE(found);
    // The parent node already has its children, so the same two items are counted on it.
    EXPECT_EQ(found->childCount(), 2u);

    // A missing start folder changes nothing; another path shows it.
    vlmtest::RecordingPane other(manager);
    manager.initOutlineByPath(root + QStringLiteral("/gone"));
    // Not even a part of the pane is updated for a path that is not there.
    EXPECT_EQ(other.trace.calls(), QStringList());
    manager.initOutlineByPath(root + QStringLiteral("/sub"));
    // For a given path the order differs from the start at the computer: the directory is set
    // last, after the contents. The 1 is "inner".
    EXPECT_EQ(other.trace.calls(),
              QStringList({QStringLiteral("setParentNode:") + root + QStringLiteral("/sub"),
                           QStringLiteral("setCurrentContents:1"),
                           QStringLiteral("setCurrentDirectory:") + root + QStringLiteral("/sub")}));
}

TEST_F(FMLocFileManagerTest, TheAddedItemIsTheLastListedChildNotRecorded) {
    // A snapshot of the folder, which later listings are compared against.
    FileAttributeNodes recorded = manager.getCurSubItems(root);
    // With nothing new in the folder the answer is null.
    EXPECT_EQ(manager.getAddedItem(root, recorded), nullptr);
    ASSERT_TRUE(writeFile(root + QStringLiteral("/new.txt"), "n"));
    const auto added = manager.getAddedItem(root, recorded);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->filePath(), root + QStringLiteral("/new.txt"));

    // Watched paths are told apart by case, and the one added first stays first. Once "/a" is
    // removed, "/A" is still there and moves up.
    manager.addToWatched(QStringLiteral("/a"));
    manager.addToWatched(QStringLiteral("/A"));
    manager.addToWatched(QStringLiteral("/a"));
    EXPECT_EQ(manager.getFirstFromWatched(), QStringLiteral("/a"));
    manager.removeFromWatched(QStringLiteral("/a"));
    EXPECT_EQ(manager.getFirstFromWatched(), QStringLiteral("/A"));
}

TEST_F(FMLocFileManagerTest, NewFoldersAreMadeOnlyInAFolderThatExistsAndSyncHearsOfThem) {
    vlmtest::RecordingNeighbours neighbours;
    EXPECT_TRUE(manager.createNewPath(root + QStringLiteral("/new folder")));
    EXPECT_TRUE(manager.isDirectory(root + QStringLiteral("/new folder")));
    // Missing parents are not created along the way, which the check of the "missing" folder
    // confirms.
    EXPECT_FALSE(manager.createNewPath(root + QStringLiteral("/missing/new")));
    EXPECT_FALSE(manager.createNewPath(root + QStringLiteral("/new folder")));  // taken
    EXPECT_FALSE(manager.isDirectory(root + QStringLiteral("/missing")));
    // Three attempts but one report: sync hears of the folder that was made and of neither
    // failure.
    EXPECT_EQ(neighbours.trace.calls(),
              QStringList({QStringLiteral("sync.creatSyncFolderByUser:") + root + QStringLiteral("/new folder:YES")}));
}

}  // namespace
