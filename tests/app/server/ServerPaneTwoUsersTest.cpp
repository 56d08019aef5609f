// Two users against the emulator: tom changes his shared folder with curl
// from his trusted device while ann's server pane shows it; her Refresh
// brings the changes, her own work elsewhere leaves the rows alone, and her
// New Folder in the share enters name editing once.
#include "ServerPaneFixture.h"

#include <ChildProcess.h>

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

class ServerPaneTwoUsersTest : public vlmtest::ServerPaneFixture {
protected:
    // A form POST with the outside tool; the reply's text. Started with
    // posix_spawn, not QProcess: QProcess's child shares this thread's memory
    // until it execs, and the thread sanitizer loses the thread's later lock
    // hand-overs (to the change thread among them) and reports races that
    // are none.
    QString curl(const QString& page, const QString& sid, const QString& body) {
        QString url = m_emu.webBaseUrl() + page;
        if (!sid.isEmpty()) url += QStringLiteral("?sesID=") + sid;
        const QString program = QStandardPaths::findExecutable(QStringLiteral("curl"));
        EXPECT_FALSE(program.isEmpty());
        vlmtest::ChildProcess process;
        EXPECT_TRUE(process.start(
            program, {QStringLiteral("-s"), QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("-A"),
                      QStringLiteral("Velmora File Manager for Mac"), QStringLiteral("-H"),
                      QStringLiteral("Content-Type: application/x-www-form-urlencoded"),
                      QStringLiteral("--data-binary"), body + QStringLiteral("&srcID=0&refID=0"), url}));
        EXPECT_TRUE(process.waitForFinished(30000));
        return QString::fromUtf8(process.output());
    }
    static QString value(const QString& reply, const QString& key) {
        const auto match = QRegularExpression(QStringLiteral("<P>%1=([^<]*)</P>").arg(key)).match(reply);
        return match.hasMatch() ? match.captured(1) : QString();
    }
    QString localFile(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QTemporaryDir m_dir;
};

TEST_F(ServerPaneTwoUsersTest, AnotherUsersChangesShowAfterRefresh) {
    const vlmtest::EmulatorUser tom = m_emu.twoFactorUser();
    const quint64 oldID = m_emu.placeFile(tom.name, QStringLiteral("\\Work\\old.txt"),
                                          localFile(QStringLiteral("old.txt"), "old"), QDateTime::currentDateTimeUtc());
    ASSERT_NE(oldID, 0u);
    logOn(m_emu.normalUser());
    const QString share = QStringLiteral("//tom/Work Files");
    show(share);
    const QStringList before = shownPaths();
    ASSERT_TRUE(before.contains(share + QStringLiteral("/a.txt")));
    ASSERT_TRUE(before.contains(share + QStringLiteral("/old.txt")));

    // tom, from his trusted device: a new folder, a rename, a delete.
    const QString sid = value(curl(QStringLiteral("/api/secure/ApiLogon.aspx"), QString(),
                                   QStringLiteral("username=%1&password=%2&encrypt=false&DeviceID=MAC_FM_TOMS_OWN_MAC&"
                                                  "ReturnLogonStatus=1")
                                       .arg(tom.name, tom.password)),
                              QStringLiteral("RETURN_SESSIONID"));
    ASSERT_FALSE(sid.isEmpty());
    const QString status = QStringLiteral("RETURN_STATUS");
    EXPECT_EQ(value(curl(QStringLiteral("/api/file/NewEditFolder.aspx"), sid,
                         QStringLiteral("folderPath=%5CWork%5CPlans&folderDescr=&folderCaption=&newFolderName=&"
                                        "checkMaxSubItems=true")),
                    status),
              QStringLiteral("0"));
    EXPECT_EQ(value(curl(QStringLiteral("/api/file/EditFile.aspx"), sid,
                         QStringLiteral("filePath=%5CWork%5Ca.txt&fileName=b.txt&fileDescr=&fileCaption=")),
                    status),
              QStringLiteral("0"));
    EXPECT_EQ(value(curl(QStringLiteral("/api/file/DeletePaths.aspx"), sid,
                         QStringLiteral("folderID=&fileID=%1&share=false&shareID=0&newReturn=1&moveTotrashFolder=true&"
                                        "progressID=")
                             .arg(oldID)),
                    status),
              QStringLiteral("0"));
    m_emu.clearRequests();  // tom's requests are curl's, not the client's

    // Nothing shows until ann refreshes.
    settle();
    EXPECT_EQ(shownPaths(), before);
    pane->refreshAction();
    settle();
    QStringList after = shownPaths();
    EXPECT_TRUE(after.contains(share + QStringLiteral("/Plans"))) << after.join(',').toStdString();
    EXPECT_TRUE(after.contains(share + QStringLiteral("/b.txt")));
    EXPECT_FALSE(after.contains(share + QStringLiteral("/a.txt")));
    EXPECT_FALSE(after.contains(share + QStringLiteral("/old.txt")));
    EXPECT_EQ(after.size(), before.size());

    // ann's upload into her own storage changes nothing shown.
    EXPECT_TRUE(
        manager().createNewFile(localFile(QStringLiteral("up.txt"), "up"), QStringLiteral("/Documents/up.txt")));
    settle();
    EXPECT_EQ(shownPaths(), after);

    // New Folder in the share: the tree's add notice is held back, the row
    // comes once and opens for naming.
    QList<QModelIndex> edited;
    QObject::connect(pane.get(), &browser::FMFileUIController::editRequested,
                     [&](const QModelIndex& index) { edited << index; });
    pane->newFolderAction();
    settle();
    const QString made = share + QStringLiteral("/untitled folder");
    EXPECT_EQ(shownPaths().count(made), 1);
    EXPECT_EQ(edited.size(), 1);
    after << made;
    EXPECT_EQ(shownPaths().size(), after.size());
    m_emu.expectNoViolations();
}

}  // namespace
