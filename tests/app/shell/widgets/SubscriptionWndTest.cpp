// The quota prompt: what it shows for the account's balance (through a
// recording view), and its window's buttons on the offscreen platform.
#include "../RecordingNeighbours.h"
#include "shell/FMSubscriptionWndController.h"
#include "shell/widgets/SubscriptionWnd.h"

#include <ClientTest.h>
#include <Functions.h>
#include <GuiApplication.h>
#include <LoadString.h>
#include <QtPrinters.h>
#include <ResultCode.h>
#include <ScriptedPresenter.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <optional>

namespace {

// Stands in for the window: it keeps the latest value of each thing the controller sets. Its modal
// run and its closing do nothing, so the contents can be checked without a widget.
class RecordingView : public SubscriptionWndView {
public:
    QString title;
    QMap<QString, QString> fields;
    // Empty until the controller sets a colour, so "not red" can be told from "no colour was ever
    // set".
    std::optional<bool> red;
    void setWindowTitle(const QString& t) override { title = t; }
    void setFieldText(const QString& f, const QString& t) override { fields[f] = t; }
    void setUsedValueRed(bool r) override { red = r; }
    void runModal() override {}
    void closeWindow() override {}
};

// Each text key shows as its own name, so a field tells which key filled it.
QMap<QString, QString> keysAsTexts() {
    QMap<QString, QString> strings;
    for (const char* key : {"subscriptionWndTitle", "msgDownloadSubscription", "msgUploadSubscription",
                            "msgMoreBytesForSubuser", "msgMoreStorgeSubuser", "maxDownloadBytes", "usedDownloadBytes",
                            "downBytesForOperation", "maximumSpace", "usedSpace", "spaceForOperation"})
        strings.insert(QString::fromLatin1(key), QString::fromLatin1(key));
    return strings;
}

// Uses the program's own formatting, so the checks compare which figure is shown and not how sizes
// are written.
QString size(quint64 bytes) { return Functions::FormatSizeToString(bytes); }

TEST(SubscriptionWndContents, FiguresAndMessagesFollowTheBalanceAndTheAccount) {
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    bundle.setStrings(QStringLiteral("resource"), keysAsTexts());
    // The shared texts are dropped after the bundle is filled, so the keys are read from it as
    // their own names.
    LoadString::shareLoadString().reset();
    vlmtest::RecordingNeighbours neighbours;
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();

    // Nine times this limit does not fit in 64 bits: it wraps to 2^63 again. Ten times the
    // 5000000000000000000 used wraps to about 1.31e19, which is larger, so a wrapped comparison
    // would show red although only about 54 percent is used.
    constexpr quint64 k2p63 = quint64(1) << 63;
    // The used value turns red above nine tenths of the limit, not at it: 901 of 1000 is red, 900
    // is not. For storage the mails count too, so 800 and 101 make 901. For downloads they do not:
    // 900 with 7 bytes of mails stays black, where 907 would be red.
    const struct {
        const char* name;
        bool download;
        bool allowSubscribe;
        bool balanceFetched;
        quint64 limit, used, messages;  // messages: bytes of mails, counted with storage only
        const char* message;
        quint64 shownUsed;
        bool red;
    } cases[] = {
        {"download, 901 of 1000", true, true, true, 1000, 901, 7, "msgDownloadSubscription", 901, true},
        {"download, 900 of 1000", true, true, true, 1000, 900, 7, "msgDownloadSubscription", 900, false},
        {"download, sub-user", true, false, true, 1000, 950, 0, "msgMoreBytesForSubuser", 950, true},
        {"storage, files and mails over nine tenths", false, true, true, 1000, 800, 101, "msgUploadSubscription", 901,
         true},
        {"storage, exactly nine tenths", false, true, true, 1000, 800, 100, "msgUploadSubscription", 900, false},
        {"storage, sub-user", false, false, true, 1000, 10, 0, "msgMoreStorgeSubuser", 10, false},
        {"a limit whose nine times would wrap", false, true, true, k2p63, 5000000000000000000ull, 0,
         "msgUploadSubscription", 5000000000000000000ull, false},
        {"no balance fetched yet: zeros", true, true, false, 1000, 990, 0, "msgDownloadSubscription", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays null for the case without a fetched balance; the prompt must then show zeros and
        // not fail.
        std::shared_ptr<AccountBalance> balance;
        if (c.balanceFetched) {
            balance = std::make_shared<AccountBalance>();
            if (c.download) {
                balance->setMaxDownloadBytes(c.limit);
                balance->setDownloadBytesUsed(c.used);
                // The figures of the other kind are 2 used of 1, which differ from the expected
                // ones and would be red, so reading the wrong pair is noticed.
                balance->setMaxSpace(1);  // the storage figures must not show
                balance->setFileSpaceUsed(2);
            } else {
                balance->setMaxSpace(c.limit);
                balance->setFileSpaceUsed(c.used);
                balance->setMaxDownloadBytes(1);
                balance->setDownloadBytesUsed(2);
            }
            balance->setMsgSpaceUsed(c.messages);
        }
        neighbours.transfer->balance = balance;
        api.setAllowSubscrib(c.allowSubscribe);

        // A new prompt for each case, so no flag carries over. The kind and the needed bytes are
        // set first, because awakeFromNib fills the view from them.
        FMSubscriptionWndController prompt;
        prompt.setIsDownload(c.download);
        prompt.setNeedBytes(123456789);
        RecordingView view;
        prompt.awakeFromNib(view);
        EXPECT_EQ(view.title, QStringLiteral("subscriptionWndTitle"));
        EXPECT_EQ(view.fields.value("msgTextField"), QString::fromLatin1(c.message));
        EXPECT_EQ(view.fields.value("maxSpaceDesc"), c.download ? "maxDownloadBytes" : "maximumSpace");
        EXPECT_EQ(view.fields.value("usedSpaceDesc"), c.download ? "usedDownloadBytes" : "usedSpace");
        EXPECT_EQ(view.fields.value("thisOperationSpaceDesc"),
                  c.download ? "downBytesForOperation" : "spaceForOperation");
        EXPECT_EQ(view.fields.value("maxSpace"), size(c.balanceFetched ? c.limit : 0));
        EXPECT_EQ(view.fields.value("usedSpace"), size(c.shownUsed));
        EXPECT_EQ(view.fields.value("thisOperationSpace"), size(123456789));
        // Compared as an optional, so the check also fails if the controller set no colour at all.
        EXPECT_EQ(view.red, std::optional<bool>(c.red));
        EXPECT_FALSE(prompt.isClickedSubscribe());
        EXPECT_FALSE(prompt.isClickedCancelAll());
    }
    // The permission to subscribe is shared by the process; it is put back so that later tests do
    // not run as a sub-user.
    api.resetParams();
    api.setAllowSubscrib(true);
    LoadString::shareLoadString().reset();
}

// Runs `act` on the GUI thread once the prompt's window shows.
void whenPromptShows(std::function<void(SubscriptionWnd*)> act) {
    // The prompt blocks its caller while it is open, so the action is armed beforehand and runs
    // from the prompt's event loop. The timer outlives this function and deletes itself after its
    // one action.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // Another modal window, or none, gives null here, and the timer tries again at its next
        // tick.
        auto* window = dynamic_cast<SubscriptionWnd*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(window);
    });
    timer->start();
}

// Logs on to the emulator for real, because the subscription page is opened with a session id. The
// presenter records the addresses, so no browser starts.
class SubscriptionWndTest : public vlmtest::EmulatorClientTest {
protected:
    void SetUp() override {
        vlmtest::guiApplication();
        // Needs the application to exist, since the prompts of this fixture are real widgets.
        SubscriptionWnd::install();
        EmulatorClientTest::SetUp();
        const vlmtest::EmulatorUser ann = m_emu.normalUser();
        ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
        session();
    }
    void TearDown() override {
        // Takes the window away from the controller again, so that prompts in later tests do not
        // open a real one.
        FMSubscriptionWndController::setWindowFactory({});
        EmulatorClientTest::TearDown();
    }
    vlmtest::ScriptedPresenter m_presenter;
    vlmtest::RecordingNeighbours m_neighbours;
};

TEST_F(SubscriptionWndTest, EachWayOfLeavingSetsItsFlagAndSubscribeOpensThePage) {
    auto balance = std::make_shared<AccountBalance>();
    balance->setMaxDownloadBytes(1000);
    // 901 of 1000 is just above nine tenths, so the real label has to turn red.
    balance->setDownloadBytesUsed(901);
    m_neighbours.transfer->balance = balance;

    // Cancel, the close button and Escape leave both flags false: a caller sees the same result
    // for all three.
    const struct {
        const char* name;
        std::function<void(SubscriptionWnd*)> leave;
        bool subscribe, cancelAll;
    } cases[] = {
        {"Subscribe", [](SubscriptionWnd* w) { w->findChild<QPushButton*>("subscribeBtn")->click(); }, true, false},
        {"Cancel All", [](SubscriptionWnd* w) { w->findChild<QPushButton*>("cancelAllBtn")->click(); }, false, true},
        {"Cancel", [](SubscriptionWnd* w) { w->findChild<QPushButton*>("cancelBtn")->click(); }, false, false},
        {"the close button", [](SubscriptionWnd* w) { w->close(); }, false, false},
        {"Escape",
         [](SubscriptionWnd* w) {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(w, &esc);
         },
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The presenter collects addresses over all the cases; remembering the count lets each
        // case look only at its own.
        const int openedBefore = m_presenter.openedAddresses().size();
        bool shown = false;
        whenPromptShows([&](SubscriptionWnd* window) {
            shown = true;
            auto* used = window->findChild<QLabel*>("usedSpace");
            EXPECT_EQ(used->text(), Functions::FormatSizeToString(901));
            EXPECT_EQ(used->palette().color(QPalette::WindowText), QColor(Qt::red));
            // Only the used figure is marked; the limit beside it keeps its normal colour.
            EXPECT_NE(window->findChild<QLabel*>("maxSpace")->palette().color(QPalette::WindowText), QColor(Qt::red));
            c.leave(window);
        });
        FMSubscriptionWndController prompt;
        prompt.setIsDownload(true);
        prompt.setNeedBytes(500);
        // Returns once the armed action has left the window, so the flags are final when they are
        // read below.
        prompt.runModal();
        EXPECT_TRUE(shown);
        EXPECT_EQ(prompt.isClickedSubscribe(), c.subscribe);
        EXPECT_EQ(prompt.isClickedCancelAll(), c.cancelAll);
        const QStringList opened = m_presenter.openedAddresses().mid(openedBefore);
        if (c.subscribe) {
            ASSERT_EQ(opened.size(), 1);
            // The comparison stops at "sesID=" because the id that follows belongs to the current
            // logon and is not known in advance.
            EXPECT_TRUE(opened[0].startsWith(m_emu.webBaseUrl() + QStringLiteral("/secure/autologon.aspx?sesID=")))
                << opened[0].toStdString();
            // The target's slashes are percent-encoded, so the whole path stays a single value of
            // the query.
            EXPECT_TRUE(opened[0].contains(QStringLiteral("gotoURL=%2FSecure%2FSubscribe.aspx")))
                << opened[0].toStdString();
        } else {
            EXPECT_TRUE(opened.isEmpty());
        }
    }
}

}  // namespace
