#pragma once
// The whole-state fixture of folder synchronisation tests: the service
// emulator with a logged-on user, a home of the test's own (trash, data
// folder), a sync task over a local folder and a server folder, string and
// setting overrides, and digests of both trees and of the path table.
//
//   class MyTest : public vlmtest::SyncHarness {};
//   TEST_F(MyTest, ...) {
//       logOn();
//       auto task = makeTask("Work", "/Documents/Work");      // local root localRoot()
//       writeLocal("a/b.txt", "bytes");
//       ... task->pSyncPath().createNewFodler(...) ...
//       EXPECT_EQ(localTree(), QStringList({"a/", "a/b.txt 5"}));
//   }
//
// Header only: it is compiled into the application's test binary, which
// links the sync area.
#include "shell/FMGlobalFunction.h"
#include "sync/SyncTask.h"

#include <ClientTest.h>
#include <LoadString.h>
#include <NSString+ServerPath.h>
#include <PathInfo.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <Service.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <utime.h>

#include <gtest/gtest.h>

#include <memory>

namespace vlmtest {

class SyncHarness : public EmulatorClientTest {
protected:
    void SetUp() override {
        EmulatorClientTest::SetUp();
        LoadString::shareLoadString().reset();
    }
    void TearDown() override {
        m_tasks.clear();
        LoadString::shareLoadString().reset();
        EmulatorClientTest::TearDown();
    }

    static PathTreeController& tree() { return TransferApiUtil::sharePathTreeController(); }

    // Logs the user on and loads the tree's roots; the request log starts empty.
    void logOn(const EmulatorUser& user) {
        ASSERT_EQ(TransferApiUtil::Logon(user.name, user.password), KespNoError);
        session();
        ASSERT_EQ(tree().InitSvrPathTree(), KespNoError);
        m_emu.clearRequests();
    }
    void logOn() { logOn(m_emu.normalUser()); }

    // The local root of the test's task: <home>/Sync/<name>.
    QString localRoot(const QString& name = QStringLiteral("Work")) const {
        return m_home.path() + QStringLiteral("/Sync/") + name;
    }

    // A task over localRoot(name) (made) and the server folder (made when
    // withServer), with its path table open.
    std::shared_ptr<foldersync::SyncTask> makeTask(const QString& name, const QString& serverRoot,
                                                   bool withServer = true) {
        SyncTaskInfo info;
        info.setTaskName(name);
        info.setLocalPath(localRoot(name));
        info.setServerPath(serverRoot);
        QDir().mkpath(info.localPath());
        if (withServer) {
            EXPECT_EQ(FMGlobalFunction::createServerDir(serverRoot, true), KespNoError);
        }
        auto task = std::make_shared<foldersync::SyncTask>();
        task->setPTaskInfo(info);
        EXPECT_TRUE(task->createSyncPathTable());
        m_tasks << task;
        return task;
    }

    // Overrides of the string tables ("resource") and of setting.plist.
    void setStrings(const QMap<QString, QString>& strings) {
        m_bundle.setStrings(QStringLiteral("resource"), strings);
        LoadString::shareLoadString().reset();
    }
    void setSettings(const QVariantMap& settings) { m_bundle.updateSettings(settings); }

    // A local file below the root (folders made).
    void writeLocal(const QString& relative, const QByteArray& bytes, const QString& name = QStringLiteral("Work")) {
        ASSERT_TRUE(vlmtest::writeFile(localRoot(name) + QLatin1Char('/') + relative, bytes));
    }
    // The same, with its modification time.
    void putLocal(const QString& relative, const QByteArray& bytes, const QDateTime& modified,
                  const QString& name = QStringLiteral("Work")) {
        writeLocal(relative, bytes, name);
        struct utimbuf times {};
        times.actime = times.modtime = time_t(modified.toSecsSinceEpoch());
        ASSERT_EQ(::utime(QFile::encodeName(localRoot(name) + QLatin1Char('/') + relative).constData(), &times), 0);
    }
    // A moment some minutes after the tests' base time (a local wall time).
    QDateTime at(int minutes) const { return m_base.addSecs(qint64(minutes) * 60); }
    const QDateTime m_base = QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::LocalTime);

    // A file of the normal user at a server path ("/A/b.txt"; the emulator
    // makes the folders), with its modify time.
    void placeServerFile(const QString& serverPath, const QByteArray& bytes, const QDateTime& modified) {
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();
        QString service = serverPath;
        service.replace(QLatin1Char('/'), QLatin1Char('\\'));
        ASSERT_NE(m_emu.placeFile(m_emu.normalUser().name, service, file.fileName(), modified), 0u);
    }
    // The same at serverRoot/rel; the default root is the server folder the
    // tests' tasks use.
    void putServer(const QString& rel, const QByteArray& bytes, const QDateTime& modified,
                   const QString& serverRoot = QStringLiteral("/Documents/Work")) {
        placeServerFile(serverRoot + QLatin1Char('/') + rel, bytes, modified);
    }

    // Every item below a folder, sorted: "rel/" for a folder, "rel -> target"
    // for a link, "rel <size>" for a file. Links are not followed.
    static QStringList localTree(const QString& root) {
        QStringList out;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            const QString rel = path.mid(root.size() + 1);
            if (info.isSymLink())
                out << rel + QStringLiteral(" -> ") + info.symLinkTarget();
            else if (info.isDir())
                out << rel + QLatin1Char('/');
            else
                out << rel + QLatin1Char(' ') + QString::number(info.size());
        }
        out.sort();
        return out;
    }
    QStringList localTree() const { return localTree(localRoot()); }

    // Every item below a server folder as the service holds it now (the tree
    // is emptied first): "rel/" or "rel <size>".
    static QStringList serverTree(const QString& root) {
        tree().ClearSvrPathTree();
        tree().InitSvrPathTree();
        PathInfoArray items;
        if (tree().GetSubList(root, items, false, true) != KespNoError) return {QStringLiteral("<no listing>")};
        QStringList out;
        for (const auto& item : items) {
            const QString rel = item->path().mid(root.size() + 1);
            out << (item->isFolder() ? rel + QLatin1Char('/')
                                     : rel + QLatin1Char(' ') + QString::number(item->iSize()));
        }
        out.sort();
        return out;
    }

    std::shared_ptr<PathInfo> findServer(const QString& path) {
        std::shared_ptr<PathInfo> found;
        tree().FindPath(path, found, false);
        return found;
    }

    // The items in the home trash ("files" folder), names only.
    QStringList trashed() const {
        QDir files(m_home.dataHome() + QStringLiteral("/Trash/files"));
        return files.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    // sqlite3 on a database file: its output, rows as "a|b".
    static QString sqlite3(const QString& file, const QString& sql) {
        QByteArray out;
        const QString command = QStringLiteral("sqlite3 '%1' \"%2\" 2>&1").arg(file, sql);
        vlmtest::runCommand(command, &out);
        return QString::fromUtf8(out).trimmed();
    }

    // Of the contents given, the digests (md5, hex) of those found nowhere:
    // not in the local tree (its sync cache included), the home's Trash, nor
    // the service's storage (its files, recycle bin and versions). A ".part"
    // file does not count as holding anything.
    QStringList lostContents(const QList<QByteArray>& contents) const {
        QSet<QByteArray> present;
        const auto add = [&](const QString& root) {
            QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (path.endsWith(QLatin1String(".part"))) continue;
                QFile f(path);
                if (f.open(QIODevice::ReadOnly))
                    present.insert(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex());
            }
        };
        add(localRoot());
        add(m_home.dataHome() + QStringLiteral("/Trash/files"));
        add(QString::fromStdString(m_emu.service().store().dataDir()) + QStringLiteral("/files"));
        QStringList lost;
        for (const QByteArray& content : contents) {
            const QByteArray digest = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
            if (!present.contains(digest)) lost << QString::fromLatin1(digest);
        }
        return lost;
    }

    QList<std::shared_ptr<foldersync::SyncTask>> m_tasks;
};

}  // namespace vlmtest
