// The program itself, started as a child process on Qt's offscreen platform
// with a home, a runtime folder and a resource bundle of its own, its
// service the emulator.
#include <Emulator.h>
#include <PropertyList.h>
#include <SanitizerReports.h>
#include <TestHome.h>
#include "shell/OptionsMan.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>

namespace {

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_runtime.isValid());
        ASSERT_TRUE(m_bundle.isValid());
        ASSERT_EQ(
            vlmtest::runCommand(
                QStringLiteral("cp -r '%1/.' '%2'").arg(QStringLiteral(VLM_SOURCE_RESOURCES_DIR), m_bundle.path())),
            0);
        const QString settings = m_bundle.path() + "/setting.plist";
        QVariantMap map = vlm::plist::readFile(settings).toMap();
        map["Host1"] = m_emulator.hostPort();
        map["Host2"] = m_emulator.hostPort();
        ASSERT_TRUE(vlm::plist::writeFile(settings, map));
        // A later run whose options keep SSL off: the emulator speaks plain http.
        ASSERT_TRUE(vlm::plist::writeFile(OptionsMan::getOptionsFile(),
                                          QVariantMap{{"SystemOptions", QVariantMap{{"UseSSL", false}}}}));
    }
    void TearDown() override {
        for (auto& p : m_processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
            // A program that a sanitizer stopped (or reported in).
            vlmtest::expectNoSanitizerReport(QStringLiteral("the program"), *p);
        }
    }

    // `adjust` changes the environment last.
    QProcess& start(const QStringList& arguments, const std::function<void(QProcessEnvironment&)>& adjust = {}) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        env.insert("VELMORA_RESOURCES", m_bundle.path());
        env.insert("VELMORA_REPORT_SHOWN", "1");
        env.insert("QT_LOGGING_RULES",
                   "vlm.app.shell.debug=true\nvlm.app.browser.debug=true\nvlm.app.server.debug=true");
        if (adjust) adjust(env);
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(VLM_PROGRAM_PATH), arguments);
        m_processes.push_back(std::move(process));
        return *m_processes.back();
    }

    // Waits for the program's line that the main window has shown.
    static bool waitShown(QProcess& p, int timeoutMs = 30000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (p.readAllStandardOutput().contains("main window shown")) return true;
            if (p.state() == QProcess::NotRunning) return false;
            p.waitForReadyRead(200);
        }
        return false;
    }

    // Collects the program's stderr until it holds the text.
    static bool waitForError(QProcess& p, QByteArray& collected, const QByteArray& text, int timeoutMs = 10000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            collected += p.readAllStandardError();
            if (collected.contains(text)) return true;
            p.waitForReadyRead(100);
        }
        return false;
    }

    vlmtest::TestHome m_home;
    vlmtest::Emulator m_emulator;
    QTemporaryDir m_runtime;
    QTemporaryDir m_bundle;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

}  // namespace

// SIGTERM runs the quit road inside the event loop and ends with status 0.
TEST_F(ProgramTest, EndsOnSigtermWithStatusZeroAfterTheQuitRoad) {
    QProcess& program = start({});
    ASSERT_TRUE(waitShown(program)) << program.readAllStandardError().toStdString();
    QByteArray errors;
    EXPECT_TRUE(waitForError(program, errors, "server pane: first load")) << errors.toStdString();
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(20000)) << (errors + program.readAllStandardError()).toStdString();
    errors += program.readAllStandardError();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << errors.toStdString();
    // The quit road while logged off reaches the local pane (the browser's):
    // its folder is kept only for a known customer.
    EXPECT_GE(errors.indexOf("no customer yet: the local folder shown is not kept"), 0) << errors.toStdString();
    EXPECT_LT(errors.indexOf("stand-in: saveHistoryPath"), 0) << errors.toStdString();
}

// SIGTERM while a wait dialog's worker does not end (the automatic logon,
// its request held by the service for twenty minutes, beyond the logon's
// total time-out here): the quit road ends the dialog's run, its worker gets
// a bounded wait, and the program ends with status 0, its debug log written
// to the last line. A quit road that waited for the worker would end only
// when the request does, and the log would not tell of the dialog left.
TEST_F(ProgramTest, EndsOnSigtermWhileAWaitDialogsWorkerHangs) {
    const vlmtest::EmulatorUser ann = m_emulator.normalUser();
    ASSERT_EQ(
        vlmtest::runCommand(QStringLiteral("VELMORA_RESOURCES='%1' '%2' '%3' '%4'")
                                .arg(m_bundle.path(), QStringLiteral(VLM_SAVE_ACCOUNT_PATH), ann.name, ann.password)),
        0);
    const QString logonPage = QStringLiteral("/api/secure/ApiLogon.aspx");
    m_emulator.setDelay(logonPage, 20 * 60 * 1000, 1);
    const QString settings = m_bundle.path() + "/setting.plist";
    QVariantMap map = vlm::plist::readFile(settings).toMap();
    map["LogonRequestTimeOut"] = QStringLiteral("7200");
    ASSERT_TRUE(vlm::plist::writeFile(settings, map));
    QProcess& program = start({});
    ASSERT_TRUE(waitShown(program)) << program.readAllStandardError().toStdString();
    // The program's output is read meanwhile, so that it never waits on a
    // full pipe.
    while (m_emulator.requests(logonPage).isEmpty() && program.state() != QProcess::NotRunning)
        program.waitForFinished(50);
    ASSERT_EQ(m_emulator.requests(logonPage).size(), 1);
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(-1));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    QByteArray log;
    QDirIterator files(m_home.dataHome(), {QStringLiteral("VLMLog.txt")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) log += vlmtest::readFile(files.next());
    EXPECT_TRUE(log.contains("a dialog still runs; the program ends without it")) << log.toStdString();
}

// A second start hands its file to the first and ends without a window.
TEST_F(ProgramTest, ASecondStartHandsItsFileToTheFirst) {
    QProcess& first = start({});
    ASSERT_TRUE(waitShown(first)) << first.readAllStandardError().toStdString();
    const QString file = m_home.path() + "/item.vlmshortcut";
    ASSERT_TRUE(vlmtest::writeFile(file, "x"));
    QProcess& second = start({file});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(second.readAllStandardOutput().contains("main window shown"));
    QByteArray errors;
    EXPECT_TRUE(waitForError(first, errors, "readRemoteShortcutFile \"" + file.toUtf8() + "\""))
        << errors.toStdString();
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
}

// A second start without files: it hands over and ends, and the running
// program's window comes back to the front (closing it only minimises it,
// and without a panel it could not be found again).
TEST_F(ProgramTest, ASecondStartWithoutFilesBringsTheWindowBack) {
    QProcess& first = start({});
    ASSERT_TRUE(waitShown(first)) << first.readAllStandardError().toStdString();
    QProcess& second = start({});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(second.readAllStandardOutput().contains("main window shown"));
    EXPECT_TRUE(waitShown(first, 10000)) << "the window was not brought back";
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
}

// The installed desktop entry is valid and takes files.
TEST(DesktopEntryTest, TheApplicationsEntryValidates) {
    const QString entry = QStringLiteral(VLM_SOURCE_RESOURCES_DIR) + "/velmora-filemanager.desktop";
    QByteArray out;
    EXPECT_EQ(vlmtest::runCommand("desktop-file-validate '" + entry + "' 2>&1", &out), 0) << out.toStdString();
    EXPECT_TRUE(vlmtest::readFile(entry).contains("\nExec=VelmoraFileManager %F\n"));
}

// What the start-up benchmark times: with no saved account the first load
// opens the logon window over the main window, and the program says when
// that window is first painted.
TEST_F(ProgramTest, SaysWhenTheLogonWindowIsFirstPainted) {
    QProcess& program = start({});
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (!out.contains("logon window painted") && program.state() != QProcess::NotRunning &&
           timer.elapsed() < 30000) {
        program.waitForReadyRead(200);
        out += program.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("logon window painted"))
        << out.toStdString() << program.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains("main window shown")) << out.toStdString();
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(20000));
}

// The program's lines go to its debug log; its terminal shows them only when
// QT_LOGGING_RULES asks for them. Here the rules that let the server pane's
// debug lines through come from Qt's own settings file, then from the
// variable.
TEST_F(ProgramTest, ItsTerminalShowsItsLinesOnlyWhenTheLoggingRulesVariableAsks) {
    const QByteArray line = "server pane: first load";
    ASSERT_TRUE(vlmtest::writeFile(m_home.configHome() + QStringLiteral("/QtProject/qtlogging.ini"),
                                   "[Rules]\nvlm.app.server.debug=true\n"));
    const QString debugLog = m_home.dataHome() + QStringLiteral("/Velmora/VLMLog.txt");
    const struct {
        const char* what;
        QByteArray rules;  // empty: unset
        bool onTerminal;
    } cases[] = {
        {"without the variable", QByteArray(), false},
        {"with the variable", "vlm.app.server.debug=true", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(debugLog);
        QProcess& program = start({}, [&](QProcessEnvironment& env) {
            env.remove(QStringLiteral("QT_LOGGING_RULES"));
            if (!c.rules.isEmpty()) env.insert(QStringLiteral("QT_LOGGING_RULES"), QString::fromLatin1(c.rules));
        });
        ASSERT_TRUE(waitShown(program)) << program.readAllStandardError().toStdString();
        // The line is in the debug log once the pane's first load ran.
        QElapsedTimer timer;
        timer.start();
        while (!vlmtest::readFile(debugLog).contains(line) && timer.elapsed() < 20000) QThread::msleep(50);
        EXPECT_TRUE(vlmtest::readFile(debugLog).contains(line));
        program.terminate();
        ASSERT_TRUE(program.waitForFinished(20000));
        const QByteArray terminal = program.readAllStandardError();
        EXPECT_EQ(terminal.contains(line), c.onTerminal) << terminal.toStdString();
    }
}

// libcurl, and the two dozen libraries it brings, are not loaded with the
// program: the first request opens it (the settings page, fetched at start).
// Nor is OpenSSL's libcrypto: the framework opens it with its first cipher or
// digest, or libcurl brings it.
TEST_F(ProgramTest, OpensLibcurlForItsFirstRequest) {
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(VLM_PROGRAM_PATH)});
    ASSERT_TRUE(ldd.waitForFinished(20000));
    const QByteArray needed = ldd.readAllStandardOutput();
    EXPECT_TRUE(needed.contains("libVLMFoundation")) << needed.toStdString();
    EXPECT_FALSE(needed.contains("libcurl")) << needed.toStdString();
    EXPECT_FALSE(needed.contains("libcrypto")) << needed.toStdString();

    QProcess& program = start({});
    ASSERT_TRUE(waitShown(program)) << program.readAllStandardError().toStdString();
    QElapsedTimer timer;
    timer.start();
    while (m_emulator.requests(QStringLiteral("/api/file/setting.aspx")).isEmpty() && timer.elapsed() < 20000)
        QThread::msleep(20);
    EXPECT_FALSE(m_emulator.requests(QStringLiteral("/api/file/setting.aspx")).isEmpty());
    QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    EXPECT_TRUE(maps.readAll().contains("libcurl.so"));
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(20000));
}

// The web engine starts with the first web window, never at start-up: no
// engine process runs beside the program while its first logon step shows.
TEST_F(ProgramTest, StartsNoWebEngineBeforeAWebWindowOpens) {
    QProcess& program = start({});
    ASSERT_TRUE(waitShown(program)) << program.readAllStandardError().toStdString();
    QByteArray errors;
    EXPECT_TRUE(waitForError(program, errors, "server pane: first load")) << errors.toStdString();
    const QString parent = QString::number(program.processId());
    QStringList children;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(QStringLiteral("/proc/") + pid + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly)) continue;
        QString name;
        bool ours = false;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Name:")) name = QString::fromUtf8(line.mid(5)).trimmed();
            if (line.startsWith("PPid:")) ours = QString::fromUtf8(line.mid(5)).trimmed() == parent;
        }
        if (ours) children << name;
    }
    for (const QString& child : children)
        EXPECT_FALSE(child.startsWith(QStringLiteral("QtWebEngine"))) << child.toStdString();
    // Nor is the engine's library loaded: the program does not link it, its
    // plugin beside the program is loaded by the first web window.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(parent));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_FALSE(mapped.contains("libQt6WebEngine")) << "the web engine is loaded at start-up";
    EXPECT_FALSE(mapped.contains("velmora-webwindows")) << "the web windows' plugin is loaded at start-up";
    EXPECT_TRUE(mapped.contains("libQt6Widgets"));
    EXPECT_TRUE(
        QFileInfo(QFileInfo(QStringLiteral(VLM_PROGRAM_PATH)).absolutePath() + QStringLiteral("/velmora-webwindows.so"))
            .isFile());
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(20000));
}
