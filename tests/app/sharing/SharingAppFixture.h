#pragma once
// What the tests of sharing share: scripted windows in place of the
// program's, the recording queue beside the real pending-share list, and a
// fixture on the emulator with two users who share with each other (ann and
// bob, tests/framework/client/seeds/sharing.json), logged on as ann with the
// program's English texts and the service's settings.
#include "../shell/RecordingNeighbours.h"
#include "sharing/FMShareController.h"
#include "sharing/FMShareTaskController.h"
#include "sharing/SharingWindows.h"
#include "shell/FMLoopController.h"

#include <APISettings.h>
#include <ClientTest.h>
#include <GuiApplication.h>
#include <LoadString.h>
#include <ManageDebugLog.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <ScriptedPresenter.h>
#include <ShareTaskController.h>
#include <TransferApiUtil.h>

#include <QFile>
#include <QHash>
#include <QList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <utility>

namespace vlmtest {

// Windows run from a script: each name answers through its handler (which
// may fill the delegate as the window would); a name without one closes
// without a choice. Every run is recorded with its properties.
class ScriptedWindows : public sharing::SharingWindows {
public:
    using Handler = std::function<sharing::WindowAnswer(sharing::FMShareController&, const QVariantMap&)>;
    struct Run {
        QString window;
        QVariantMap properties;
    };

    void on(const QString& window, Handler handler) { m_handlers[window] = std::move(handler); }
    // The window confirms: the record changed by `fill`, finishSetting YES
    // and the mail choice.
    void confirm(const QString& window, std::function<void(ShareDetailInfo&)> fill, bool sendEmail = true) {
        on(window, [fill, sendEmail](sharing::FMShareController& c, const QVariantMap&) {
            if (fill) fill(*c.shareDetailsInfo());
            c.setSendEmail(sendEmail);
            c.setFinishSetting(true);
            return sharing::WindowAnswer();
        });
    }
    void closeWithoutChoice(const QString& window) { m_handlers.remove(window); }

    sharing::WindowAnswer runModal(const QString& window, sharing::FMShareController& delegate,
                                   const QVariantMap& properties) override {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_runs << Run{window, properties};
        }
        const Handler handler = m_handlers.value(window);
        return handler ? handler(delegate, properties) : sharing::WindowAnswer();
    }
    QList<Run> runs() const {
        std::lock_guard<std::mutex> g(m_lock);
        return m_runs;
    }
    QStringList names() const {
        QStringList out;
        for (const Run& r : runs()) out << r.window;
        return out;
    }
    // The properties of the last run of that window (empty when none).
    QVariantMap last(const QString& window) const {
        const QList<Run> all = runs();
        for (qsizetype i = all.size() - 1; i >= 0; --i)
            if (all[i].window == window) return all[i].properties;
        return QVariantMap();
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_lock);
        m_runs.clear();
    }

private:
    QHash<QString, Handler> m_handlers;
    mutable std::mutex m_lock;
    QList<Run> m_runs;
};

// Every share-list notice, as it came.
class ShareNotices : public PathTreeControllerNotifyDelegate {
public:
    bool ProcessPathChangeNotify(QVariantMap& notice) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_commands << notice.value(commandIDKey).toULongLong();
        return true;
    }
    QList<quint64> take() {
        std::lock_guard<std::mutex> g(m_lock);
        return std::exchange(m_commands, {});
    }

private:
    std::mutex m_lock;
    QList<quint64> m_commands;
};

class SharingAppTest : public EmulatorClientTest {
protected:
    static constexpr const char* kEditPage = "/api/Share/EditShare.aspx";
    static constexpr const char* kMailPage = "/api/Share/SendShareNotification.aspx";
    static constexpr const char* kCopyPage = "/api/file/Copy.aspx";
    static constexpr const char* kFolderPage = "/api/file/NewEditFolder.aspx";
    static constexpr const char* kDeletePage = "/api/Share/DeleteShare.aspx";
    static constexpr const char* kListPage = "/api/Share/GetShareListDetail.aspx";

    static void SetUpTestSuite() {
        s_emu = new Emulator(QStringLiteral(VLM_TEST_SOURCE_DIR "/tests/framework/client/seeds/sharing.json"));
    }

    void SetUp() override {
        guiApplication();
        FMLoopController::setPauseAfterModalForTesting(0);
        EmulatorClientTest::SetUp();
        for (const char* table : {"common", "resource"}) {
            const QString name = QStringLiteral("strings/en.lproj/%1.strings").arg(QLatin1String(table));
            m_bundle.writeFile(name, readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + name));
        }
        m_bundle.updateSettings({{QStringLiteral("usersettingpsw"), QStringLiteral("test key of the saved accounts")}});
        LoadString::shareLoadString().reset();
        sharing::SharingWindows::install(m_windows);
        // The recording queue, the real pending-share list.
        Neighbours n;
        n.transferController = m_queue.transfer;
        n.shareTaskController = std::shared_ptr<FMShareTaskController>(
            &sharing::FMShareTaskController::shareTaskController(), [](FMShareTaskController*) {});
        Neighbours::install(std::move(n));
        sharing::FMShareTaskController::shareTaskController().clearShareTask();
        ASSERT_EQ(APISettings::shareSettings().GetSettingInfo(), KespNoError);
    }
    void TearDown() override {
        sharing::SharingWindows::install(nullptr);
        sharing::FMShareTaskController::shareTaskController().clearShareTask();
        Neighbours::install({});
        FMLoopController::setPauseAfterModalForTesting(2000);
        m_emu.clearFaults();
        m_emu.expectNoViolations();
        EmulatorClientTest::TearDown();
        LoadString::shareLoadString().reset();
    }

    // Logs on as the seed's user, loads the tree's root and the share list,
    // and clears the request log.
    void logOnAs(const QString& roleOrName) {
        const EmulatorUser user = m_emu.user(roleOrName);
        ASSERT_FALSE(user.isNull());
        ASSERT_EQ(TransferApiUtil::Logon(user.name, user.password), KespNoError);
        session();
        ASSERT_EQ(tree().InitSvrPathTree(), KespNoError);
        ASSERT_EQ(shares().RefreshShareTasks(true), KespNoError);
        shares().setNotifyDelegate(m_notices);
        m_emu.clearRequests();
    }

    static PathTreeController& tree() { return TransferApiUtil::sharePathTreeController(); }
    static ShareTaskController& shares() { return TransferApiUtil::shareTaskController(); }
    static QString text(const char* key) { return LoadString::GetValueByKey(QLatin1String(key), QStringLiteral("")); }
    int count(const char* page) const { return int(m_emu.requests(QLatin1String(page)).size()); }
    // The informative texts of the message boxes shown, in order.
    QStringList boxes() const {
        QStringList out;
        for (const ScriptedPresenter::Shown& s : m_presenter.shown()) out << s.informative;
        return out;
    }
    // A share of the named folder to bob, as the share window fills it.
    static void toBob(ShareDetailInfo& info) {
        info.setUsers(QStringLiteral("bob"));
        info.setPassword(QStringLiteral("pw4bob"));
        info.setPermission(3.0f);
    }

    ScriptedPresenter m_presenter;
    std::shared_ptr<ScriptedWindows> m_windows = std::make_shared<ScriptedWindows>();
    std::shared_ptr<ShareNotices> m_notices = std::make_shared<ShareNotices>();
    RecordingNeighbours m_queue;
};

}  // namespace vlmtest
