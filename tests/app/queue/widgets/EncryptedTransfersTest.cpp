// A file into the encrypted folder and back through the queue against the
// emulator, its key typed into the key dialogs, while the transfer pane
// watches the list.
#include "../QueueHarness.h"

#include "queue/FMTransferWndController.h"
#include "queue/widgets/EncryKeyController.h"
#include "queue/widgets/FMTransferWndView.h"

#include <EncryManager.h>
#include <LoadString.h>
#include <PasswordMan.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

using namespace queue;

namespace {

const QString kDownloadPage = QStringLiteral("/file/DF.aspx");
const QString kFolder = QStringLiteral("/My Documents/My Encrypted Data");

// The password files, to empty the store.
class Store : public PasswordMan {
public:
    using PasswordMan::PasswordMan;
    // Clears both password files; a file that is not there makes remove() return false, which is
    // ignored, so an already empty store is fine.
    void forget() {
        QFile::remove(GetPSWFilePath(true));
        QFile::remove(GetPSWFilePath(false));
    }
};

// The file goes in through stdin, so md5sum prints "-" in place of its name and the sums of two
// different paths can be compared as whole strings. The path must not hold a single quote.
QString md5(const QString& path) {
    QByteArray out;
    vlmtest::runCommand(QStringLiteral("md5sum < '%1'").arg(path), &out);
    return QString::fromLatin1(out).trimmed();
}

// The same seed gives the same bytes on every run, so a failure can be repeated.
QByteArray randomBytes(qint64 size, quint32 seed) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qint64 i = 0; i < size; ++i) data[i] = char(generator.generate() & 0xff);
    return data;
}

// A file that cannot be opened reads as empty, so callers check the size or compare with known
// content.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class EncryptedTransfersTest : public vlmtest::QueueHarness {
protected:
    void SetUp() override {
        QueueHarness::SetUp();
        // The tests compare against English texts such as "Transferring" and "Ready", so the real
        // tables go into the test's bundle.
        for (const char* table : {"common", "resource"}) {
            const QString name = QStringLiteral("strings/en.lproj/%1.strings").arg(QLatin1String(table));
            m_bundle.writeFile(name, vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + name));
        }
        m_bundle.updateSettings({{QStringLiteral("PasswordStoreKey"), QStringLiteral("402917quietfox8836150")}});
        LoadString::shareLoadString().reset();
        m_prompt = std::make_unique<EncryKeyController>(list());
        EncryManager::SetEnterEncryKeyProc(m_prompt.get());
    }
    void TearDown() override {
        // A worker may still ask for a key through the prompt, so the workers stop before it is
        // unregistered, and it is unregistered before it is destroyed.
        stopWorkers();
        EncryManager::SetEnterEncryKeyProc(nullptr);
        m_prompt.reset();
        QueueHarness::TearDown();
        LoadString::shareLoadString().reset();
    }

    // Types the key into every key dialog that opens (both fields of the
    // upload's), counting them.
    void answerDialogsWith(const QString& key) {
        // A timer can answer a modal dialog because the dialog's own event loop still fires it.
        // m_timer owns the timer as well as qApp; deleting it takes it off its parent, so it is
        // freed once.
        auto* timer = new QTimer(qApp);
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [this, key] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(widget);
                if (!dialog || !dialog->isVisible()) continue;
                if (dialog->objectName() != "SetEncryKeyDlg" && dialog->objectName() != "InputEncryKeyDlg") continue;
                // A dialog still open at the next tick is counted again, so a count of 1 also
                // means that the first answer closed it.
                ++m_dialogs;
                // One list serves both dialogs: findChild returns null for a field the dialog
                // lacks, and that name is skipped.
                for (const char* field : {"newKey", "confirmKey", "encryKey"})
                    if (auto* edit = dialog->findChild<QLineEdit*>(field)) QTest::keyClicks(edit, key);
                dialog->findChild<QAbstractButton*>("okButton")->click();
            }
        });
        timer->start();
        m_timer.reset(timer);
    }

    std::unique_ptr<EncryKeyController> m_prompt;
    std::unique_ptr<QTimer> m_timer;
    int m_dialogs = 0;
};

TEST_F(EncryptedTransfersTest, AFileGoesUpEncipheredWithTheTypedKeyAndComesBackEqual) {
    const QString key = QStringLiteral("Quiet river 42");
    ASSERT_EQ(TransferApiUtil::AddFolder(kFolder, QString(), QString(), false), KespNoError);
    const QString source = m_home.path() + "/src/secret.bin";
    const QByteArray content = randomBytes(6 << 20, 77);
    QDir().mkpath(m_home.path() + "/src");
    ASSERT_TRUE(vlmtest::writeFile(source, content));

    queue::FMTransferWndController pane(list());
    FMTransferWndView view(pane);
    pane.setResumeSaveThread([this] { controller().resumeSaveThread(); });
    pane.awakeFromNib();

    answerDialogsWith(key);
    // The local path comes before the server path for uploads and downloads alike; the type alone
    // sets the direction. A negative result means the row was not added.
    ASSERT_GE(list().addTasklistInfo(kTaskUpload, kTaskModePlain, source, kFolder + "/secret.bin",
                                     quint64(content.size()), false, "", ""),
              0);
    controller().loadHistory();
    runUntilDone();
    EXPECT_EQ(m_dialogs, 1);

    // Stored enciphered: the header names the key, the body deciphers.
    EncryManager::SetEnterEncryKeyProc(nullptr);
    const QByteArray stored = readAll(
        m_emu.storedFilePath(m_emu.normalUser().name, QStringLiteral("\\My Documents\\My Encrypted Data\\secret.bin")));
    // 6 << 20 is 6291456 bytes, so 6291584 are stored: a header of 128 and a body exactly as long
    // as the plain file.
    ASSERT_EQ(stored.size(), content.size() + 128);
    EXPECT_NE(stored.mid(128, 4096), content.left(4096));
    // No prompt is registered at this point, so the header check has to manage without asking for
    // the key.
    EXPECT_TRUE(EncryManager(kFolder + "/secret.bin").CheckHeader(stored.left(128)));
    EXPECT_EQ(EncryManager::DecryptDataWithPasswordBytes(stored.mid(128), key.toUtf8()), content);

    // Back into an empty password store, slowly enough to watch the pane:
    // one question, the same bytes.
    Store(TransferApiUtil::shareTransferApiUtil().customerID()).forget();
    EncryManager::SetEnterEncryKeyProc(m_prompt.get());
    // Starts again from zero, so that the count below covers the download alone.
    m_dialogs = 0;
    // Set before the row is added, since a worker may take the row at once.
    m_emu.limitBandwidth(kDownloadPage, 2 << 20, -1);
    const QString target = m_home.path() + "/dst/secret.bin";
    ASSERT_GE(list().addTasklistInfo(kTaskDownload, kTaskModePlain, target, kFolder + "/secret.bin",
                                     quint64(content.size()), false, "", ""),
              0);
    bool sawTransferring = false, sawSpeed = false, sawStatusSpeed = false;
    // The transfer texts are passing states, so each is latched in a flag when seen, while the
    // wait itself ends on the list being empty.
    const bool done = waitWithEvents(
        [&] {
            // The table follows the list only at a refresh, so the row may not be shown yet, or
            // may still be shown after it has gone.
            if (pane.model().rowCount() == 1) {
                const QAbstractItemModel* model = view.tableView()->model();
                if (model->index(0, TaskArrayModel::kStatusColumn).data().toString() == "Transferring")
                    sawTransferring = true;
                const QString speed = model->index(0, TaskArrayModel::kSpeedColumn).data().toString();
                // An idle row shows "0 B/s", which does not end in "KB/s", so only a measured
                // speed sets the flag.
                if (speed.endsWith("KB/s")) sawSpeed = true;
                if (view.statusTextField()->text().contains(QRegularExpression("download [0-9]+ KB/s")))
                    sawStatusSpeed = true;
            }
            return list().getTaskCount() == 0;
        },
        60000);
    ASSERT_TRUE(done) << rowsLeft().join("; ").toStdString();
    EXPECT_EQ(m_dialogs, 1);
    EXPECT_TRUE(sawTransferring);
    EXPECT_TRUE(sawSpeed);
    EXPECT_TRUE(sawStatusSpeed);
    EXPECT_EQ(md5(target), md5(source));
    // The list is empty already, but the pane learns of it at a later refresh, hence the extra
    // wait here and for the status line.
    EXPECT_TRUE(waitWithEvents([&] { return pane.model().rowCount() == 0; }, 3000));
    EXPECT_TRUE(waitWithEvents([&] { return view.statusTextField()->text() == "Ready"; }, 3000));
    pane.stopRefreshTableThread();
}

// Files of an encrypted folder are never handed out as blocks: the worker
// takes each itself, while plain files of the same size beside them go as
// blocks; the key comes from the password store, so nobody is asked.
TEST_F(EncryptedTransfersTest, EncryptedRowsAreNeverBlocks) {
    const QByteArray key("Stored key 9");
    ASSERT_TRUE(PasswordMan(TransferApiUtil::shareTransferApiUtil().customerID()).SetUserPassword(key));
    ASSERT_EQ(TransferApiUtil::AddFolder(kFolder, QString(), QString(), false), KespNoError);
    ASSERT_EQ(TransferApiUtil::AddFolder(QStringLiteral("/Plain"), QString(), QString(), false), KespNoError);
    // Nobody should ask, but an unexpected dialog is then answered and counted instead of blocking
    // the test until it times out.
    answerDialogsWith(QStringLiteral("never typed"));
    const QString src = m_home.path() + "/src";
    QDir().mkpath(src);
    struct File {
        QString name;
        QString folder;
    };
    // Encrypted and plain rows are mixed, so the worker has to choose row by row and not by a run
    // of equal ones.
    const QList<File> files = {{"e1.bin", kFolder}, {"p1.bin", "/Plain"}, {"p2.bin", "/Plain"},
                               {"e2.bin", kFolder}, {"p3.bin", "/Plain"}, {"e3.bin", kFolder}};
    // Seeds 5 to 10 give each file its own content, so two files swapped on the way would be
    // noticed.
    quint32 seed = 5;
    for (const File& f : files) {
        ASSERT_TRUE(vlmtest::writeFile(src + "/" + f.name, randomBytes(1 << 20, seed++)));
        ASSERT_GE(list().addTasklistInfo(kTaskUpload, kTaskModePlain, src + "/" + f.name, f.folder + "/" + f.name,
                                         1u << 20, false, "", ""),
                  0);
    }
    controller().loadHistory();
    runUntilDone();
    // Three plain files, three blocks; an encrypted row handed out as a block would raise the
    // count.
    EXPECT_EQ(controller().blocksStarted(kTaskUpload), 3);
    for (const File& f : files) {
        // The emulator's storage is looked up by a path with backslashes. replace() edits in
        // place, so the joined path is made a QString of its own first.
        const QString stored = m_emu.storedFilePath(
            m_emu.normalUser().name, QString(f.folder + "/" + f.name).replace(QLatin1Char('/'), QLatin1Char('\\')));
        const QByteArray bytes = readAll(stored);
        if (f.folder == kFolder) {
            ASSERT_EQ(bytes.size(), (1 << 20) + 128) << f.name.toStdString();
            EXPECT_EQ(EncryManager::DecryptDataWithPasswordBytes(bytes.mid(128), key), readAll(src + "/" + f.name));
        } else {
            // A plain file is stored byte for byte, with no header.
            EXPECT_EQ(bytes, readAll(src + "/" + f.name)) << f.name.toStdString();
        }
    }

    // The test does not create this folder; the downloads have to.
    const QString dst = m_home.path() + "/dst";
    for (const File& f : files)
        ASSERT_GE(list().addTasklistInfo(kTaskDownload, kTaskModePlain, dst + "/" + f.name, f.folder + "/" + f.name,
                                         1u << 20, false, "", ""),
                  0);
    runUntilDone();
    // Blocks are counted by direction, so the three from the uploads are not in this figure.
    EXPECT_EQ(controller().blocksStarted(kTaskDownload), 3);
    for (const File& f : files) EXPECT_EQ(md5(dst + "/" + f.name), md5(src + "/" + f.name)) << f.name.toStdString();
    EXPECT_EQ(m_dialogs, 0);
}

}  // namespace
