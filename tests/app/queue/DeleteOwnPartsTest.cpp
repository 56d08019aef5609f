// Deleting stopped rows after the program quit: each row's own partial file
// goes (the download's here, the upload's on the server), whatever its
// size and whatever the row sent since the start; a file of the user's at
// such a name stays. The transfers that left them ran in another process
// (this test binary running DISABLED_DeleteOwnPartsChild.StopsBoth), which
// stopped them and ended in order.
#include "QueueHarness.h"

#include <ChildProcess.h>
#include <ChildTest.h>
#include <ProgressCallback.h>
#include <ResumeTransferMan.h>
#include <TestHome.h>
#include <TransferInfo.h>
#include <UploadFileInfo.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace queue;

namespace {

class StopAtFirstReport : public ProgressCallbackDelegate {
public:
    bool RefreshProgressInfo(TrueProgressCallback*) override { return false; }
};

class DeleteOwnPartsTest : public vlmtest::QueueHarness {};

TEST_F(DeleteOwnPartsTest, DeletingStoppedRowsAfterAQuitRemovesTheirOwnPartialFilesAndNoOther) {
    const QString folder = m_home.path() + "/rows";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString source = folder + "/source";
    ASSERT_TRUE(vlmtest::writeFile(source, QByteArray(100 * 1024, 'd')));
    ASSERT_NE(m_emu.placeFile("ann", "\\Documents\\small.bin", source, QDateTime::currentDateTimeUtc()), 0u);
    ASSERT_NE(m_emu.placeFile("ann", "\\Documents\\theirs.bin", source, QDateTime::currentDateTimeUtc()), 0u);
    const QString up = folder + "/up.bin";
    ASSERT_TRUE(vlmtest::writeFile(up, QByteArray(400 * 1024, 'u')));
    // The user's own files at the names of other rows' partial files.
    ASSERT_TRUE(vlmtest::writeFile(folder + "/theirs.bin.part", "the user's"));
    ASSERT_NE(m_emu.placeFile("ann", "\\Documents\\mine.bin.part", source, QDateTime::currentDateTimeUtc()), 0u);

    QMap<QString, QString> env;
    env.insert("VLM_DELETE_CHILD", QStringList{m_emu.hostPort(), m_emu.normalUser().name, m_emu.normalUser().password,
                                               "/Documents/small.bin", folder + "/small.bin", up, "/Documents/up.bin"}
                                       .join('\n'));
    vlmtest::ChildProcess child;
    ASSERT_TRUE(vlmtest::startChildTest(child, QStringLiteral("DISABLED_DeleteOwnPartsChild.StopsBoth"), env));
    ASSERT_TRUE(child.waitForFinished(600000)) << child.output().constData();
    ASSERT_TRUE(child.output().contains("[  PASSED  ] 1 test")) << child.output().constData();
    ASSERT_TRUE(QFileInfo::exists(folder + "/small.bin.part"));
    ASSERT_FALSE(m_emu.storedFilePath("ann", "\\Documents\\up.bin.part").isEmpty());

    // The rows as the next start brings them back, stopped.
    list().addTasklistInfo(kTaskDownload, 0, folder + "/small.bin", "/Documents/small.bin", 100 * 1024, false, "", "");
    list().addTasklistInfo(kTaskDownload, 0, folder + "/theirs.bin", "/Documents/theirs.bin", 100 * 1024, false, "",
                           "");
    list().addTasklistInfo(kTaskUpload, 0, up, "/Documents/up.bin", 400 * 1024, false, "", "");
    list().addTasklistInfo(kTaskUpload, 0, folder + "/mine.bin", "/Documents/mine.bin", 400 * 1024, false, "", "");
    list().stopAllTask(false);
    list().deleteAllTask(false);
    EXPECT_EQ(list().getTaskCount(), 0);

    EXPECT_FALSE(QFileInfo::exists(folder + "/small.bin.part"));
    EXPECT_TRUE(m_emu.storedFilePath("ann", "\\Documents\\up.bin.part").isEmpty());
    EXPECT_EQ(vlmtest::readFile(folder + "/theirs.bin.part"), QByteArray("the user's"));
    EXPECT_FALSE(m_emu.storedFilePath("ann", "\\Documents\\mine.bin.part").isEmpty());
}

}  // namespace

// Runs only when the test above starts it, in a process of its own: a
// download and an upload, each stopped at its first progress report.
TEST(DISABLED_DeleteOwnPartsChild, StopsBoth) {
    const QStringList args = qEnvironmentVariable("VLM_DELETE_CHILD").split(QLatin1Char('\n'));
    ASSERT_EQ(args.size(), 7);
    vlmtest::ChildClient client(args[0]);
    ASSERT_EQ(TransferApiUtil::Logon(args[1], args[2]), KespNoError);
    StopAtFirstReport stop;
    {
        auto progress = std::make_shared<TrueProgressCallback>();
        progress->SetDelegate(&stop);
        TransferInfo info;
        info.setSvrFile(args[3]);
        info.setLocFile(args[4]);
        info.setBytes(100 * 1024);
        info.setProgress(progress);
        EXPECT_EQ(TransferApiUtil::DownloadFile(&info), quint64(KespCancelled));
    }
    {
        auto progress = std::make_shared<TrueProgressCallback>();
        progress->SetDelegate(&stop);
        TransferInfo info;
        info.setSvrFile(args[6]);
        info.setLocFile(args[5]);
        info.setProgress(progress);
        UploadFileInfo uploadInfo;
        EXPECT_EQ(TransferApiUtil::UploadFile(&info, &uploadInfo), quint64(KespCancelled));
    }
}
