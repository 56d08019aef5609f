/*
 * Runs copy, move, rename, duplicate, compress and decompress on real files and compares the
 * results with what cp, mv, zip and unzip make of the same tree. The fixture builds one awkward
 * source tree per test in a temporary home; treeOf turns a folder into a comparable listing and
 * namesIn shows what lies directly in it, hidden leftovers included. Besides the result, the tests
 * check the state after a refusal or a cancel: the old item still there, no partial copy beside
 * it. Tests alter the tree as they go, so the order of steps inside a test matters.
 */
#include <FileOps.h>
#include <TestHome.h>
#include <Trash.h>

#include <QtPrinters.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using vlm::FileOps;
using vlmtest::runCommand;
using vlmtest::writeFile;

// Makes a path one literal shell word. Inside single quotes only the quote itself is special, so
// each one closes the string, adds an escaped quote and reopens it: it's.md becomes 'it'\''s.md'.
QString quoted(const QString& path) {
    QString out = path;
    out.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// Every item below the folder with its type, size, mode and modification
// time, as find prints them, sorted (the folder itself left out). Sizes of
// folders depend on the file system: left out with foldersSized false.
QStringList treeOf(const QString& folder, bool foldersSized = true) {
    QByteArray out;
    // Items end in a NUL and sort -z splits on it, because one fixture name contains a line break.
    // EXPECT is used since ASSERT would return without a value, which a function returning a list
    // cannot do.
    EXPECT_EQ(runCommand(QStringLiteral("find ") + quoted(folder) +
                             QStringLiteral(" -mindepth 1 -printf '%P %y %s %m %T@\\0' | sort -z"),
                         &out),
              0);
    QStringList lines;
    for (const QByteArray& line : out.split('\0')) {
        // The output ends in a NUL, so split leaves an empty piece at the end; an empty folder
        // gives only that piece and thus an empty list.
        if (line.isEmpty()) continue;
        QString text = QString::fromUtf8(line);
        if (!foldersSized) {
            QStringList fields = text.split(QLatin1Char(' '));
            // Names may hold spaces, so the fields are counted from the end: time is last, then
            // mode, size and type. "deep/er d 4096 755 981173106.7" has five fields; index 1 is
            // "d", so the size at index 2 becomes "-".
            if (fields.size() >= 4 && fields[fields.size() - 4] == QLatin1String("d")) fields[fields.size() - 3] = "-";
            text = fields.join(QLatin1Char(' '));
        }
        lines << text;
    }
    return lines;
}

// Hidden makes a leftover temporary with a leading dot visible, and System is needed for pipes and
// broken links. The list is sorted by name, so expected lists have to be written in that order.
QStringList namesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Gives each test a fresh source tree holding the kinds of items that are easily lost or altered
// on the way. Its times, modes and link targets are set explicitly, so that a listing shows when
// one of them was not carried over.
class FileOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        src = home.path() + QStringLiteral("/src");
        // Names with spaces, quotes, "%", "#", a leading "-" and a line break;
        // modes, links (relative, absolute, broken), a pipe, a read-only
        // folder with content, an empty folder.
        for (const char* name : {"a b.txt", "quote\"d.txt", "it's.md", "100%.txt", "#hash", "-lead", "line\nbreak"})
            ASSERT_TRUE(writeFile(src + QLatin1Char('/') + QString::fromUtf8(name), QByteArray(name).repeated(50)));
        ASSERT_TRUE(writeFile(src + QStringLiteral("/deep/er/file.bin"), QByteArray(300000, 'z')));
        ASSERT_TRUE(QDir().mkpath(src + QStringLiteral("/empty")));
        ASSERT_TRUE(writeFile(src + QStringLiteral("/locked/inside.txt"), "locked"));
        // The target is relative to the link's own folder, so in a copy of the tree it points into
        // the copy, while the absolute link below still points into the original.
        ASSERT_EQ(::symlink("deep/er", QFile::encodeName(src + QStringLiteral("/rel link")).constData()), 0);
        ASSERT_EQ(::symlink(QFile::encodeName(src + QStringLiteral("/a b.txt")).constData(),
                            QFile::encodeName(src + QStringLiteral("/abs link")).constData()),
                  0);
        ASSERT_EQ(::symlink("nowhere", QFile::encodeName(src + QStringLiteral("/broken")).constData()), 0);
        // Reading a pipe without a writer blocks, so a copy has to make a new pipe and not open
        // this one for its content.
        ASSERT_EQ(::mkfifo(QFile::encodeName(src + QStringLiteral("/pipe")).constData(), 0640), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(src + QStringLiteral("/-lead")).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(src + QStringLiteral("/it's.md")).constData(), 0600), 0);
        // An old date with a fraction shows both a time that was not kept and one cut to whole
        // seconds. With -h the links get the date themselves; without it touch would follow
        // "broken" and create "nowhere". The star stands outside the quotes so that the shell
        // expands it.
        ASSERT_EQ(runCommand(QStringLiteral("touch -h -d '2001-02-03 04:05:06.789' ") + quoted(src) +
                             QStringLiteral("/* ") + quoted(src + QStringLiteral("/deep/er/file.bin"))),
                  0);
        // Comes last because a folder with mode 0555 would not let an ordinary user create
        // inside.txt in it.
        ASSERT_EQ(::chmod(QFile::encodeName(src + QStringLiteral("/locked")).constData(), 0555), 0);
    }
    // Deleting a file needs write permission on its folder. The copies of "locked" are read-only
    // too, so write is given back to the whole home before it is destroyed.
    void TearDown() override { runCommand(QStringLiteral("chmod -R u+w ") + quoted(home.path())); }

    vlmtest::TestHome home;
    QString src;
};

TEST_F(FileOpsTest, ACopyEqualsCpArchive) {
    const QString ours = home.path() + QStringLiteral("/ours");
    const QString theirs = home.path() + QStringLiteral("/theirs");
    ASSERT_TRUE(QDir().mkpath(ours));
    ASSERT_TRUE(QDir().mkpath(theirs));
    QString copied;
    ASSERT_TRUE(FileOps::copyItem(src, ours, false, {}, &copied));
    EXPECT_EQ(copied, ours + QStringLiteral("/src"));
    ASSERT_EQ(runCommand(QStringLiteral("cp -a ") + quoted(src) + QLatin1Char(' ') + quoted(theirs)), 0);
    const QStringList expected = treeOf(theirs);
    // Guards against two empty listings passing as equal. The tree has 17 items, seven odd names
    // and ten others, and "src" itself makes 18.
    EXPECT_GT(expected.size(), 15);
    EXPECT_EQ(treeOf(ours), expected);
    EXPECT_EQ(namesIn(ours), QStringList({"src"}));  // no temporary left

    // A taken name without replace fails and changes nothing.
    EXPECT_FALSE(FileOps::copyItem(src, ours, false));
    EXPECT_EQ(treeOf(ours), expected);

    // Into itself or below: refused, nothing made.
    EXPECT_FALSE(FileOps::copyItem(src, src, true));
    // The target lies two levels down, so comparing it with the source alone would not be enough.
    // A copy let through here would meet its own output while walking the tree.
    EXPECT_FALSE(FileOps::copyItem(src, src + QStringLiteral("/deep/er"), true));
    EXPECT_FALSE(QFileInfo::exists(src + QStringLiteral("/deep/er/src")));
    EXPECT_FALSE(FileOps::copyItem(src + QStringLiteral("/missing"), ours, false));
}

TEST_F(FileOpsTest, AReplacingCopyTrashesTheOldItemOnlyOnceTheCopyIsWhole) {
    const QString dest = home.path() + QStringLiteral("/dest");
    ASSERT_TRUE(writeFile(dest + QStringLiteral("/src/old only.txt"), "old"));
    ASSERT_TRUE(FileOps::copyItem(src, dest, true));
    // No merge: the old folder went whole to the trash.
    EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/src/old only.txt")));
    // The trash sits in the temporary home's data folder, and the old folder keeps its name and
    // content there. The new "src" must hold only what the source holds, which the next comparison
    // checks.
    EXPECT_TRUE(QFileInfo::exists(home.dataHome() + QStringLiteral("/Trash/files/src/old only.txt")));
    EXPECT_EQ(treeOf(dest + QStringLiteral("/src")), treeOf(src));

    // A copy that fails half-way (cancelled here) keeps the old item and
    // leaves no copy.
    ASSERT_TRUE(writeFile(dest + QStringLiteral("/deep/keep.txt"), "keep"));
    // The callback is asked repeatedly during the copy and true means cancel. Calls one and two
    // give false, the third gives true, so the copy is already under way when it is stopped.
    int asked = 0;
    EXPECT_FALSE(FileOps::copyItem(src + QStringLiteral("/deep"), dest, true, [&] { return ++asked > 2; }));
    EXPECT_TRUE(QFileInfo::exists(dest + QStringLiteral("/deep/keep.txt")));
    // "src" comes from the replacing copy above. A temporary left by the cancelled one would
    // appear as a third name.
    EXPECT_EQ(namesIn(dest), QStringList({"deep", "src"}));
}

TEST_F(FileOpsTest, AReplacingCopyKeepsTheOldItemWhenTheTrashFails) {
    const QString dest = home.path() + QStringLiteral("/dest");
    ASSERT_TRUE(writeFile(dest + QStringLiteral("/a b.txt"), "old"));
    // A trash that is a file cannot take anything.
    ASSERT_TRUE(QDir(home.dataHome() + QStringLiteral("/Trash")).removeRecursively());
    // With a plain file in the place of the trash folder, the old item cannot be moved away. The
    // copy then has to fail as a whole, since going on would mean losing the old item.
    ASSERT_TRUE(writeFile(home.dataHome() + QStringLiteral("/Trash"), "not a folder"));
    EXPECT_FALSE(FileOps::copyItem(src + QStringLiteral("/a b.txt"), dest, true));
    QFile old(dest + QStringLiteral("/a b.txt"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old"));
    // The new content must not stay behind under another name either, so the old file is the only
    // entry.
    EXPECT_EQ(namesIn(dest), QStringList({"a b.txt"}));
    // The source itself is never replaced by its own copy.
    EXPECT_FALSE(FileOps::copyItem(src + QStringLiteral("/a b.txt"), src, true));
    EXPECT_TRUE(QFileInfo::exists(src + QStringLiteral("/a b.txt")));
}

TEST_F(FileOpsTest, ACancelledCopyLeavesNothing) {
    const QString dest = home.path() + QStringLiteral("/dest");
    ASSERT_TRUE(QDir().mkpath(dest));
    int asked = 0;
    EXPECT_FALSE(FileOps::copyItem(src, dest, false, [&] { return ++asked > 5; }));
    // The sixth call is the first to return true (6 > 5). Exactly six calls mean that the copy
    // does not ask again once it has been told to stop.
    EXPECT_EQ(asked, 6);
    EXPECT_EQ(namesIn(dest), QStringList());
}

TEST_F(FileOpsTest, DuplicatesTakeTheNextFreeCopyName) {
    const QString file = src + QStringLiteral("/a b.txt");
    QString made;
    ASSERT_TRUE(FileOps::duplicate(file, {}, &made));
    EXPECT_EQ(made, src + QStringLiteral("/a b copy.txt"));
    ASSERT_TRUE(FileOps::duplicate(file, {}, &made));
    // The plain "copy" name counts as the first, so numbering starts at 2, and the suffix goes
    // before the extension. Names without one, like "deep" and "#hash", get it at the end.
    EXPECT_EQ(made, src + QStringLiteral("/a b copy 2.txt"));
    ASSERT_TRUE(FileOps::duplicate(src + QStringLiteral("/deep"), {}, &made));
    EXPECT_EQ(made, src + QStringLiteral("/deep copy"));
    EXPECT_EQ(treeOf(made), treeOf(src + QStringLiteral("/deep")));
    ASSERT_TRUE(FileOps::duplicate(src + QStringLiteral("/#hash"), {}, &made));
    EXPECT_EQ(made, src + QStringLiteral("/#hash copy"));
    ASSERT_TRUE(FileOps::duplicate(src + QStringLiteral("/rel link"), {}, &made));
    // The link itself is duplicated, not the folder it points to. symLinkTarget makes a relative
    // target absolute from the link's folder; both links lie in src, so the two paths must be the
    // same.
    EXPECT_EQ(QFileInfo(made).symLinkTarget(), QFileInfo(src + QStringLiteral("/rel link")).symLinkTarget());
    EXPECT_FALSE(FileOps::duplicate(src + QStringLiteral("/missing")));
}

TEST_F(FileOpsTest, MovesWithinAndAcrossFileSystemsMatchMv) {
    const QString shm = QStringLiteral("/dev/shm");
    if (!QFileInfo(shm).isWritable()) GTEST_SKIP() << "no /dev/shm";
    vlmtest::TestHome other;  // for mv's twin
    const QString twin = other.path() + QStringLiteral("/src");
    // A move uses up its source, so mv needs a tree of its own. cp -a makes the twin with the same
    // times and modes, which lets the two results be compared later.
    ASSERT_EQ(runCommand(QStringLiteral("cp -a ") + quoted(src) + QLatin1Char(' ') + quoted(twin)), 0);
    // Taken before anything moves, since src is gone afterwards. Folder sizes are left out because
    // this listing is also compared with a tree on another file system.
    const QStringList before = treeOf(src, false);

    // Within: a rename.
    const QString inside = home.path() + QStringLiteral("/moved");
    ASSERT_TRUE(QDir().mkpath(inside));
    QString moved;
    ASSERT_TRUE(FileOps::moveItem(src, inside, {}, &moved));
    EXPECT_EQ(moved, inside + QStringLiteral("/src"));
    EXPECT_EQ(treeOf(moved, false), before);
    EXPECT_FALSE(QFileInfo::exists(src));

    // Across: into /dev/shm, next to what mv makes of the twin.
    QString across = shm + QStringLiteral("/vlm-fileops-%1").arg(::getpid());
    ASSERT_TRUE(QDir().mkpath(across + QStringLiteral("/ours")));
    ASSERT_TRUE(QDir().mkpath(across + QStringLiteral("/theirs")));
    // A rename cannot cross file systems, so here the move has to copy the tree and then remove
    // the source, and all that a rename keeps by itself must be carried over.
    ASSERT_TRUE(FileOps::moveItem(moved, across + QStringLiteral("/ours")));
    ASSERT_EQ(runCommand(QStringLiteral("mv ") + quoted(twin) + QLatin1Char(' ') + quoted(across + "/theirs")), 0);
    EXPECT_FALSE(QFileInfo::exists(moved));
    // Both trees lie in /dev/shm, so folder sizes can be compared here; the next check against the
    // listing from the start has to do without them.
    EXPECT_EQ(treeOf(across + QStringLiteral("/ours")), treeOf(across + QStringLiteral("/theirs")));
    EXPECT_EQ(treeOf(across + QStringLiteral("/ours/src"), false), before);
    // This folder is outside the temporary home and TearDown does not reach it. Write permission
    // comes first because of the read-only "locked" in both trees.
    runCommand(QStringLiteral("chmod -R u+w ") + quoted(across) + QStringLiteral("; rm -rf ") + quoted(across));
}

TEST_F(FileOpsTest, MovesAndRenamesNeverReplace) {
    const QString dest = home.path() + QStringLiteral("/dest");
    ASSERT_TRUE(writeFile(dest + QStringLiteral("/a b.txt"), "theirs"));
    EXPECT_FALSE(FileOps::moveItem(src + QStringLiteral("/a b.txt"), dest));
    EXPECT_TRUE(QFileInfo::exists(src + QStringLiteral("/a b.txt")));
    QFile kept(dest + QStringLiteral("/a b.txt"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("theirs"));

    // Onto a taken file, an empty folder: refused; a case-only rename works.
    EXPECT_FALSE(FileOps::renameNoReplace(src + QStringLiteral("/a b.txt"), src + QStringLiteral("/100%.txt")));
    // A plain POSIX rename puts a folder in the place of an empty one without an error, so this
    // case shows that the target is really protected.
    EXPECT_FALSE(FileOps::renameNoReplace(src + QStringLiteral("/deep"), src + QStringLiteral("/empty")));
    EXPECT_TRUE(QFileInfo::exists(src + QStringLiteral("/empty")));
    EXPECT_TRUE(FileOps::renameNoReplace(src + QStringLiteral("/a b.txt"), src + QStringLiteral("/A B.txt")));
    // The names are read from the listing, because on a file system that ignores case an existence
    // check would find the file under both spellings.
    EXPECT_TRUE(namesIn(src).contains(QStringLiteral("A B.txt")));
    EXPECT_FALSE(namesIn(src).contains(QStringLiteral("a b.txt")));

    // A folder into itself or below: refused.
    EXPECT_FALSE(FileOps::moveItem(src, src + QStringLiteral("/deep")));
    EXPECT_TRUE(QFileInfo(src + QStringLiteral("/deep")).isDir());
}

TEST_F(FileOpsTest, CompressedItemsListAsZipMadeThem) {
    QString zip;
    ASSERT_TRUE(FileOps::compress(src + QStringLiteral("/deep"), &zip));
    EXPECT_EQ(zip, src + QStringLiteral("/deep.zip"));
    QByteArray listing;
    ASSERT_EQ(runCommand(QStringLiteral("unzip -Z1 ") + quoted(zip), &listing), 0);
    // Entries start at the item's own name, not at its full path, and each folder stands before
    // its content.
    EXPECT_EQ(listing, QByteArray("deep/\ndeep/er/\ndeep/er/file.bin\n"));
    ASSERT_TRUE(FileOps::compress(src + QStringLiteral("/deep"), &zip));
    // The number goes before ".zip", and the first archive stays as it is.
    EXPECT_EQ(zip, src + QStringLiteral("/deep 2.zip"));
    // Odd names and a leading "-" are names, not options.
    ASSERT_TRUE(FileOps::compress(src + QStringLiteral("/-lead"), &zip));
    ASSERT_EQ(runCommand(QStringLiteral("unzip -Z1 ") + quoted(zip), &listing), 0);
    EXPECT_EQ(listing, QByteArray("-lead\n"));
    ASSERT_TRUE(FileOps::compress(src + QStringLiteral("/quote\"d.txt"), &zip));
    EXPECT_EQ(zip, src + QStringLiteral("/quote\"d.txt.zip"));
    // A link is stored as a link.
    ASSERT_TRUE(FileOps::compress(src + QStringLiteral("/rel link"), &zip));
    // The listing of unzip -Z starts each entry with its type and mode, "l" for a link, so grep
    // counts the entries stored as links.
    ASSERT_EQ(runCommand(QStringLiteral("unzip -Z ") + quoted(zip) + QStringLiteral(" | grep -c '^l'"), &listing), 0);
    EXPECT_EQ(listing.trimmed(), QByteArray("1"));
    EXPECT_FALSE(FileOps::compress(src + QStringLiteral("/missing")));
    // namesIn lists hidden names as well, so a temporary with a leading dot left by any of the
    // calls above, the failed one included, would show here.
    for (const QString& name : namesIn(src)) EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
}

TEST_F(FileOpsTest, ArchivesUnpackBesideThemAndThoseThatClimbOutAreRefused) {
    const QString work = home.path() + QStringLiteral("/work");
    ASSERT_TRUE(writeFile(work + QStringLiteral("/one/inner.txt"), "one"));
    ASSERT_TRUE(writeFile(work + QStringLiteral("/x.txt"), "x"));
    ASSERT_TRUE(writeFile(work + QStringLiteral("/y.txt"), "y"));
    // The cd makes zip store names relative to work. The sources stay in place, so "one" and
    // "x.txt" are taken when the archives are unpacked beside them.
    ASSERT_EQ(runCommand(QStringLiteral("cd ") + quoted(work) +
                         QStringLiteral(" && zip -qr single.zip one && zip -q several.zip x.txt y.txt && "
                                        "zip -q lone.zip x.txt")),
              0);
    // One top item: in place under a free name ("one" is taken).
    QString out;
    ASSERT_TRUE(FileOps::decompress(work + QStringLiteral("/single.zip"), &out));
    EXPECT_EQ(out, work + QStringLiteral("/one 2"));
    EXPECT_TRUE(QFileInfo(out).isDir());
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/inner.txt")));
    ASSERT_TRUE(FileOps::decompress(work + QStringLiteral("/lone.zip"), &out));
    // For a file the number goes before the extension, while the folder above got it at the end.
    EXPECT_EQ(out, work + QStringLiteral("/x 2.txt"));
    // Several: a folder named after the archive.
    ASSERT_TRUE(FileOps::decompress(work + QStringLiteral("/several.zip"), &out));
    EXPECT_EQ(out, work + QStringLiteral("/several"));
    EXPECT_EQ(namesIn(out), QStringList({"x.txt", "y.txt"}));
    ASSERT_TRUE(FileOps::decompress(work + QStringLiteral("/several.zip"), &out));
    EXPECT_EQ(out, work + QStringLiteral("/several 2"));

    // Entries that climb out or are absolute: refused, nothing written.
    ASSERT_EQ(runCommand(QStringLiteral("cd ") + quoted(work) +
                         QStringLiteral(" && python3 -c \"import zipfile\n"
                                        "z = zipfile.ZipFile('evil.zip', 'w')\n"
                                        "z.writestr('ok.txt', 'ok')\n"
                                        "z.writestr('../escaped.txt', 'x')\n"
                                        "z.close()\n"
                                        "z = zipfile.ZipFile('abs.zip', 'w')\n"
                                        "z.writestr(zipfile.ZipInfo('/tmp/vlm-abs-escaped.txt'), 'x')\n"
                                        "z.close()\"")),
              0);
    // Listed after both archives are made, so they are part of the expected state. evil.zip begins
    // with a harmless ok.txt: one bad entry must refuse the whole archive, and that file may not
    // remain either.
    const QStringList before = namesIn(work);
    EXPECT_FALSE(FileOps::decompress(work + QStringLiteral("/evil.zip")));
    EXPECT_FALSE(FileOps::decompress(work + QStringLiteral("/abs.zip")));
    // Seen from work, "../escaped.txt" lands in home. Seen from a folder inside work it would land
    // in work itself, which the comparison below covers.
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/escaped.txt")));
    EXPECT_EQ(namesIn(work), before);
    EXPECT_FALSE(FileOps::decompress(work + QStringLiteral("/x.txt")));  // not an archive
    EXPECT_EQ(namesIn(work), before);
}

}  // namespace
