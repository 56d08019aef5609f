// The lock list against the emulator's test seed (ann, whose draft bob
// holds): lock states, the user's Lock and Unlock with their messages, the
// refresh of a folder, the lock-on-open lists and threads, and the judgement
// of who still edits a file on a table of desktop answers.
#include "server/ManageFileLockList.h"

#include "../shell/RecordingNeighbours.h"

#include "shell/FMGlobalFunction.h"
#include "shell/LaunchedEditors.h"
#include "shell/OptionsMan.h"

#include <ClientTest.h>
#include <EventWaiter.h>
#include <GuiApplication.h>
#include <ResultCode.h>
#include <ScriptedPresenter.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QTimer>

#include <functional>
#include <mutex>
#include <optional>

namespace {

const QString kLockPage = QStringLiteral("/api/file/LockUnlockFile.aspx");
const QString kListPage = QStringLiteral("/api/file/LockList.aspx");
const QString kReport = QStringLiteral("/Documents/Report.txt");
const QString kDraft = QStringLiteral("/Projects/Drafts/draft1.txt");

// The desktop's answers, from a table; the test changes it while the
// monitor thread reads it.
class FakeDesktop : public server::EditorQueries {
public:
    struct Answers {
        bool exists = true;
        QString defaultApp;
        QStringList associated;
        QMap<QString, QList<qint64>> running;  // desktop id -> processes
        QSet<qint64> holding;
    };
    void change(const std::function<void(Answers&)>& edit) {
        std::lock_guard<std::mutex> g(m_lock);
        edit(m_answers);
    }

    bool pathExists(const QString&) override { return answers().exists; }
    QString fileType(const QString&) override { return QStringLiteral("text/plain"); }
    QString defaultApplication(const QString& type) override {
        return type == QLatin1String("text/plain") ? answers().defaultApp : QString();
    }
    QStringList associatedApplications(const QString&) override { return answers().associated; }
    QList<qint64> runningProcesses(const QString& appName) override { return answers().running.value(appName); }
    bool holdsFile(qint64 pid, const QString&) override { return answers().holding.contains(pid); }
    // The launches the test makes, as the presenter tells the program's.
    bool launchedEditorStarting(const QString& path) override { return launches.isStarting(path); }

    qint64 nowMs = 0;
    LaunchedEditors launches{[this] { return nowMs; }};

private:
    Answers answers() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_answers;
    }
    std::mutex m_lock;
    Answers m_answers;
};

class LockListTest : public vlmtest::EmulatorClientTest {
protected:
    void SetUp() override {
        vlmtest::guiApplication();
        EmulatorClientTest::SetUp();
        const vlmtest::EmulatorUser ann = m_emu.normalUser();
        ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
        session();
        m_emu.clearRequests();
    }
    void TearDown() override {
        m_list.reset();
        QCoreApplication::processEvents();
        m_emu.clearFaults();
        EmulatorClientTest::TearDown();
    }

    server::ManageFileLockList& list() {
        if (!m_list) {
            m_list = std::make_unique<server::ManageFileLockList>(m_desktop);
            m_list->setBSupportLock(true);  // as My Options leaves it checked
        }
        return *m_list;
    }
    // Runs the event loop (posted redraws and messages) until the condition
    // holds, looking again every 10 ms (the threads change the lists without
    // an event); false when the time is up.
    bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [this] { m_waiter.wake(); });
        look.start(10);
        return m_waiter.waitUntil(done, timeoutMs);
    }
    // A fresh list (the old one's threads stopped).
    void renewList() { m_list.reset(); }
    qsizetype lockRequests() const { return m_emu.requests(kLockPage).size(); }
    QString cacheFile(const QString& name) const {
        return FMGlobalFunction::getCacheFolder() + QLatin1Char('/') + name;
    }
    // Runs posted work until the presenter has shown `count` messages.
    bool waitForMessages(size_t count) {
        return waitUntil([&] { return m_presenter.shown().size() >= count; });
    }
    QString lastMessage() const {
        const auto shown = m_presenter.shown();
        return shown.empty() ? QString() : shown.back().informative;
    }
    QStringList iconRefreshes() {
        QCoreApplication::processEvents();
        return m_neighbours.trace.calls().filter(QStringLiteral("svr.updateLockIcon:"));
    }

    vlmtest::ScriptedPresenter m_presenter;
    vlmtest::RecordingNeighbours m_neighbours;
    vlmtest::EventWaiter m_waiter;
    std::shared_ptr<FakeDesktop> m_desktop = std::make_shared<FakeDesktop>();
    std::unique_ptr<server::ManageFileLockList> m_list;
};

// The state follows the record's holder and owner against the session's
// user, letter case aside; a record filed under the path's key but naming
// another path is no lock of it.
TEST_F(LockListTest, LockStateOfAPath) {
    ASSERT_TRUE(list().addLockEx(kReport, false, false));
    EXPECT_EQ(list().isLockFile(kReport), 1);
    EXPECT_EQ(list().isLockFile(kReport.toUpper()), 1);  // the service ignores case
    EXPECT_EQ(list().isLockFile(QStringLiteral("/Documents/Report.txt.bak")), 0);

    const std::shared_ptr<FileLockInfo> mine = list().lockDict().value(kReport.toLower());
    ASSERT_TRUE(mine);
    struct Row {
        const char* name;
        QString lockPath, lockBy, owner;
        int state;
    };
    const Row rows[] = {
        {"holder is the user", kReport, "ann", "ann", 1},
        {"holder in another case", kReport, "ANN", "bob", 1},
        {"another holder, owner is the user", kReport, "bob", "Ann", 2},
        {"another holder and owner", kReport, "bob", "tom", 3},
        {"the key's path differs beyond case", "/Documents/Report2.txt", "ann", "ann", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        mine->setLockPath(row.lockPath);
        mine->setLockBy(row.lockBy);
        mine->setOwner(row.owner);
        EXPECT_EQ(list().isLockFile(kReport), row.state);
    }
    EXPECT_EQ(list().isLockFile(QStringLiteral("/readme.txt")), 0);  // no record
}

// The seed: bob holds ann's draft. ann sees it as another's lock on her file,
// and her Unlock leaves it standing. ann's own lock keeps bob (another
// client) from locking or uploading the file.
TEST_F(LockListTest, SeededLocksSeenAndKeptAcrossUsers) {
    list().refeshLockList(QStringLiteral("/Projects/Drafts"), QStringLiteral("false"), false);
    EXPECT_EQ(list().isLockFile(kDraft), 2);
    m_presenter.answer(0);
    EXPECT_TRUE(list().deleteLock(kDraft, false, true));  // 99: the lock stands
    EXPECT_FALSE(lastMessage().isEmpty());
    EXPECT_EQ(list().isLockFile(kDraft), 2);
    EXPECT_EQ(list().lockDict().value(kDraft.toLower())->lockBy(), QStringLiteral("bob"));

    const QString plan = QStringLiteral("/Projects/plan.txt");
    ASSERT_TRUE(list().addLockEx(plan, false, true));
    EXPECT_EQ(list().isLockFile(plan), 1);

    const vlmtest::EmulatorUser bob = m_emu.secondUser();
    const QString web = QStringLiteral("http://") + m_emu.webHostPort();
    QByteArray out;
    ASSERT_EQ(
        vlmtest::runCommand(QStringLiteral("curl -s -d 'username=%1&password=%2' '%3/api/secure/ApiLogon.aspx?sesID='")
                                .arg(bob.name, TransferApiUtil::EncodeURL(bob.password), web),
                            &out),
        0);
    const QString reply = QString::fromUtf8(out);
    const qsizetype at = reply.indexOf(QStringLiteral("RETURN_SESSIONID="));
    ASSERT_GE(at, 0) << out.toStdString();
    const QString bobSession = reply.mid(at + 17, 32);
    ASSERT_EQ(vlmtest::runCommand(
                  QStringLiteral("curl -s -d 'sesID=%1&action=lock&objPath=%5C%5Cann%5CProjects%5Cplan.txt&lockType=W&"
                                 "lockScope=E&share=true&perm=7' '%2/api/file/LockUnlockFile.aspx?sesID=%1'")
                      .arg(bobSession, web),
                  &out),
              0);
    EXPECT_TRUE(out.contains("RETURN_STATUS=28")) << out.toStdString();
    EXPECT_TRUE(out.contains("RETURN_OBJLOCKEDBY=ann")) << out.toStdString();
    ASSERT_TRUE(vlmtest::writeFile(m_home.path() + QStringLiteral("/plan.txt"), "bob's plan"));
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("curl -s -F offset=0 -F bytes=10 -F fileSize=10 -F sesID=%1 "
                                                 "-F 'folderPath=\\\\ann\\Projects' "
                                                 "-F 'KEspGroupUpload=@%2;type=image/jpeg;filename=plan.txt' "
                                                 "'%3/api/file/Upload.aspx?sesID=%1'")
                                      .arg(bobSession, m_home.path() + QStringLiteral("/plan.txt"), web),
                                  &out),
              0);
    EXPECT_FALSE(out.contains("RETURN_STATUS=0<")) << out.toStdString();
    EXPECT_TRUE(out.contains("ann")) << out.toStdString();
    // Another client's requests keep rules of their own.
    m_emu.clearRequests();
    list().refeshLockList(QStringLiteral("/Projects"), QStringLiteral("false"), false);
    EXPECT_EQ(list().isLockFile(plan), 1);
    EXPECT_EQ(m_presenter.pendingAnswers(), 0u);
}

// Lock and Unlock by the service's answer: what the list keeps, what is
// shown (the service's text, else the code's), and the answer.
TEST_F(LockListTest, LockAndUnlockByTheServicesAnswer) {
    enum Message { None, ServiceText, CodeText };
    struct LockRow {
        const char* name;
        int status;  // forced; -1: the service decides
        bool bobHolds;
        bool result;
        int state;
        Message message;
        quint64 code;
    };
    const LockRow lockRows[] = {
        {"locked", -1, false, true, 1, None, 0},
        {"locked manually (97)", 27, false, true, 1, ServiceText, 0},
        {"held by another (98)", -1, true, true, 2, ServiceText, 0},
        {"refused (96)", 25, false, false, 0, ServiceText, 0},
        {"no such file (\"2\" -> 4)", 2, false, false, 0, CodeText, KespFileError},
    };
    for (const LockRow& row : lockRows) {
        SCOPED_TRACE(row.name);
        renewList();
        m_emu.unlockFile(kReport, QStringLiteral("ann"));
        if (row.bobHolds) {
            ASSERT_TRUE(m_emu.lockFile(QStringLiteral("bob"), kReport, QStringLiteral("ann")));
        }
        if (row.status >= 0) m_emu.forceStatus(kLockPage, row.status);
        const size_t before = m_presenter.shown().size();
        if (row.message != None) m_presenter.answer(0);
        EXPECT_EQ(list().addLockEx(kReport, false, false), row.result);
        EXPECT_EQ(list().isLockFile(kReport), row.state);
        if (row.message != None) {
            ASSERT_TRUE(waitForMessages(before + 1));
            if (row.message == CodeText) {
                EXPECT_EQ(lastMessage(), TransferApiUtil::stringWithReturnCode(row.code));
            } else {
                EXPECT_FALSE(lastMessage().isEmpty());
            }
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(m_presenter.shown().size(), before + (row.message != None ? 1 : 0));
        m_emu.clearFaults();
    }
    m_emu.unlockFile(kReport, QStringLiteral("ann"));

    struct UnlockRow {
        const char* name;
        int status;
        bool showMsg;
        bool result;
        int state;
        bool monitored;
        Message message;
        quint64 code;
    };
    const UnlockRow unlockRows[] = {
        {"unlocked", -1, true, true, 0, false, None, 0},
        {"refused (100)", 29, true, true, 0, false, ServiceText, 0},
        {"not locked (101)", 30, true, false, 0, true, ServiceText, 0},
        {"no such file (\"2\" -> 4)", 2, true, false, 1, true, CodeText, KespFileError},
        {"not locked, messages off", 30, false, false, 1, true, None, 0},
    };
    const QString cached = cacheFile(QStringLiteral("Documents/Report.txt"));
    for (const UnlockRow& row : unlockRows) {
        SCOPED_TRACE(row.name);
        renewList();
        ASSERT_TRUE(list().addLockEx(kReport, false, false));
        list().updateAfterUploading(cached, kReport);  // the user's own lock: watched at once
        ASSERT_EQ(list().monitorLockDict().size(), 1);
        if (row.status >= 0) m_emu.forceStatus(kLockPage, row.status);
        const size_t before = m_presenter.shown().size();
        if (row.message != None) m_presenter.answer(0);
        EXPECT_EQ(list().deleteLock(kReport, false, row.showMsg), row.result);
        // Shown on the caller's thread, before the answer.
        EXPECT_EQ(m_presenter.shown().size(), before + (row.message != None ? 1 : 0));
        if (row.message == CodeText) {
            EXPECT_EQ(lastMessage(), TransferApiUtil::stringWithReturnCode(row.code));
        } else if (row.message == ServiceText) {
            EXPECT_FALSE(lastMessage().isEmpty());
        }
        EXPECT_EQ(list().isLockFile(kReport), row.state);
        EXPECT_EQ(list().monitorLockDict().contains(cached.toLower()), row.monitored);
        m_emu.clearFaults();
    }
    EXPECT_EQ(m_presenter.pendingAnswers(), 0u);
}

// A refresh replaces the folder's records by the reply, keeps other
// folders', empties the folder on "no locks" and keeps all on a failure.
TEST_F(LockListTest, RefreshMergesOneFolder) {
    const QString plan = QStringLiteral("/Projects/plan.txt");
    ASSERT_TRUE(list().addLockEx(kReport, false, false));
    ASSERT_TRUE(list().addLockEx(plan, false, false));
    // Meanwhile ann's lock of the plan went and bob took it.
    ASSERT_TRUE(m_emu.unlockFile(plan, QStringLiteral("ann")));
    ASSERT_TRUE(m_emu.lockFile(QStringLiteral("bob"), plan, QStringLiteral("ann")));
    list().refeshLockList(QStringLiteral("/projects"), QStringLiteral("false"), false);
    EXPECT_EQ(list().isLockFile(plan), 2);
    EXPECT_EQ(list().isLockFile(kDraft), 0);  // deeper: not asked for
    EXPECT_EQ(list().isLockFile(kReport), 1);

    m_emu.forceStatus(kListPage, 44);
    ASSERT_TRUE(m_emu.unlockFile(plan, QStringLiteral("ann")));
    list().refeshLockList(QStringLiteral("/Projects"), QStringLiteral("false"), false);
    EXPECT_EQ(list().isLockFile(plan), 2);  // a failure keeps the list

    list().refeshLockList(QStringLiteral("/Projects"), QStringLiteral("true"), false);
    EXPECT_EQ(list().isLockFile(plan), 0);  // no longer reported
    EXPECT_EQ(list().isLockFile(kDraft), 2);
    EXPECT_EQ(list().isLockFile(kReport), 1);

    ASSERT_TRUE(m_emu.unlockFile(kDraft, QStringLiteral("ann")));
    list().refeshLockList(QStringLiteral("/Projects/Drafts"), QStringLiteral("false"), false);  // "no locks"
    EXPECT_EQ(list().isLockFile(kDraft), 0);
    EXPECT_EQ(list().lockDict().keys(), QStringList({kReport.toLower()}));
}

// The lock-on-open entry by the file's state: free files wait to be locked,
// the user's own are watched at once, another user's are left alone.
TEST_F(LockListTest, OpenedFilesByTheirLockState) {
    list().refeshLockList(QStringLiteral("/Projects/Drafts"), QStringLiteral("false"), false);
    ASSERT_TRUE(list().addLockEx(kReport, false, false));
    m_emu.clearRequests();

    const QString outside = m_home.path() + QStringLiteral("/Documents/Report.txt");
    list().updateAfterUploading(outside, kReport);
    const QString free = cacheFile(QStringLiteral("readme.txt"));
    list().updateAfterUploading(free, QStringLiteral("/readme.txt"));
    const QString mine = cacheFile(QStringLiteral("Documents/Report.txt"));
    list().updateAfterUploading(mine, kReport);
    list().updateAfterUploading(cacheFile(QStringLiteral("Projects/Drafts/draft1.txt")), kDraft);

    EXPECT_EQ(list().waitingOpenDict(), (QHash<QString, QString>{{free, QStringLiteral("/readme.txt")}}));
    const FileLockInfoDict watched = list().monitorLockDict();
    ASSERT_EQ(watched.keys(), QStringList({mine.toLower()}));
    const std::shared_ptr<FileLockInfo> record = watched.value(mine.toLower());
    EXPECT_EQ(record->lockPath(), kReport);
    EXPECT_EQ(record->lockBy(), QStringLiteral("ann"));
    EXPECT_EQ(record->lockType(), QStringLiteral("W"));
    EXPECT_EQ(record->lockScroper(), QStringLiteral("E"));
    EXPECT_EQ(record->lockDate().secsTo(record->expireationDate()), 14400);
    EXPECT_EQ(record->pid(), -1);
    EXPECT_EQ(lockRequests(), 0);

    // Opened again: the watch goes on, the pane redraws the folder.
    const QDateTime first = record->startingLockTime();
    list().updateAfterUploading(mine, kReport);
    ASSERT_EQ(list().monitorLockDict().size(), 1);
    const QDateTime again = list().monitorLockDict().value(mine.toLower())->startingLockTime();
    EXPECT_TRUE(again.isValid());
    EXPECT_TRUE(!first.isValid() || again >= first);
    EXPECT_EQ(iconRefreshes(), QStringList({"svr.updateLockIcon:/Documents"}));
    EXPECT_EQ(lockRequests(), 0);
}

// One waiting cycle locks each waiting file once; files whose lock another
// user holds are not watched; without lock support nothing is sent.
TEST_F(LockListTest, WaitingCycleLocksEachFileOnce) {
    const QString report = cacheFile(QStringLiteral("Documents/Report.txt"));
    const QString readme = cacheFile(QStringLiteral("readme.txt"));
    const QString draft = cacheFile(QStringLiteral("Projects/Drafts/draft1.txt"));
    list().updateAfterUploading(report, kReport);
    list().updateAfterUploading(readme, QStringLiteral("/readme.txt"));
    list().updateAfterUploading(draft, kDraft);  // not known as locked yet
    ASSERT_EQ(list().waitingOpenDict().size(), 3);

    m_presenter.answer(0);  // "already locked" by bob
    list().checkWaitingOpenFile();
    EXPECT_EQ(lockRequests(), 3);
    EXPECT_TRUE(list().waitingOpenDict().isEmpty());
    QStringList watched = list().monitorLockDict().keys();
    watched.sort();
    EXPECT_EQ(watched, QStringList({report.toLower(), readme.toLower()}));
    EXPECT_EQ(list().isLockFile(kDraft), 2);
    ASSERT_TRUE(waitForMessages(1));
    QStringList icons = iconRefreshes();
    icons.sort();
    EXPECT_EQ(icons, QStringList({"svr.updateLockIcon:/", "svr.updateLockIcon:/Documents",
                                  "svr.updateLockIcon:/Projects/Drafts"}));
    list().checkWaitingOpenFile();
    EXPECT_EQ(lockRequests(), 3);

    renewList();
    list().setBSupportLock(false);
    list().updateAfterUploading(readme, QStringLiteral("/readme.txt"));
    list().checkWaitingOpenFile();
    EXPECT_TRUE(list().waitingOpenDict().isEmpty());
    EXPECT_TRUE(list().monitorLockDict().isEmpty());
    EXPECT_EQ(lockRequests(), 3);
}

// Without a word from My Options the list locks as the options' switch says
// at the moment a file is opened: on with no options file (a first start),
// and following the file when it is written after the list was made.
TEST_F(LockListTest, LocksAsTheOptionsSayWhenAFileIsOpened) {
    enum class Switch { NoFile, NoKey, Off, On };
    const QString options = OptionsMan::getOptionsFile();
    // The options file as the switch says; the shared options read it again.
    const auto write = [&](Switch state) {
        QFile::remove(options);
        if (state == Switch::NoFile) {
            OptionsMan::shareOptionsMan().LoadOptions();
            return true;
        }
        OptionsMan saved;
        saved.initOptions();
        if (state != Switch::NoKey) saved.setSupportFileLock(state == Switch::On);
        return saved.SaveOptions();
    };
    const struct {
        const char* what;
        Switch atStart;                // when the list is made
        std::optional<Switch> atOpen;  // written before the file is opened
        bool locked;
    } cases[] = {
        {"no options file", Switch::NoFile, std::nullopt, true},
        {"switched off", Switch::Off, std::nullopt, false},
        {"switched on after the list was made", Switch::Off, Switch::On, true},
        {"switched off after the list was made", Switch::On, Switch::Off, false},
        {"a first file without the key after the list was made", Switch::NoFile, Switch::NoKey, true},
    };
    const QString readme = cacheFile(QStringLiteral("readme.txt"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write(c.atStart));
        server::ManageFileLockList fresh(m_desktop);
        if (c.atOpen) {
            ASSERT_TRUE(write(*c.atOpen));
        }
        m_emu.clearRequests();
        fresh.updateAfterUploading(readme, QStringLiteral("/readme.txt"));
        fresh.checkWaitingOpenFile();
        EXPECT_EQ(lockRequests(), c.locked ? 1 : 0);
        EXPECT_EQ(fresh.monitorLockDict().size(), c.locked ? 1 : 0);
        if (c.locked) {
            EXPECT_TRUE(fresh.deleteLock(QStringLiteral("/readme.txt"), false, false));
        }
    }
    ASSERT_TRUE(write(Switch::NoFile));
}

// The threads: started once each, the waiting one locks what is opened,
// log-off stops both and empties every list; a log-off before any thread
// exists ends too (it has no thread to wait for).
TEST_F(LockListTest, ThreadsRunFromLogonToLogOff) {
    list().logOff();

    m_desktop->change([](FakeDesktop::Answers& a) {
        a.defaultApp = QStringLiteral("org.vlm.Writer.desktop");
        a.running.insert(QStringLiteral("org.vlm.Writer"), {4242});
        a.holding.insert(4242);
    });
    list().createMonitorThread();
    list().createWatingThread();
    list().createWatingThread();  // one runs already
    const QString report = cacheFile(QStringLiteral("Documents/Report.txt"));
    list().updateAfterUploading(report, kReport);
    ASSERT_TRUE(waitUntil([&] { return list().monitorLockDict().size() == 1; }, 10000));
    EXPECT_EQ(list().isLockFile(kReport), 1);
    // Held by the editor: the monitor learns its process and keeps the lock.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto r = list().monitorLockDict().value(report.toLower());
            return r && r->pid() == 4242;
        },
        10000));
    EXPECT_EQ(list().monitorLockDict().value(report.toLower())->associateAppName(), QStringLiteral("org.vlm.Writer"));
    EXPECT_EQ(lockRequests(), 1);

    // Closed: given back within a cycle, and the pane redraws.
    m_desktop->change([](FakeDesktop::Answers& a) { a.holding.clear(); });
    ASSERT_TRUE(waitUntil([&] { return list().monitorLockDict().isEmpty(); }, 10000));
    EXPECT_EQ(list().isLockFile(kReport), 0);
    EXPECT_EQ(m_emu.requests(kLockPage).last().param("action"), QStringLiteral("unlock"));

    m_desktop->change([](FakeDesktop::Answers& a) { a.holding.insert(4242); });
    list().updateAfterUploading(report, kReport);
    ASSERT_TRUE(waitUntil([&] { return list().monitorLockDict().size() == 1; }, 10000));
    // The waiting thread, its list empty, sleeps until woken: a stop that
    // did not wake it would never end.
    list().logOff();
    EXPECT_TRUE(list().lockDict().isEmpty());
    EXPECT_TRUE(list().monitorLockDict().isEmpty());
    // The lock stays on the service after log-off.
    FileLockInfoDict onService;
    ASSERT_EQ(TransferApiUtil::refreshLockFileList(QStringLiteral("/Documents"), QStringLiteral("false"), onService),
              KespNoError);
    EXPECT_EQ(onService.size(), 1);
    // Started again after the next logon.
    list().createWatingThread();
    list().updateAfterUploading(cacheFile(QStringLiteral("readme.txt")), QStringLiteral("/readme.txt"));
    EXPECT_TRUE(waitUntil([&] { return list().waitingOpenDict().isEmpty(); }, 10000));
    list().logOff();
}

// Who still edits the file, on the desktop's answers (the default
// application D, the application recorded before A, the applications that
// open the file), and what is written into the file's record.
TEST_F(LockListTest, WhetherAFileIsStillEdited) {
    const QString writer = QStringLiteral("org.vlm.Writer");
    const QString viewer = QStringLiteral("org.vlm.Viewer");
    struct Row {
        const char* name;
        QString defaultApp;
        QStringList associated;
        QMap<QString, QList<qint64>> running;
        QSet<qint64> holding;
        QString recorded;  // A
        bool exists;
        bool editing;
        QString appAfter;  // what the call records
        qint64 pidAfter;
    };
    const Row rows[] = {
        {"D runs and holds it", writer + ".desktop", {}, {{writer, {40, 41}}}, {41}, QString(), true, true, writer, 41},
        {"D runs without it", writer + ".desktop", {}, {{writer, {40}}}, {}, QString(), true, false, writer, -1},
        {"D has ended (A = D)", writer + ".desktop", {}, {}, {}, writer, true, false, QString(), -1},
        {"D not running, nothing recorded", writer + ".desktop", {}, {}, {}, QString(), true, false, writer, -1},
        {"no D, A recorded", QString(), {}, {}, {}, viewer, true, true, QString(), -1},
        {"D not running, A holds it",
         writer + ".desktop",
         {writer + ".desktop", viewer + ".desktop"},
         {{viewer, {50}}},
         {50},
         viewer,
         true,
         true,
         viewer,
         50},
        {"associated: first running one without it",
         QString(),
         {"org.vlm.Gone.desktop", viewer + ".desktop", writer + ".desktop"},
         {{viewer, {50}}, {writer, {60}}},
         {60},
         QString(),
         true,
         false,
         viewer,
         -1},
        {"the maker's application never counts",
         "Tessivan.desktop",
         {"TessivanSvc.desktop", viewer + ".desktop"},
         {{"Tessivan", {70}}, {"TessivanSvc", {71}}, {viewer, {50}}},
         {70, 71, 50},
         QString(),
         true,
         true,
         viewer,
         50},
        {"nothing opens it", QString(), {}, {}, {}, QString(), true, false, QString(), -1},
        {"missing file", writer + ".desktop", {}, {{writer, {40}}}, {40}, QString(), false, false, QString(), -1},
    };
    ASSERT_TRUE(list().addLockEx(kReport, false, false));
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A record of its own per row: what the call writes into it.
        const QString cached = cacheFile(QStringLiteral("Documents/%1/Report.txt").arg(++n));
        list().updateAfterUploading(cached, kReport);
        ASSERT_TRUE(list().monitorLockDict().contains(cached.toLower()));
        m_desktop->change([&](FakeDesktop::Answers& a) {
            a = {row.exists, row.defaultApp, row.associated, row.running, row.holding};
        });
        EXPECT_EQ(list().isFileEditing(cached, row.recorded), row.editing);
        const std::shared_ptr<FileLockInfo> record = list().monitorLockDict().value(cached.toLower());
        EXPECT_EQ(record->associateAppName(), row.appAfter);
        EXPECT_EQ(record->pid(), row.pidAfter);
    }
}

// An editor the program has just launched does not exist yet: its file
// keeps the lock until the editor has had time to start or the process
// launched has ended; then the editor's own processes keep it while it runs,
// and its end gives it back.
TEST_F(LockListTest, AJustLaunchedEditorKeepsTheLockUntilItHasRunAndEnded) {
    const QString writer = QStringLiteral("org.vlm.Writer");
    const QString report = cacheFile(QStringLiteral("Documents/Report.txt"));
    const auto watched = [&] { return list().monitorLockDict().contains(report.toLower()); };
    const auto lockRequestsOf = [this](const char* action) {
        int n = 0;
        for (const vlmtest::EmulatorRequest& r : m_emu.requests(kLockPage))
            if (r.param(QStringLiteral("action")) == QLatin1String(action)) ++n;
        return n;
    };
    // The monitor's cycles, each as many times as it may run while nothing changes.
    const auto cycles = [&] {
        for (int i = 0; i < 3; ++i) list().checkMonitorFiles();
    };
    m_desktop->change([&](FakeDesktop::Answers& a) { a.defaultApp = writer + QStringLiteral(".desktop"); });

    struct Case {
        const char* what;
        bool editorAppears;  // a process of the editor runs for a while
        bool launchEnds;     // else the start time passes
    };
    const Case cases[] = {
        {"the editor runs, then it and its launch end", true, true},
        {"the editor runs beyond the start time, then ends", true, false},
        {"the launch ends, no editor ever came", false, true},
        {"no editor came within the start time", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        renewList();
        m_emu.clearRequests();
        const quint64 launch = m_desktop->launches.launched(report);
        list().updateAfterUploading(report, kReport);
        list().checkWaitingOpenFile();
        ASSERT_TRUE(watched());
        // Launched, not started yet: the lock holds.
        cycles();
        EXPECT_TRUE(watched());
        EXPECT_EQ(list().isLockFile(kReport), 1);
        m_desktop->nowMs += LaunchedEditors::kStartMs / 2;
        cycles();
        EXPECT_TRUE(watched());
        if (c.editorAppears) {
            // Running, the file read and closed: the lock holds while it runs.
            m_desktop->change([&](FakeDesktop::Answers& a) { a.running.insert(writer, {4242}); });
            cycles();
            if (!c.launchEnds) {
                m_desktop->nowMs += LaunchedEditors::kStartMs;
                cycles();
            }
            EXPECT_TRUE(watched());
            EXPECT_EQ(list().isLockFile(kReport), 1);
            m_desktop->change([&](FakeDesktop::Answers& a) { a.running.clear(); });
        }
        // The editor is gone: the launch's end, or the time past its start,
        // leaves nothing that keeps the lock.
        if (c.launchEnds)
            m_desktop->launches.ended(launch);
        else if (!c.editorAppears)
            m_desktop->nowMs += LaunchedEditors::kStartMs;
        EXPECT_EQ(lockRequestsOf("unlock"), 0);
        list().checkMonitorFiles();
        EXPECT_FALSE(watched());
        EXPECT_EQ(list().isLockFile(kReport), 0);
        EXPECT_EQ(lockRequestsOf("lock"), 1);
        EXPECT_EQ(lockRequestsOf("unlock"), 1);
        m_desktop->launches.ended(launch);
    }
}

// A lock is given back only when its holder is the user, and, with no
// process ever seen, only once the recorded application has gone.
TEST_F(LockListTest, WhenALockMayBeGivenBack) {
    ASSERT_TRUE(list().addLockEx(kReport, false, false));
    list().refeshLockList(QStringLiteral("/Projects/Drafts"), QStringLiteral("false"), false);
    m_desktop->change([](FakeDesktop::Answers& a) { a.running.insert(QStringLiteral("org.vlm.Writer"), {40}); });
    struct Row {
        const char* name;
        QString lockPath;
        qint64 pid;
        QString app;
        bool allowed;
    };
    const Row rows[] = {
        {"the editor was seen", kReport, 40, QString(), true},
        {"no process, no application", kReport, -1, QString(), false},
        {"no process, the application runs", kReport, -1, QStringLiteral("org.vlm.Writer"), false},
        {"no process, the application has gone", kReport, -1, QStringLiteral("org.vlm.Viewer"), true},
        {"another user's lock on the user's file", kDraft, 40, QString(), false},
        {"no lock known", QStringLiteral("/readme.txt"), 40, QString(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto record = server::ManageFileLockList::localLockRecord(row.lockPath);
        record->setPid(row.pid);
        record->setAssociateAppName(row.app);
        EXPECT_EQ(list().allowToUnlock(record), row.allowed);
    }
    EXPECT_EQ(lockRequests(), 1);
}

}  // namespace
