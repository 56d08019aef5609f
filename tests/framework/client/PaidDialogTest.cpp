// The paid-plan prompt with a scripted presenter, against the service
// emulator (whose web pages the subscription and deposit buttons open): for
// every style the buttons and the code of each answer, the follow-up Retry or
// Cancel question after a page was opened logged on, and the answer written
// back for the transfer engine.
#include <ClientTest.h>
#include <ScriptedPresenter.h>

#include <LoadString.h>
#include <PaidDialog.h>
#include <Presenter.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <QUrl>
#include <QUrlQuery>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kOther = Presenter::kOtherResponse;
// What a first button does besides answering a code.
constexpr int kSubscribe = -10;      // opens the subscription page, then asks Retry or Cancel
constexpr int kDeposit = -11;        // the same with the deposit page
constexpr int kOpenSubscribe = -12;  // opens the subscription page, then answers 1

const QString kAutologonPage = QStringLiteral("/secure/autologon.aspx");

// A plain GET, as a browser would make it: the HTTP status and the body.
std::pair<long, std::string> httpGet(const QString& address) {
    std::string body;
    long status = 0;
    CURL* curl = curl_easy_init();
    const QByteArray url = address.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
            static_cast<std::string*>(out)->append(p, s * n);
            return s * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return {status, body};
}

class PaidDialogTest : public vlmtest::EmulatorClientTest {
protected:
    void SetUp() override {
        EmulatorClientTest::SetUp();
        LoadString::shareLoadString().reset();  // the fixture bundle has no string tables: defaults
        const vlmtest::EmulatorUser ann = m_emu.normalUser();
        ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
        session();
    }
    void TearDown() override {
        LoadString::shareLoadString().reset();
        EmulatorClientTest::TearDown();
    }
};

TEST_F(PaidDialogTest, EveryStyleItsButtonsAndTheCodeOfEachAnswer) {
    struct Row {
        int style;
        QStringList buttons;
        std::vector<int> codes;  // per button, then any other answer
    };
    const QString cancel = QStringLiteral("Cancel");
    const Row rows[] = {
        {0, {"Agree", cancel}, {0, 2, 2}},
        {1, {"Deposit", cancel, "Cancel All"}, {kDeposit, 2, 3, 3}},
        {2, {"Subscribe", cancel}, {kSubscribe, 2, 2}},
        {3, {"Pay", cancel}, {5, 2, 2}},
        {4, {"Deposit", cancel}, {kDeposit, 2, 2}},
        {5, {"Upgrade", "OK"}, {kSubscribe, 1, 1}},
        {6, {"Upgrade", cancel}, {kOpenSubscribe, 2, 2}},
        {7, {"Upgrade", cancel}, {kSubscribe, 2, 2}},
        {8, {"Upgrade", "Continue"}, {kSubscribe, 9, 2}},
        {9, {"Retry", cancel}, {1, 2, 2}},
        {10, {}, {2}},  // no such style: the alert's own button
        {-1, {}, {2}},
    };
    // The Retry or Cancel question after a page: each answer and its code.
    const std::pair<int, int> retryAnswers[] = {{0, 1}, {1, 2}, {kOther, 2}};

    for (const Row& row : rows) {
        SCOPED_TRACE("style " + std::to_string(row.style));
        EXPECT_EQ(PaidDialog::SetDialogLayoutWithStyle(row.style), row.buttons);
        for (size_t i = 0; i < row.codes.size(); ++i) {
            const int response = i < size_t(row.buttons.size()) ? int(i) : kOther;
            SCOPED_TRACE("answer " + std::to_string(response));
            const int expected = row.codes[i];
            const bool asksAgain = expected == kSubscribe || expected == kDeposit;
            const bool opens = asksAgain || expected == kOpenSubscribe;
            for (const auto& [retry, retryCode] : retryAnswers) {
                vlmtest::ScriptedPresenter presenter;
                presenter.answer(response);
                if (asksAgain) presenter.answer(retry);
                const int code =
                    PaidDialog::InitWithMessage(QString(), QStringLiteral("Over the limit"), nullptr, row.style);
                EXPECT_EQ(code, asksAgain ? retryCode : expected == kOpenSubscribe ? 1 : expected);
                const auto shown = presenter.shown();
                ASSERT_EQ(shown.size(), asksAgain ? 2u : 1u);
                EXPECT_EQ(shown[0].kind, vlmtest::ScriptedPresenter::Kind::PaidPlanPrompt);
                EXPECT_EQ(shown[0].message, QStringLiteral(""));
                EXPECT_EQ(shown[0].informative, QStringLiteral("Over the limit"));
                EXPECT_EQ(shown[0].buttons, row.buttons);
                const QStringList opened = presenter.openedAddresses();
                ASSERT_EQ(opened.size(), opens ? 1 : 0);
                if (opens) {
                    const QString page = QString::fromLatin1(QUrl::toPercentEncoding(
                        expected == kDeposit ? "/secure/Desposit.aspx" : "/secure/Subscribe.aspx"));
                    EXPECT_TRUE(opened[0].contains(kAutologonPage + "?sesID=")) << opened[0].toStdString();
                    EXPECT_TRUE(opened[0].contains("gotoURL=" + page)) << opened[0].toStdString();
                }
                if (asksAgain) {
                    EXPECT_EQ(shown[1].kind, vlmtest::ScriptedPresenter::Kind::PaidPlanPrompt);
                    EXPECT_EQ(shown[1].buttons, PaidDialog::SetDialogLayoutWithStyle(9));
                    EXPECT_EQ(shown[1].informative,
                              QLatin1String(expected == kDeposit ? "RetryTextDeposite" : "RetryTextUpgrage"));
                } else {
                    break;  // no second question: one pass is enough
                }
            }
        }
    }
}

// The subscription and deposit buttons open the service's page logged on:
// the automatic logon address of this session leads to the page itself.
TEST_F(PaidDialogTest, PagesOpenLoggedOnThroughTheAutologonAddress) {
    struct Page {
        int (*click)();
        const char* path;
        const char* title;
    };
    const Page pages[] = {
        {&PaidDialog::ClickedSubcribe, "/secure/Subscribe.aspx", "Subscribe"},
        {&PaidDialog::ClickedDeposite, "/secure/Desposit.aspx", "Deposit"},
    };
    for (const Page& p : pages) {
        SCOPED_TRACE(p.path);
        vlmtest::ScriptedPresenter presenter;
        presenter.answer(0);  // Retry
        EXPECT_EQ(p.click(), PaidDialog::kGoOn);
        ASSERT_EQ(presenter.openedAddresses().size(), 1);
        const QString opened = presenter.openedAddresses().first();
        ASSERT_TRUE(opened.startsWith(m_emu.webBaseUrl() + kAutologonPage)) << opened.toStdString();

        const auto [status, html] = httpGet(opened);
        ASSERT_EQ(status, 200) << html;
        const vlmtest::EmulatorRequest rq = m_emu.requests(kAutologonPage).last();
        EXPECT_EQ(rq.param(QStringLiteral("sesID")), session());
        // The page it leads to, with the source fragment, and what that page is.
        const std::string target = std::string("url=") + p.path + "?srcID=0&amp;refID=0";
        ASSERT_NE(html.find(target), std::string::npos) << html;
        const auto [pageStatus, pageHtml] = httpGet(m_emu.webBaseUrl() + QLatin1String(p.path));
        EXPECT_EQ(pageStatus, 200);
        EXPECT_NE(pageHtml.find(std::string("<h1>") + p.title + "</h1>"), std::string::npos) << pageHtml;
    }
}

// What the transfer engine reads back: "go on" only for code 1.
TEST_F(PaidDialogTest, PromptWritesItsAnswerBackForTheCaller) {
    struct Row {
        int style;
        std::vector<int> answers;
        bool goOn;
        int code;
    };
    const Row rows[] = {
        {5, {1}, true, 1},      // OK
        {5, {0, 0}, true, 1},   // Upgrade, then Retry
        {5, {0, 1}, false, 2},  // Upgrade, then Cancel: the download stops
        {8, {1}, false, 9},     // Continue
        {0, {0}, false, 0},     // Agree
        {3, {0}, false, 5},     // Pay
        {1, {2}, false, 3},     // Cancel All
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("style " + std::to_string(row.style) + ", answers " + std::to_string(row.answers.size()));
        vlmtest::ScriptedPresenter presenter;
        for (int a : row.answers) presenter.answer(a);
        QVariantMap info{{QStringLiteral("PaidDialogMSGKey"), QStringLiteral("Free accounts download 10 MB")},
                         {QStringLiteral("PaidDialogStyleKey"), row.style}};
        TransferApiUtil::showPaidDlgPro(info);
        EXPECT_EQ(info.value(QStringLiteral("PaidDialogRetKey")).toBool(), row.goOn);
        EXPECT_EQ(info.value(QStringLiteral("PaidDialogCodeKey")).toInt(), row.code);
        ASSERT_FALSE(presenter.shown().empty());
        EXPECT_EQ(presenter.shown()[0].informative, QStringLiteral("Free accounts download 10 MB"));
        EXPECT_EQ(presenter.pendingAnswers(), 0u);
    }
}

}  // namespace
