// Server folders made level by level against the service emulator, and the
// default sync folders.
#include "shell/FMGlobalFunction.h"

#include <ClientTest.h>
#include <FileNameOfCharacterMapping.h>
#include <PathInfo.h>
#include <PathTreeController.h>
#include <QtPrinters.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

// Serves both as the filter for recorded requests and as the page whose answers are forced, so the
// requests counted here are the same ones a forced status hits.
const QString kFolderPage = QStringLiteral("/api/file/NewEditFolder.aspx");

// Runs folder creation through the client and judges it from the service's side. logOn leaves a
// loaded tree and an empty request record; made then lists the folders asked for, in order, and
// existsOnService looks a folder up afresh. The group share tests below reuse it with their own
// seed.
class ServerFoldersTest : public vlmtest::EmulatorClientTest {
protected:
    // Returns void because the ASSERT macros need it.
    void logOn(const vlmtest::EmulatorUser& user) {
        ASSERT_EQ(TransferApiUtil::Logon(user.name, user.password), KespNoError);
        session();
        ASSERT_EQ(tree().InitSvrPathTree(), KespNoError);
        // Drops the requests of the logon and of the tree set-up, so a test's counts begin with
        // its own calls.
        m_emu.clearRequests();
    }
    static PathTreeController& tree() { return TransferApiUtil::sharePathTreeController(); }

    // The folders asked for since the last clearRequests, in "/" form.
    QStringList made() const {
        QStringList out;
        // The folder path travels in the mapped characters of the service; mapping it back lets
        // tests compare with the plain paths they passed in.
        for (const vlmtest::EmulatorRequest& r : m_emu.requests(kFolderPage))
            out << FileNameOfCharacterMapping::shareFileNameMap().mappingLocal(r.param(QStringLiteral("folderPath")));
        return out;
    }
    bool existsOnService(const QString& path) {
        // The client's tree goes first; otherwise a node left there by the call under test could
        // answer for the service.
        tree().ClearSvrPathTree();
        std::shared_ptr<PathInfo> found;
        // A file of that name counts as missing, and the pointer is tested before it is used.
        return tree().FindPath(path, found, false) == KespNoError && found && found->isFolder();
    }
};

TEST_F(ServerFoldersTest, MissingLevelsAreMadeFromTheTopAndBadNamesMakeNothing) {
    logOn(m_emu.normalUser());
    const struct {
        const char* path;
        quint64 code;
    } refused[] = {
        {"", KespParameterError},
        {"/Documents/.hidden/x", KespInvalidFolderName},
        {"/Documents/ /x", KespInvalidFolderName},
    };
    // The bad name sits in the middle of its path, below the valid "/Documents", so the empty list
    // after the loop shows that a path is refused as a whole before a request goes out.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FMGlobalFunction::createServerDir(QString::fromUtf8(c.path), true), c.code);
    }
    EXPECT_TRUE(made().isEmpty());

    // "/Documents" is in the tree (the root was listed): only the two new levels.
    EXPECT_EQ(FMGlobalFunction::createServerDir(QStringLiteral("/Documents/New/Deeper"), true), KespNoError);
    // The comparison is ordered: the parent has to be asked for before its child.
    EXPECT_EQ(made(), QStringList({"/Documents/New", "/Documents/New/Deeper"}));
    for (const vlmtest::EmulatorRequest& r : m_emu.requests(kFolderPage))
        EXPECT_EQ(r.param(QStringLiteral("folderDescr")), QStringLiteral(""));
    EXPECT_TRUE(existsOnService(QStringLiteral("/Documents/New/Deeper")));
}

TEST_F(ServerFoldersTest, StopCodesEndTheWalkAndAFailedDeepestLevelIsNoSuccess) {
    logOn(m_emu.normalUser());
    // Each path lacks two levels, and `times` is how many folder requests get the forced status.
    // With "7" once, the upper level is refused, the deepest is made and the result is no error;
    // with "7" twice the deepest is refused as well and its code comes back. "18" ends the walk
    // after one request.
    const struct {
        const char* what;
        const char* status;
        int times;
        quint64 code;
        int requests;
    } cases[] = {
        {"negative cash stops at once", "18", 1, KespNegativeCash, 1},
        {"a refused upper level goes on", "7", 1, KespNoError, 2},
        {"a refused deepest level is answered", "7", 2, KespPermissionDenied, 2},
        {"no space at the top goes on", "10", 1, KespNoError, 2},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_emu.clearRequests();
        m_emu.forceStatus(kFolderPage, QString::fromLatin1(c.status).toInt(), c.times);
        // A new top folder per row keeps two levels missing: row 2 asks for "/Projects/Run2" and
        // "/Projects/Run2/Inner", whatever row 1 left behind.
        const QString path = QStringLiteral("/Projects/Run%1/Inner").arg(++n);
        EXPECT_EQ(FMGlobalFunction::createServerDir(path, true), c.code);
        EXPECT_EQ(m_emu.requests(kFolderPage).size(), c.requests);
        // A status still forced would otherwise carry over into the next row.
        m_emu.clearFault(kFolderPage);
    }
}

TEST_F(ServerFoldersTest, ASharePathIsWalkedBelowItsShareRoot) {
    logOn(m_emu.secondUser());
    // "//" lists the owners; ann's share "Projects" lies below hers.
    PathInfoArray owners;
    // Listing the owners first puts "//ann" into the tree, so the walk starts below it and never
    // asks for the owner level.
    ASSERT_EQ(tree().GetSubList(QStringLiteral("//"), owners, false, false), KespNoError);
    ASSERT_FALSE(owners.isEmpty());
    EXPECT_EQ(owners.first()->path(), QStringLiteral("//ann"));
    const QString shareFolder = QStringLiteral("//ann/Projects");
    m_emu.clearRequests();
    const QString target = shareFolder + QStringLiteral("/From Bob/Sub");
    EXPECT_EQ(FMGlobalFunction::createServerDir(target, false), KespNoError);
    // The share folder itself was not listed yet: asked for too, which makes nothing.
    EXPECT_EQ(made(), QStringList({shareFolder, shareFolder + QStringLiteral("/From Bob"), target}));
    // Made in ann's folder.
    TransferApiUtil::Logoff();
    // For the owner the same folder has no "//ann" prefix: "//ann/Projects/From Bob/Sub" is
    // "/Projects/From Bob/Sub".
    logOn(m_emu.normalUser());
    EXPECT_TRUE(existsOnService(QStringLiteral("/Projects/From Bob/Sub")));
}

TEST_F(ServerFoldersTest, DefaultSyncFolders) {
    logOn(m_emu.normalUser());
    // Nobody's group: no writable group share.
    EXPECT_EQ(FMGlobalFunction::getShareGroupWritePath(), QStringLiteral(""));
    // Cloud paths use backslashes, local ones forward slashes under the home folder. The group's
    // local folder is given even though this user has no writable group share.
    EXPECT_EQ(FMGlobalFunction::getDefaultSyncCloudPath(false), QStringLiteral("\\VelmoraSync"));
    EXPECT_EQ(FMGlobalFunction::getDefaultSyncLocalPath(false), QDir::homePath() + QStringLiteral("/VelmoraSync"));
    EXPECT_EQ(FMGlobalFunction::getDefaultSyncLocalPath(true), QDir::homePath() + QStringLiteral("/GroupSync"));
}

}  // namespace

namespace {

// The test seed with a folder "GroupWrite" of the group's administrator
// shared with her group.
class GroupWriteTest : public ServerFoldersTest {
protected:
    // Builds the changed seed once for the suite, before the emulator starts, since the emulator
    // is given the finished file.
    static void SetUpTestSuite() {
        QFile in(QStringLiteral(VLM_TEST_SOURCE_DIR "/service/seeds/test.json"));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QJsonObject seed = QJsonDocument::fromJson(in.readAll()).object();
        QJsonArray users = seed.value(QStringLiteral("users")).toArray();
        // Qt's JSON objects and arrays are values: the changed tree goes back into the user, the
        // user into the array and the array into the seed, or the edit would be lost.
        for (qsizetype i = 0; i < users.size(); ++i) {
            QJsonObject user = users.at(i).toObject();
            if (user.value(QStringLiteral("name")).toString() != QLatin1String("grace")) continue;
            QJsonArray tree = user.value(QStringLiteral("tree")).toArray();
            tree.append(QJsonObject{{"name", "GroupWrite"}, {"folder", true}, {"items", QJsonArray()}});
            user.insert(QStringLiteral("tree"), tree);
            users.replace(i, user);
        }
        seed.insert(QStringLiteral("users"), users);
        QJsonArray shares = seed.value(QStringLiteral("shares")).toArray();
        shares.append(QJsonObject{{"owner", "grace"},
                                  {"folder", "/GroupWrite"},
                                  {"name", "GroupWrite"},
                                  {"users", ""},
                                  {"toGroup", true},
                                  {"permission", 7}});
        seed.insert(QStringLiteral("shares"), shares);
        s_seedDir = new QTemporaryDir;
        const QString file = s_seedDir->filePath(QStringLiteral("groupwrite.json"));
        ASSERT_TRUE(vlmtest::writeFile(file, QJsonDocument(seed).toJson()));
        s_emu = new vlmtest::Emulator(file);
    }
    // The base teardown comes first, while the seed file still exists; deleting the QTemporaryDir
    // then removes the folder from disk.
    static void TearDownTestSuite() {
        EmulatorClientTest::TearDownTestSuite();
        delete s_seedDir;
        s_seedDir = nullptr;
    }
    static inline QTemporaryDir* s_seedDir = nullptr;
};

TEST_F(GroupWriteTest, AGroupMemberFindsTheWritableGroupShare) {
    logOn(m_emu.user(QStringLiteral("sam")));
    // The share is found by its owner: "//grace/GroupWrite". The cloud path is that path with
    // backslashes and "GroupSync" appended; asking for the non-group folder ignores the share.
    EXPECT_EQ(FMGlobalFunction::getShareGroupWritePath(), QStringLiteral("//grace/GroupWrite"));
    EXPECT_EQ(FMGlobalFunction::getDefaultSyncCloudPath(true), QStringLiteral("\\\\grace\\GroupWrite\\GroupSync"));
    EXPECT_EQ(FMGlobalFunction::getDefaultSyncCloudPath(false), QStringLiteral("\\VelmoraSync"));
}

}  // namespace
