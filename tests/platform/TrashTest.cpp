#include <StoreFaults.h>
#include <TestHome.h>
#include <Trash.h>

#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

bool touch(const QString& path, const QByteArray& bytes = "x") { return vlmtest::writeFile(path, bytes); }

// Runs with the current folder set to a folder of its own, and puts the old
// one back.
class InFolder {
public:
    explicit InFolder(const QString& folder) : m_old(QDir::currentPath()) { QDir::setCurrent(folder); }
    ~InFolder() { QDir::setCurrent(m_old); }

private:
    QString m_old;
};

}  // namespace

TEST(Trash, ItemsGoToTheHomeTrashWithTheirInformationFiles) {
    vlmtest::TestHome home;
    const QString trash = home.dataHome() + "/Trash";
    const QString first = home.path() + "/a/same name.db";
    const QString second = home.path() + "/b/same name.db";
    const QString folder = home.path() + "/c/100% folder";
    ASSERT_TRUE(touch(first, "first"));
    ASSERT_TRUE(touch(second, "second"));
    ASSERT_TRUE(touch(folder + "/inside"));

    QString inTrash[3];
    ASSERT_TRUE(vlm::trash::moveToTrash(first, &inTrash[0]));
    ASSERT_TRUE(vlm::trash::moveToTrash(second, &inTrash[1]));
    ASSERT_TRUE(vlm::trash::moveToTrash(folder + "/", &inTrash[2]));

    const QString originals[3] = {first, second, folder};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(QFileInfo::exists(originals[i])) << qPrintable(originals[i]);
        EXPECT_TRUE(inTrash[i].startsWith(trash + "/files/")) << qPrintable(inTrash[i]);
        EXPECT_TRUE(QFileInfo::exists(inTrash[i])) << qPrintable(inTrash[i]);
        const QByteArray info = vlmtest::readFile(trash + "/info/" + QFileInfo(inTrash[i]).fileName() + ".trashinfo");
        EXPECT_TRUE(info.startsWith("[Trash Info]\n")) << info.constData();
        EXPECT_TRUE(info.contains("\nPath=" + QUrl::toPercentEncoding(originals[i], "/") + "\n")) << info.constData();
        EXPECT_TRUE(info.contains("\nDeletionDate=")) << info.constData();
    }
    // The same name twice: neither copy replaces the other.
    EXPECT_NE(inTrash[0], inTrash[1]);
    EXPECT_EQ(vlmtest::readFile(inTrash[0]), "first");
    EXPECT_EQ(vlmtest::readFile(inTrash[1]), "second");
    EXPECT_TRUE(QFileInfo::exists(inTrash[2] + "/inside"));
    EXPECT_EQ(QFileInfo(trash).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    EXPECT_FALSE(vlm::trash::moveToTrash(home.path() + "/missing"));
    EXPECT_FALSE(vlm::trash::moveToTrash(QString()));
}

// A trash that cannot be used refuses the move and leaves the item where it
// was: nothing lands in the current folder and nothing hangs.
TEST(Trash, AnUnusableTrashLeavesTheItemInPlace) {
    const struct {
        const char* what;
        const char* fileInsteadOfFolder;  // below $XDG_DATA_HOME
        bool readOnlyInfo;
    } cases[] = {
        {"the trash is a file", "Trash", false},
        {"its info folder is a file", "Trash/info", false},
        {"its files folder is a file", "Trash/files", false},
        {"its info folder cannot be written", nullptr, true},
    };
    for (const auto& c : cases) {
        if (c.readOnlyInfo && ::geteuid() == 0) continue;  // root writes anywhere
        vlmtest::TestHome home;
        QDir().mkpath(home.path() + "/cwd");
        InFolder cwd(home.path() + "/cwd");
        QDir().mkpath(home.dataHome() + "/Trash/files");
        QDir().mkpath(home.dataHome() + "/Trash/info");
        if (c.fileInsteadOfFolder) {
            const QString file = home.dataHome() + "/" + c.fileInsteadOfFolder;
            QDir(file).removeRecursively();
            ASSERT_TRUE(touch(file)) << c.what;
        }
        if (c.readOnlyInfo) QFile::setPermissions(home.dataHome() + "/Trash/info", QFile::ReadOwner | QFile::ExeOwner);
        const QString item = home.path() + "/item.db";
        ASSERT_TRUE(touch(item, "kept"));

        EXPECT_TRUE(vlm::trash::trashFolderFor(item).isNull()) << c.what;
        EXPECT_FALSE(vlm::trash::moveToTrash(item)) << c.what;
        EXPECT_EQ(vlmtest::readFile(item), "kept") << c.what;
        EXPECT_TRUE(QDir(home.path() + "/cwd").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            << c.what;
        if (c.readOnlyInfo)
            QFile::setPermissions(home.dataHome() + "/Trash/info",
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

// Names up to the file system's limit: the information file's name
// ("<name>.trashinfo", "<name>-NNNN.trashinfo" once the name is taken) may
// not fit, and the item then goes under a shortened name; each of two items
// of one name reaches the trash (nothing waits for ever), the original path
// whole in its information file.
TEST(Trash, ItemsWithNamesUpToTheLimitGoToTheTrash) {
    const struct {
        const char* what;
        QString name;
        bool folder;
    } cases[] = {
        {"240 bytes", QString(240, QLatin1Char('a')), false},
        {"241 bytes", QString(241, QLatin1Char('b')), false},
        {"246 bytes, a folder", QString(246, QLatin1Char('c')), true},
        {"255 bytes", QString(255, QLatin1Char('d')), false},
        {"254 bytes of two-byte characters", QString(127, QChar(0x00E9)), false},
    };
    vlmtest::TestHome home;
    const QString trash = home.dataHome() + "/Trash";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString inTrash[2];
        for (int i = 0; i < 2; ++i) {
            const QString item = home.path() + QStringLiteral("/%1/").arg(i) + c.name;
            ASSERT_TRUE(touch(c.folder ? item + "/inside" : item, QByteArray::number(i)));
            ASSERT_TRUE(vlm::trash::moveToTrash(item, &inTrash[i]));
            EXPECT_FALSE(QFileInfo::exists(item));
            EXPECT_TRUE(inTrash[i].startsWith(trash + "/files/")) << qPrintable(inTrash[i]);
            EXPECT_EQ(vlmtest::readFile(c.folder ? inTrash[i] + "/inside" : inTrash[i]), QByteArray::number(i));
            const QByteArray info =
                vlmtest::readFile(trash + "/info/" + QFileInfo(inTrash[i]).fileName() + ".trashinfo");
            EXPECT_TRUE(info.contains("\nPath=" + QUrl::toPercentEncoding(item, "/") + "\n")) << info.constData();
        }
        EXPECT_NE(inTrash[0], inTrash[1]);
    }
}

// On a full disk the information file cannot be written whole: the item
// stays where it was with nothing of it left in the trash, and the move
// fails. With room again it goes, its information file whole.
TEST(Trash, AFullDiskLeavesTheItemWhereItWas) {
    vlmtest::TestHome home;
    const QString trash = home.dataHome() + "/Trash";
    const QString item = home.path() + "/docs/100% report.odt.part";
    ASSERT_TRUE(touch(item, "the user's own"));
    ASSERT_EQ(vlm::trash::trashFolderFor(item), trash);
    const auto inTrash = [&](const char* folder) {
        return QDir(trash + "/" + folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    {
        vlmtest::FullDisk full;
        EXPECT_FALSE(vlm::trash::moveToTrash(item));
    }
    EXPECT_EQ(vlmtest::readFile(item), "the user's own");
    EXPECT_EQ(inTrash("files"), QStringList{});
    EXPECT_EQ(inTrash("info"), QStringList{});

    QString where;
    ASSERT_TRUE(vlm::trash::moveToTrash(item, &where));
    EXPECT_FALSE(QFileInfo::exists(item));
    EXPECT_EQ(vlmtest::readFile(where), "the user's own");
    const QByteArray info = vlmtest::readFile(trash + "/info/" + QFileInfo(where).fileName() + ".trashinfo");
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=" + QUrl::toPercentEncoding(item, "/") + "\nDeletionDate="))
        << info.constData();
    EXPECT_TRUE(info.endsWith("\n")) << info.constData();
}
