// Remote-shortcut files: round trips of the keyed archive, python3's plistlib
// as the judge of its form both ways, the UTF-16 text form, the MIME type of
// the extension, and against the emulator's test seed the pane's shortcut in
// a server folder, the desktop's, and opening one through the application
// delegate.
#include "ServerPaneFixture.h"

#include "server/RemoteShortcut.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FileManagerAppDelegate.h"

#include <NSString+ServerPath.h>
#include <PropertyList.h>
#include <TestHome.h>
#include <VLMMessagebox.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace {

const QString kTextPath = QStringLiteral("ServerPath");
const QString kTextUser = QStringLiteral("CustomerID");

// The string tables of the program, for tests without the emulator.
class StringTables {
public:
    StringTables() {
        const QString name = QStringLiteral("strings/en.lproj/resource.strings");
        m_bundle.writeFile(name, vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + name));
        LoadString::shareLoadString().reset();
    }
    ~StringTables() { LoadString::shareLoadString().reset(); }

private:
    vlmtest::FixtureBundle m_bundle;
};

struct Read {
    bool ok;
    QString path;
    QString user;
};

Read readShortcut(const QString& file) {
    server::RemoteShortcut shortcut;
    const bool ok = shortcut.readRemoteShortcutFile(file);
    return {ok, shortcut.strPath(), shortcut.strUserID()};
}

QString text(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }

// Shell-quoted, for the fixed commands of these tests.
QString quoted(const QString& path) { return QLatin1Char('\'') + path + QLatin1Char('\''); }

}  // namespace

// Write then read gives back the two values; the folder is made first; a
// path that cannot be a file answers false.
TEST(RemoteShortcut, RoundTrips) {
    StringTables tables;
    vlmtest::TestHome home;
    const struct {
        const char* name;
        QString path;
        QString user;
        QString keys;  // both keys made this one when not null
    } cases[] = {
        {"root", QStringLiteral("/"), QStringLiteral("1001"), QString()},
        {"non-ASCII", QStringLiteral("/Fotos 日本/Résumé été.txt"), QStringLiteral("1001"), QString()},
        {"share path", QStringLiteral("//bob/Music"), QStringLiteral("1002"), QString()},
        {"empty values", QStringLiteral(""), QStringLiteral(""), QString()},
        {"path equals the id", QStringLiteral("1001"), QStringLiteral("1001"), QString()},
        // One entry: the customer id's.
        {"equal keys", QStringLiteral("/Projects"), QStringLiteral("1001"), QStringLiteral("Key")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = home.path() + "/new folder/" + c.name + ".vlmlink";
        server::RemoteShortcut out;
        EXPECT_EQ(out.strPathKey(), kTextPath);
        EXPECT_EQ(out.strUserIDKey(), kTextUser);
        if (!c.keys.isNull()) {
            out.setStrPathKey(c.keys);
            out.setStrUserIDKey(c.keys);
        }
        out.setStrPath(c.path);
        out.setStrUserID(c.user);
        ASSERT_TRUE(out.createRemoteShortcutFile(file));
        server::RemoteShortcut in;
        if (!c.keys.isNull()) {
            in.setStrPathKey(c.keys);
            in.setStrUserIDKey(c.keys);
        }
        ASSERT_TRUE(in.readRemoteShortcutFile(file));
        EXPECT_EQ(in.strPath(), c.keys.isNull() ? c.path : c.user);
        EXPECT_EQ(in.strUserID(), c.user);
        EXPECT_FALSE(in.strPath().isNull());
    }
    // A file where a folder would have to be.
    ASSERT_TRUE(vlmtest::writeFile(home.path() + "/plain", "x"));
    server::RemoteShortcut blocked;
    EXPECT_FALSE(blocked.createRemoteShortcutFile(home.path() + "/plain/a.vlmlink"));
    // Nothing to read.
    EXPECT_FALSE(readShortcut(home.path() + "/missing.vlmlink").ok);
    EXPECT_FALSE(readShortcut(home.path()).ok);
}

// python3's plistlib reads ours as a keyed archive: the header, "$null"
// first, the dictionary's class, the values found through the UIDs.
TEST(RemoteShortcut, PlistlibReadsOurArchive) {
    StringTables tables;
    vlmtest::TestHome home;
    const QString file = home.path() + "/ours.vlmlink";
    server::RemoteShortcut out;
    out.setStrPath(QStringLiteral("/Fotos 日本"));
    out.setStrUserID(QStringLiteral("1001"));
    ASSERT_TRUE(out.createRemoteShortcutFile(file));
    EXPECT_TRUE(vlmtest::readFile(file).startsWith("bplist00"));
    QByteArray printed;
    ASSERT_EQ(vlmtest::runCommand(
                  QStringLiteral(
                      "python3 -c 'import plistlib,sys,json\n"
                      "m = plistlib.load(open(sys.argv[1], \"rb\")); o = m[\"$objects\"]\n"
                      "d = o[m[\"$top\"][\"RemoteShorcutArchiveKey\"].data]; c = o[d[\"$class\"].data]\n"
                      "print(json.dumps([m[\"$version\"], m[\"$archiver\"], o[0], c[\"$classname\"], c[\"$classes\"], "
                      "{o[k.data]: o[v.data] for k, v in zip(d[\"NS.keys\"], d[\"NS.objects\"])}], "
                      "ensure_ascii=False))' %1")
                      .arg(quoted(file)),
                  &printed),
              0);
    EXPECT_EQ(QString::fromUtf8(printed).trimmed(),
              QStringLiteral("[100000, \"NSKeyedArchiver\", \"$null\", \"NSDictionary\", [\"NSDictionary\", "
                             "\"NSObject\"], {\"CustomerID\": \"1001\", \"ServerPath\": \"/Fotos 日本\"}]"));
}

// Archives made by others: objects in another order, a mutable dictionary,
// a mutable string, "$null" as a value, in binary (plistlib) and XML form.
// An archive without the root key, or with it on something that is no
// dictionary, leaves the fields.
TEST(RemoteShortcut, ReadsArchivesOfOtherMakers) {
    StringTables tables;
    vlmtest::TestHome home;
    const QString made = home.path() + "/theirs.vlmlink";
    ASSERT_EQ(vlmtest::runCommand(
                  QStringLiteral(
                      "python3 -c 'import plistlib,sys\nU = plistlib.UID\n"
                      "o = [\"$null\", {\"$classname\": \"NSMutableDictionary\", \"$classes\": "
                      "[\"NSMutableDictionary\", \"NSDictionary\", \"NSObject\"]}, \"CustomerID\", "
                      "{\"NS.string\": \"/Documents/Notes\", \"$class\": U(6)}, "
                      "{\"NS.objects\": [U(5), U(3)], \"NS.keys\": [U(2), U(5)], \"$class\": U(1)}, \"ServerPath\", "
                      "{\"$classname\": \"NSMutableString\", \"$classes\": [\"NSMutableString\", \"NSString\", "
                      "\"NSObject\"]}]\n"
                      "o[4][\"NS.objects\"] = [U(7), U(3)]; o.append(\"1001\")\n"
                      "plistlib.dump({\"$top\": {\"RemoteShorcutArchiveKey\": U(4)}, \"$objects\": o, "
                      "\"$archiver\": \"NSKeyedArchiver\", \"$version\": 100000}, open(sys.argv[1], \"wb\"), "
                      "fmt=plistlib.FMT_BINARY)' %1")
                      .arg(quoted(made))),
              0);
    const Read theirs = readShortcut(made);
    EXPECT_TRUE(theirs.ok);
    EXPECT_EQ(theirs.path, QStringLiteral("/Documents/Notes"));
    EXPECT_EQ(theirs.user, QStringLiteral("1001"));

    auto xml = [](const QByteArray& top, const QByteArray& values) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
               "<key>$archiver</key><string>NSKeyedArchiver</string>"
               "<key>$top</key><dict>" +
               top +
               "</dict><key>$objects</key><array><string>$null</string>"
               "<dict><key>$classname</key><string>NSDictionary</string></dict>"
               "<string>ServerPath</string><string>CustomerID</string><string>/Projects</string>"
               "<dict><key>$class</key><dict><key>CF$UID</key><integer>1</integer></dict>"
               "<key>NS.keys</key><array><dict><key>CF$UID</key><integer>2</integer></dict>"
               "<dict><key>CF$UID</key><integer>3</integer></dict></array>"
               "<key>NS.objects</key><array>" +
               values + "</array></dict></array></dict></plist>";
    };
    const QByteArray root = "<key>RemoteShorcutArchiveKey</key><dict><key>CF$UID</key><integer>5</integer></dict>";
    const QByteArray projectsAndNull =
        "<dict><key>CF$UID</key><integer>4</integer></dict>"
        "<dict><key>CF$UID</key><integer>0</integer></dict>";
    const struct {
        const char* name;
        QByteArray bytes;
        bool keeps;
        QString path;
    } cases[] = {
        {"xml", xml(root, projectsAndNull), false, QStringLiteral("/Projects")},
        {"no root key", xml("<key>root</key><dict><key>CF$UID</key><integer>5</integer></dict>", projectsAndNull), true,
         QString()},
        {"root key on a string",
         xml("<key>RemoteShorcutArchiveKey</key><dict><key>CF$UID</key><integer>4</integer></dict>", projectsAndNull),
         true, QString()},
        {"UID past the end",
         xml("<key>RemoteShorcutArchiveKey</key><dict><key>CF$UID</key><integer>99</integer></dict>", projectsAndNull),
         true, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = home.path() + "/xml.vlmlink";
        ASSERT_TRUE(vlmtest::writeFile(file, c.bytes));
        server::RemoteShortcut shortcut;
        shortcut.setStrPath(QStringLiteral("kept"));
        shortcut.setStrUserID(QStringLiteral("kept"));
        ASSERT_TRUE(shortcut.readRemoteShortcutFile(file));
        EXPECT_EQ(shortcut.strPath(), c.keeps ? QStringLiteral("kept") : c.path);
        // "$null" reads as nil.
        if (!c.keeps) {
            EXPECT_TRUE(shortcut.strUserID().isNull());
        }
    }
}

// The text form, made with iconv: the first closing tag and the first
// opening tag before it, untrimmed; a missing tag gives nil; bytes that are
// no UTF-16 big-endian text leave the fields.
TEST(RemoteShortcut, ReadsTheTextForm) {
    StringTables tables;
    vlmtest::TestHome home;
    const struct {
        const char* name;
        const char* printf;  // printf's format: the text before iconv
        const char* after;   // raw bytes appended after iconv
        bool keeps;
        QString path;  // null: nil
        QString user;
    } cases[] = {
        {"plain", "<ServerPath>/Documents</ServerPath><CustomerID>1001</CustomerID>", "", false,
         QStringLiteral("/Documents"), QStringLiteral("1001")},
        {"untrimmed, non-ASCII", "<CustomerID>1001</CustomerID>\\n<ServerPath> /Fotos 日本 </ServerPath>", "", false,
         QStringLiteral(" /Fotos 日本 "), QStringLiteral("1001")},
        {"tag twice", "<ServerPath>/a<ServerPath>/b</ServerPath></ServerPath><CustomerID>7</CustomerID>", "", false,
         QStringLiteral("/a<ServerPath>/b"), QStringLiteral("7")},
        {"closing without opening", "</ServerPath><ServerPath>/a<CustomerID>7</CustomerID>", "", false, QString(),
         QStringLiteral("7")},
        {"no tags", "just text", "", false, QString(), QString()},
        {"odd length", "<ServerPath>/a</ServerPath>", "\\n", true, QString(), QString()},
        {"lone high surrogate", "<ServerPath>/a</ServerPath>", "\\330\\000\\000A", true, QString(), QString()},
        {"lone low surrogate", "<ServerPath>/a</ServerPath>", "\\334\\000", true, QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = home.path() + "/text.vlmlink";
        ASSERT_EQ(
            vlmtest::runCommand(QStringLiteral("printf '%1' | iconv -f UTF-8 -t UTF-16BE > %2 && printf '%3' >> %2")
                                    .arg(QString::fromUtf8(c.printf), quoted(file), QString::fromLatin1(c.after))),
            0);
        server::RemoteShortcut shortcut;
        ASSERT_TRUE(shortcut.readRemoteShortcutFile(file));
        if (c.keeps) {
            // The values at creation: empty, not nil.
            EXPECT_EQ(shortcut.strPath(), QStringLiteral(""));
            EXPECT_FALSE(shortcut.strPath().isNull());
            EXPECT_FALSE(shortcut.strUserID().isNull());
            continue;
        }
        EXPECT_EQ(shortcut.strPath(), c.path);
        EXPECT_EQ(shortcut.strPath().isNull(), c.path.isNull());
        EXPECT_EQ(shortcut.strUserID(), c.user);
        EXPECT_EQ(shortcut.strUserID().isNull(), c.user.isNull());
    }
    // A byte-order mark ahead of the text.
    const QString bom = home.path() + "/bom.vlmlink";
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("printf '\\376\\377' > %1 && printf '<ServerPath>/b</ServerPath>' | "
                                                 "iconv -f UTF-8 -t UTF-16BE >> %1")
                                      .arg(quoted(bom))),
              0);
    EXPECT_EQ(readShortcut(bom).path, QStringLiteral("/b"));

    EXPECT_TRUE(server::RemoteShortcut::findDataByKey(QString(), kTextPath).isNull());
    EXPECT_TRUE(server::RemoteShortcut::findDataByKey(QStringLiteral("<a>1</a>"), QString()).isNull());
    EXPECT_EQ(server::RemoteShortcut::findDataByKey(QStringLiteral("<a></a>"), QStringLiteral("a")),
              QStringLiteral(""));
}

// The desktop knows the extension by the program's MIME package.
TEST(RemoteShortcut, TheExtensionHasItsMimeType) {
    StringTables tables;
    vlmtest::TestHome home;
    const QString packages = home.dataHome() + "/mime/packages";
    ASSERT_TRUE(QDir().mkpath(packages));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/velmora-remote-shortcut.xml"),
                            packages + "/velmora-remote-shortcut.xml"));
    ASSERT_EQ(vlmtest::runCommand("update-mime-database " + quoted(home.dataHome() + "/mime")), 0);
    const QString file = home.path() + "/Projects" + server::RemoteShortcut::fileExtension();
    server::RemoteShortcut shortcut;
    shortcut.setStrPath(QStringLiteral("/Projects"));
    ASSERT_TRUE(shortcut.createRemoteShortcutFile(file));
    QByteArray type;
    // xdg-mime asks gio under this desktop, which reads the shared MIME database.
    ASSERT_EQ(vlmtest::runCommand("XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype " + quoted(file), &type), 0);
    EXPECT_EQ(type.trimmed(), "application/x-velmora-remote-shortcut");
    QByteArray out;
    EXPECT_EQ(vlmtest::runCommand(
                  QStringLiteral("desktop-file-validate " VLM_SOURCE_RESOURCES_DIR "/velmora-filemanager.desktop 2>&1"),
                  &out),
              0)
        << out.constData();
}

// ---------------------------------------------------------------- against the emulator

namespace {

class QuietView : public MainWindowView {
public:
    void setWindowTitle(const QString&) override {}
    void setItemTitle(const QString&, const QString&) override {}
    void setItemEnabled(const QString&, bool) override {}
    void setItemImage(const QString&, const QString&) override {}
    void setItemTextColor(const QString&, bool) override {}
    void setStatusText(const QString&) override {}
    void miniaturize() override {}
    bool isDarkAppearance() const override { return false; }
    void selectAll(QObject*) override {}
};

class RemoteShortcutPaneTest : public vlmtest::ServerPaneFixture {
protected:
    void SetUp() override {
        ServerPaneFixture::SetUp();
        Neighbours n = Neighbours::current();
        n.makeRemoteShortcut = [] { return std::make_unique<server::RemoteShortcut>(); };
        Neighbours::install(n);
    }
    QStringList serverNames(const QString& folder) {
        PathInfoArray children;
        EXPECT_EQ(tree().GetSubList(folder, children, false, false), KespNoError);
        QStringList names;
        for (const auto& child : children) names << child->name();
        return names;
    }
    QStringList filesBelow(const QString& folder) {
        QStringList out;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next();
        return out;
    }
};

}  // namespace

// The pane's shortcut to the clicked folder goes up once, into that folder,
// under a name its children do not have (ignoring case, on the server), and
// leaves nothing in the cache.
TEST_F(RemoteShortcutPaneTest, TheFolderShortcutReachesItsFolderOnce) {
    // A namesake that differs in case only.
    const QString namesake = m_home.path() + "/namesake";
    ASSERT_TRUE(vlmtest::writeFile(namesake, "someone's file"));
    ASSERT_NE(m_emu.placeFile(QStringLiteral("ann"), QStringLiteral("\\Projects\\PROJECTS.VLMLINK"), namesake,
                              QDateTime::currentDateTimeUtc()),
              0u);
    logOn(m_emu.normalUser());
    show(QStringLiteral("/"));
    const QString upload = QStringLiteral("/api/file/Upload.aspx");
    pane->setClickedRow(pane->findRowIndexByPath(QStringLiteral("/Projects")));
    ASSERT_GE(pane->clickedRow(), 0);
    m_emu.clearRequests();
    pane->createRemoteShortcutMenuCurrentPath();
    EXPECT_EQ(m_emu.requests(upload).size(), 1);
    const QString stored =
        m_emu.storedFilePath(QStringLiteral("ann"), QStringLiteral("\\Projects\\Projects 2.vlmlink"));
    ASSERT_FALSE(stored.isEmpty());
    const Read read = readShortcut(stored);
    EXPECT_EQ(read.path, QStringLiteral("/Projects"));
    EXPECT_EQ(read.user, TransferApiUtil::shareTransferApiUtil().customerID());
    EXPECT_EQ(
        vlmtest::readFile(m_emu.storedFilePath(QStringLiteral("ann"), QStringLiteral("\\Projects\\PROJECTS.VLMLINK"))),
        "someone's file");
    EXPECT_TRUE(filesBelow(FMGlobalFunction::getCacheFolder()).filter(QStringLiteral(".vlmlink")).isEmpty());
    // No clicked row: nothing.
    pane->setClickedRow(-1);
    m_emu.clearRequests();
    pane->createRemoteShortcutMenuCurrentPath();
    EXPECT_TRUE(m_emu.requests(upload).isEmpty());
    m_emu.expectNoViolations();
}

// The desktop's shortcut holds the whole server path; names already on the
// desktop (ignoring case) give " 2", " 3".
TEST_F(RemoteShortcutPaneTest, DesktopShortcutsGetFreeNames) {
    logOn(m_emu.normalUser());
    const QString desktop = FMGlobalFunction::getCurrentUserDesktopPath();
    ASSERT_TRUE(vlmtest::writeFile(desktop + "/plan.TXT.VLMLINK", "mine"));
    pane->createRemoteShortcutOnDesktop(QStringLiteral("/Projects/plan.txt"));
    pane->createRemoteShortcutOnDesktop(QStringLiteral("/Projects/plan.txt"));
    pane->createRemoteShortcutOnDesktop(QString());
    EXPECT_EQ(QDir(desktop).entryList(QDir::Files, QDir::Name),
              (QStringList{"plan.TXT.VLMLINK", "plan.txt 2.vlmlink", "plan.txt 3.vlmlink"}));
    EXPECT_EQ(vlmtest::readFile(desktop + "/plan.TXT.VLMLINK"), "mine");
    const Read read = readShortcut(desktop + "/plan.txt 3.vlmlink");
    EXPECT_EQ(read.path, QStringLiteral("/Projects/plan.txt"));
    EXPECT_EQ(read.user, TransferApiUtil::shareTransferApiUtil().customerID());
    // The roots are named as the pane shows them.
    pane->createRemoteShortcutOnDesktop(QStringLiteral("/"));
    EXPECT_TRUE(QFile::exists(desktop + "/My Storage.vlmlink"));
    m_emu.expectNoViolations();
}

// Opening a shortcut file: the session's account opens its folder (a file's
// folder); another account's is refused with a message; a path that climbs
// or is not absolute opens nothing; logged off only the read answers.
TEST_F(RemoteShortcutPaneTest, OpeningAShortcutShowsItsFolder) {
    QuietView view;
    FileManagerAppDelegate delegate(&view);
    const QString file = m_home.path() + "/open.vlmlink";
    auto write = [&](const QString& path, const QString& customer) {
        server::RemoteShortcut shortcut;
        shortcut.setStrPath(path);
        shortcut.setStrUserID(customer);
        ASSERT_TRUE(shortcut.createRemoteShortcutFile(file));
    };
    write(QStringLiteral("/Documents/Notes"), QStringLiteral("1001"));
    EXPECT_TRUE(delegate.applicationOpenFile(file));  // logged off: read only
    EXPECT_TRUE(presenter.shown().empty());

    logOn(m_emu.normalUser());
    const QString ann = TransferApiUtil::shareTransferApiUtil().customerID();
    show(QStringLiteral("/"));
    const struct {
        const char* name;
        QString path;
        QString customer;
        QString shown;  // the folder shown afterwards
        bool refused;
    } cases[] = {
        {"folder", QStringLiteral("/Documents/Notes"), ann, QStringLiteral("/Documents/Notes"), false},
        {"file", QStringLiteral("/Projects/plan.txt"), ann, QStringLiteral("/Projects"), false},
        {"climbing", QStringLiteral("/Documents/../Private"), ann, QStringLiteral("/Projects"), false},
        {"relative", QStringLiteral("Documents"), ann, QStringLiteral("/Projects"), false},
        {"other account", QStringLiteral("/Documents"), QStringLiteral("1002"), QStringLiteral("/Projects"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.path, c.customer);
        const size_t before = presenter.shown().size();
        if (c.refused) presenter.answer(0);
        EXPECT_TRUE(delegate.applicationOpenFile(file));
        EXPECT_EQ(pane->currentDirectory(), c.shown);
        const auto shown = presenter.shown();
        ASSERT_EQ(shown.size() - before, c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(shown.back().informative, text("RemoteShortcutOtherAccount"));
        }
    }
    EXPECT_FALSE(delegate.applicationOpenFile(m_home.path() + "/missing.vlmlink"));
    m_emu.expectNoViolations();
}

// The main menu's desktop command hands the local pane the whole server path
// of the clicked row.
TEST_F(RemoteShortcutPaneTest, TheDesktopCommandPassesTheWholePath) {
    QuietView view;
    FileManagerAppDelegate delegate(&view);
    logOn(m_emu.normalUser());
    show(QStringLiteral("/Projects"));
    pane->setClickedRow(pane->findRowIndexByPath(QStringLiteral("/Projects/plan.txt")));
    ASSERT_GE(pane->clickedRow(), 0);
    delegate.createRemoteShortcutMenuOnDesktopAction();
    EXPECT_EQ(fakes.trace.calls().filter(QStringLiteral("createRemoteShortcutOnDesktop:")),
              QStringList{QStringLiteral("loc.createRemoteShortcutOnDesktop:/Projects/plan.txt")});
    m_emu.expectNoViolations();
}
