#pragma once
// A server pane against the emulator's test seed for the tests of the tree's
// upkeep and the server operations: the string tables, recording neighbours,
// the pane registered as the program's server pane and the path tree's notify
// delegate, its change thread running (the list follows the change queue as
// in the program). logOn() logs a user on as the logon flow does.
#include "server/FMSvrFileManager.h"
#include "server/FMSvrFileUIController.h"

#include "../shell/RecordingNeighbours.h"

#include "shell/FMLogonController.h"
#include "shell/FMLoopController.h"
#include "shell/OptionsMan.h"

#include <APISettings.h>
#include <ClientTest.h>
#include <GuiApplication.h>
#include <LoadString.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <ScriptedPresenter.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace vlmtest {

inline QStringList pathsOf(const FileAttributeNodes& nodes) {
    QStringList out;
    for (const auto& n : nodes) out << (n ? n->filePath() : QStringLiteral("<null>"));
    return out;
}

inline QStringList childPaths(const std::shared_ptr<FileAttributeNode>& node) {
    return node && node->children() ? pathsOf(*node->children()) : QStringList();
}

inline bool waitUntil(const std::function<bool()>& condition, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class ServerPaneFixture : public EmulatorClientTest {
protected:
    static void SetUpTestSuite() {
        guiApplication();
        EmulatorClientTest::SetUpTestSuite();
    }
    void SetUp() override {
        guiApplication();
        EmulatorClientTest::SetUp();
        FMLoopController::setPauseAfterModalForTesting(5);
        for (const char* table : {"common", "resource"}) {
            const QString name = QStringLiteral("strings/en.lproj/%1.strings").arg(QLatin1String(table));
            m_bundle.writeFile(name, readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + name));
        }
        LoadString::shareLoadString().reset();
        OptionsMan::shareOptionsMan().LoadOptions();
        FMLogonController::setIsLogon(false);
        FMSvrFileUIConfiguration::setLogPath(QStringLiteral("FMRoot"));
        pane = std::make_unique<server::FMSvrFileUIController>();
        Neighbours n = Neighbours::current();
        n.svrFileUIController = std::shared_ptr<FMSvrFileUIController>(pane.get(), [](FMSvrFileUIController*) {});
        Neighbours::install(n);
        TransferApiUtil::sharePathTreeController().setNotifyDelegate(pane->svrFileManager());
        APISettings::shareSettings().reset();
        ASSERT_EQ(APISettings::shareSettings().GetSettingInfo(), 0);
        pane->startProcessChangeThread();
    }
    void TearDown() override {
        TransferApiUtil::sharePathTreeController().setNotifyDelegate(nullptr);
        APISettings::shareSettings().reset();
        if (pane) {
            pane->stopProcessChangeThread();
            if (QThread* thread = pane->processUIChangeThread()) thread->wait(2000);
            EXPECT_TRUE(pane->waitForLogOff(5000));
        }
        pane.reset();
        FMLogonController::setIsLogon(false);
        FMLoopController::setPauseAfterModalForTesting(2000);
        EmulatorClientTest::TearDown();
        LoadString::shareLoadString().reset();
    }

    server::FMSvrFileManager& manager() { return *pane->manager(); }
    PathTreeController& tree() { return TransferApiUtil::sharePathTreeController(); }

    void logOn(const EmulatorUser& user) {
        ASSERT_EQ(TransferApiUtil::Logon(user.name, user.password), KespNoError);
        ASSERT_EQ(tree().InitSvrPathTree(), KespNoError);
        FMLogonController::setIsLogon(true);
        session();
    }
    // Shows a folder as the user's double-click does.
    void show(const QString& path) {
        pane->openFolder(path);
        ASSERT_EQ(pane->currentDirectory(), path);
    }
    std::shared_ptr<FileAttributeNode> node(const QString& path) { return pane->findAttributeFromContents(path, true); }
    QStringList shownPaths() { return pathsOf(pane->currentContents()); }
    // The change queue drained and what it posted to the GUI thread run.
    void settle() {
        EXPECT_TRUE(waitUntil([&] { return pane->queuedChangeCount() == 0; }));
        // The change thread posts its reload just after taking the last change.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    static std::shared_ptr<PathInfo> record(const QString& path, bool folder, quint64 size = 0) {
        auto info = std::make_shared<PathInfo>();
        info->setPath(path);
        info->setName(path.section(QLatin1Char('/'), -1));
        info->setBFolder(folder);
        info->setISize(size);
        info->setModifyTime(QDateTime::currentDateTimeUtc());
        return info;
    }

    ScriptedPresenter presenter;
    RecordingNeighbours fakes;
    std::unique_ptr<server::FMSvrFileUIController> pane;
};

}  // namespace vlmtest
