// The options window on Qt's offscreen platform: which rows can be chosen
// and how they look, the buttons under each page, the title, the close
// notice, the list of functions; against the service emulator where a page
// reads the account.
#include "../OptionPageFixture.h"
#include "../RecordingNeighbours.h"
#include "shell/FMControlUIController.h"
#include "shell/FMLogonController.h"
#include "shell/FMLoopController.h"
#include "shell/FileManagerAppDelegate.h"
#include "shell/MyOptionsViewController.h"
#include "shell/OptionsMan.h"
#include "shell/widgets/OptionImageAndTextCell.h"
#include "shell/widgets/OptionPageWidget.h"
#include "shell/widgets/OptionXibWindow.h"

#include <Autostart.h>
#include <Bundle.h>
#include <ClientTest.h>
#include <GuiApplication.h>
#include <NotificationCenter.h>
#include <QtPrinters.h>
#include <ResultCode.h>
#include <ScriptedPresenter.h>
#include <StoreFaults.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>

#include <optional>

namespace {

using C = OptionViewXibController;
using vlmtest::programText;

const QStringList kAllButtons{"closeBT",     "saveChangeBT", "depositBT",   "refreshBT",
                              "viewFilesBT", "clearFilesBT", "subscribeBT", "contactBT",
                              "detailsBT",   "clearAllBT",   "launchBT",    "updateToGroupBT"};

class OptionsWindowTest : public vlmtest::EmulatorClientTest {
protected:
    void SetUp() override {
        vlmtest::guiApplication();
        EmulatorClientTest::SetUp();
        vlmtest::useProgramTexts(m_bundle);
        // The row images of the program.
        for (const QString& name : QDir(QStringLiteral(VLM_SOURCE_RESOURCES_DIR))
                                       .entryList(QStringList{QStringLiteral("*.png")}, QDir::Files))
            m_bundle.writeFile(name, vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + name));
        FMLogonController::setIsLogon(false);
    }
    void TearDown() override {
        FMLogonController::setIsLogon(false);
        EmulatorClientTest::TearDown();
    }
    void logOn(const vlmtest::EmulatorUser& user) {
        ASSERT_EQ(TransferApiUtil::Logon(user.name, user.password), KespNoError);
        session();
        FMLogonController::setIsLogon(true);
    }
    static QListView* list(OptionXibWindow& w) { return w.findChild<QListView*>(QStringLiteral("tableView")); }
    static QStackedWidget* stack(OptionXibWindow& w) { return w.findChild<QStackedWidget*>(QStringLiteral("tabView")); }
    static QStringList shownButtons(OptionXibWindow& w) {
        QStringList out;
        for (const QString& b : kAllButtons)
            if (w.button(b)->isVisibleTo(&w)) out << b;
        return out;
    }
    // Clicks a row as the user would: the list decides whether it takes it.
    static void click(OptionXibWindow& w, unsigned row) {
        QListView* view = list(w);
        const QRect rect = view->visualRect(view->model()->index(int(row), 0));
        clickAt(view->viewport(), rect.center());
    }
    static void clickAt(QWidget* widget, QPoint at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &press);
        QCoreApplication::sendEvent(widget, &release);
    }
    static unsigned shownRow(OptionXibWindow& w) {
        for (unsigned r = 0; r < C::kRowCount; ++r)
            if (w.pageWidget(r) && stack(w)->currentWidget() == w.pageWidget(r)) return r;
        return C::kRowCount;
    }

    vlmtest::ScriptedPresenter presenter;
    vlmtest::RecordingNeighbours fakes;
};

// Logged off only System Options can be chosen; the others are grey with
// the image of a row that is not available. The window opens there by default.
TEST_F(OptionsWindowTest, LoggedOffOnlySystemOptionsCanBeChosen) {
    OptionXibWindow window;
    window.show();
    EXPECT_EQ(shownRow(window), unsigned(C::kSystemOptions));
    EXPECT_EQ(window.windowTitle(), programText("companyWndTitle") + QStringLiteral("System Options"));
    QAbstractItemModel* model = list(window)->model();
    ASSERT_EQ(window.nsMutaryOfOptionData().size(), size_t(C::kRowCount));
    for (unsigned r = 0; r < C::kRowCount; ++r) {
        SCOPED_TRACE(r);
        const QModelIndex index = model->index(int(r), 0);
        const OptionData& data = window.nsMutaryOfOptionData()[r];
        ASSERT_FALSE(data.nsImageObj.isNull());
        const bool system = r == C::kSystemOptions;
        EXPECT_EQ(bool(model->flags(index) & Qt::ItemIsSelectable), system);
        EXPECT_EQ(index.data(OptionImageAndTextCell::GreyRole).toBool(), !system);
        const QPixmap image = index.data(OptionImageAndTextCell::ImageRole).value<QPixmap>();
        EXPECT_EQ(image.cacheKey(), system ? data.nsImageObj.cacheKey() : data.disImageObj.cacheKey());
        click(window, r);
        EXPECT_EQ(shownRow(window), unsigned(C::kSystemOptions));
    }
    EXPECT_EQ(shownButtons(window), (QStringList{"closeBT", "saveChangeBT"}));
    // Only the System Options page was ever made.
    for (unsigned r = 0; r < C::kRowCount; ++r) EXPECT_EQ(window.pageWidget(r) != nullptr, r == C::kSystemOptions);
}

// A sub-user cannot choose Group Account (grey, disabled) and sees neither
// the subscribe nor the contact button.
TEST_F(OptionsWindowTest, ASubUserCannotChooseGroupAccountNorSubscribe) {
    logOn(m_emu.subUser());
    ASSERT_TRUE(TransferApiUtil::isSubUser());
    OptionXibWindow window;
    window.showOptionViewByIndex(C::kSubscription);
    window.show();
    EXPECT_EQ(shownRow(window), unsigned(C::kSubscription));
    EXPECT_EQ(shownButtons(window), QStringList{"closeBT"});
    EXPECT_EQ(window.pageWidget(C::kSubscription)->fieldText("subscriptionMsg"), programText("subuserSubscriptionMsg"));
    const QModelIndex group = list(window)->model()->index(C::kGroupAccount, 0);
    EXPECT_FALSE(list(window)->model()->flags(group) & (Qt::ItemIsSelectable | Qt::ItemIsEnabled));
    EXPECT_TRUE(group.data(OptionImageAndTextCell::GreyRole).toBool());
    click(window, C::kGroupAccount);
    EXPECT_EQ(shownRow(window), unsigned(C::kSubscription));
    click(window, C::kFolderOptions);
    EXPECT_EQ(shownRow(window), unsigned(C::kFolderOptions));
}

// The buttons under each page, for a paying user (the group administrator
// of the seed) and a user of another plan; the subscribe button's offset
// from the contact button; saves aligned with the launch button.
TEST_F(OptionsWindowTest, EachPageShowsItsButtons) {
    const struct {
        const char* role;
        unsigned row;
        QStringList buttons;
        QString subscribeTitle;
        int subscribeOffset;
    } cases[] = {
        {"groupadmin", C::kMyProfile, {"closeBT", "saveChangeBT"}, {}, 0},
        {"groupadmin", C::kAccountBalance, {"closeBT", "depositBT", "refreshBT"}, {}, 0},
        {"groupadmin", C::kChangePassword, {"closeBT", "saveChangeBT"}, {}, 0},
        {"groupadmin", C::kMyOptions, {"closeBT", "saveChangeBT"}, {}, 0},
        {"groupadmin", C::kSubscription, {"closeBT", "subscribeBT", "contactBT"}, "Change Subscription", 200},
        {"groupadmin", C::kEncryptedFolder, {"closeBT", "saveChangeBT"}, {}, 0},
        {"groupadmin", C::kSystemOptions, {"closeBT", "saveChangeBT"}, {}, 0},
        {"groupadmin", C::kFolderOptions, {"closeBT"}, {}, 0},
        {"groupadmin", C::kGroupAccount, {"closeBT", "launchBT"}, {}, 0},
        {"inactive-free", C::kSubscription, {"closeBT", "subscribeBT", "contactBT"}, "Subscription", 140},
        {"inactive-free", C::kGroupAccount, {"closeBT", "updateToGroupBT"}, {}, 0},
    };
    QString loggedOnAs;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.role << " row " << c.row);
        if (loggedOnAs != QLatin1String(c.role)) {
            loggedOnAs = QLatin1String(c.role);
            if (loggedOnAs == QLatin1String("groupadmin")) {
                logOn(m_emu.user(QStringLiteral("groupadmin")));
            } else {
                // A free plan: the session's type as a free account's logon leaves it.
                TransferApiUtil::shareTransferApiUtil().setUserType(QStringLiteral("F"));
            }
        }
        OptionXibWindow window;
        window.showOptionViewByIndex(c.row);
        window.resize(760, 480);
        window.show();
        ASSERT_EQ(shownRow(window), c.row);
        EXPECT_EQ(window.windowTitle(), programText("companyWndTitle") + window.controller().rowName(c.row));
        EXPECT_EQ(shownButtons(window), c.buttons);
        if (c.subscribeOffset) {
            EXPECT_EQ(window.button("subscribeBT")->text(), c.subscribeTitle);
            EXPECT_EQ(window.button("contactBT")->x() - window.button("subscribeBT")->x(), c.subscribeOffset);
        }
        const int launchRight = window.button("launchBT")->geometry().right();
        if (c.buttons.contains("saveChangeBT")) {
            EXPECT_EQ(window.button("saveChangeBT")->geometry().right(), launchRight);
        }
        if (c.buttons.contains("refreshBT")) {
            EXPECT_EQ(window.button("refreshBT")->geometry().right(), launchRight);
            EXPECT_EQ(window.button("refreshBT")->size(), window.button("depositBT")->size());
        }
        // The account pages that refresh when shown read the account quietly.
        if (c.row == C::kAccountBalance) {
            EXPECT_TRUE(vlmtest::runEventsUntil(
                [&] { return !window.pageWidget(C::kAccountBalance)->fieldText("cashBalanceField").isEmpty(); }));
        }
        EXPECT_TRUE(presenter.shown().empty());
    }
}

// The close notice closes the window; the delegate's actions open it at
// their page, the account pages only while logged on.
TEST_F(OptionsWindowTest, TheCloseNoticeClosesTheWindowAndTheActionsOpenTheirPages) {
    std::vector<unsigned> opened;
    OptionViewXibController::setWindowRunner([&opened](unsigned row) {
        opened.push_back(row);
        OptionXibWindow window;
        window.showOptionViewByIndex(row);
        QTimer::singleShot(0, [] {
            vlm::NotificationCenter::defaultCenter().postNotification(
                QString::fromLatin1(vlm::kCloseChildWindowsNotification));
        });
        EXPECT_EQ(window.exec(), int(QDialog::Rejected));
        EXPECT_FALSE(window.isVisible());
    });
    FileManagerAppDelegate delegate(nullptr);
    using D = FileManagerAppDelegate;
    const std::pair<void (D::*)(), unsigned> actions[] = {
        {&D::optionsAction, 6},         {&D::myProfileAction, 0},    {&D::accountBalanceAction, 1},
        {&D::changePasswordAction, 2},  {&D::myOptionsAction, 3},    {&D::subscriptionAction, 4},
        {&D::encryptedFolderAction, 5}, {&D::systemOptionAction, 6}, {&D::folderOptionsAction, 7},
        {&D::groupAccountAction, 8},
    };
    for (const auto& [action, page] : actions) (delegate.*action)();
    EXPECT_EQ(opened, (std::vector<unsigned>{6, 6, 7, 8}));  // logged off

    logOn(m_emu.normalUser());
    opened.clear();
    for (const auto& [action, page] : actions) (delegate.*action)();
    EXPECT_EQ(opened, (std::vector<unsigned>{6, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    OptionXibWindow::install();
}

// My Options: the boxes as clicked in the window stay coupled.
TEST_F(OptionsWindowTest, MyOptionsBoxesAreCoupledInTheWindow) {
    logOn(m_emu.normalUser());
    OptionXibWindow window;
    window.showOptionViewByIndex(C::kMyOptions);
    window.show();
    auto* remember = window.pageWidget(C::kMyOptions)->findChild<QCheckBox*>("rememberInfo");
    auto* autoSignin = window.pageWidget(C::kMyOptions)->findChild<QCheckBox*>("autoSignin");
    ASSERT_TRUE(remember && autoSignin);
    EXPECT_FALSE(window.pageWidget(C::kMyOptions)->findChild<QWidget*>("cachePathField")->isVisibleTo(&window));
    remember->setChecked(false);
    autoSignin->click();
    EXPECT_TRUE(remember->isChecked());
    remember->click();
    EXPECT_FALSE(autoSignin->isChecked());
}

// Save on the two pages of the shell says "saved" only when every write
// succeeded. A start-at-login entry that cannot be written and options that
// cannot be stored are each told once, by their own road, and nothing says
// "saved"; a second Save on the same trouble tells nothing again. With the
// trouble gone, Save says "saved" and the entry and options are there.
TEST_F(OptionsWindowTest, SaveSaysSavedOnlyWhenEveryWriteSucceeded) {
    vlmtest::useStoreKeys(m_bundle);
    logOn(m_emu.normalUser());
    const QString program = vlm::Bundle::executablePath();
    const QString entry = vlm::autostart::entryFile(program);
    const QString options = OptionsMan::getOptionsFile();
    ASSERT_TRUE(QDir().mkpath(vlm::autostart::directory()));
    ASSERT_TRUE(vlmtest::writeFile(options, "<plist version=\"1.0\"><dict/></plist>"));
    const auto cannotStore = [](const char* title, const QString& path) {
        return QStringList{stringWithFormat(programText("msgStoreCannotBeWritten"),
                                            {programText(title), path, programText("storeTroubleNoAccess")})};
    };
    size_t seen = 0;
    const auto told = [&] {
        QCoreApplication::processEvents();
        return presenter.toldSince(&seen);
    };
    const QStringList saved{programText("OptionsSaveMsg")};

    OptionXibWindow window;
    window.showOptionViewByIndex(C::kSystemOptions);
    window.show();
    auto* autoRun = window.pageWidget(C::kSystemOptions)->findChild<QCheckBox*>("autoRun");
    ASSERT_TRUE(autoRun);
    enum class ReadOnly { Nothing, EntryFolder, Options };
    const struct {
        const char* what;
        unsigned page;
        bool autoRunChecked;
        ReadOnly readOnly;
        QStringList told;  // at the first Save; a second tells nothing
    } cases[] = {
        {"start at login, its folder read-only", C::kSystemOptions, true, ReadOnly::EntryFolder,
         cannotStore("storeAutostartEntry", entry)},
        {"system options read-only", C::kSystemOptions, true, ReadOnly::Options, cannotStore("storeOptions", options)},
        {"system options, all well", C::kSystemOptions, true, ReadOnly::Nothing, saved},
        {"no start at login, its folder read-only", C::kSystemOptions, false, ReadOnly::EntryFolder,
         cannotStore("storeAutostartEntry", entry)},
        {"my options read-only", C::kMyOptions, false, ReadOnly::Options, cannotStore("storeOptions", options)},
        {"my options, all well", C::kMyOptions, false, ReadOnly::Nothing, saved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        click(window, c.page);
        ASSERT_EQ(shownRow(window), c.page);
        if (c.page == C::kSystemOptions && autoRun->isChecked() != c.autoRunChecked) autoRun->click();
        const bool entryBefore = vlm::autostart::hasEntry(program);
        const QByteArray optionsBefore = vlmtest::readFile(options);
        {
            std::optional<vlmtest::ReadOnlyFolder> readOnlyFolder;
            std::optional<vlmtest::ReadOnlyFile> readOnlyFile;
            if (c.readOnly == ReadOnly::EntryFolder) readOnlyFolder.emplace(vlm::autostart::directory());
            if (c.readOnly == ReadOnly::Options) readOnlyFile.emplace(options);
            const int saves = c.readOnly == ReadOnly::Nothing ? 1 : 2;
            for (int save = 0; save < saves; ++save) {
                for (qsizetype i = 0; i < (save == 0 ? c.told.size() : 0); ++i) presenter.answer(0);
                window.button(QStringLiteral("saveChangeBT"))->click();
                EXPECT_EQ(told(), save == 0 ? c.told : QStringList{}) << "save " << save;
            }
        }
        // Nothing was written over where it could not be; what could was.
        const bool entryWritten = c.readOnly != ReadOnly::EntryFolder && c.page == C::kSystemOptions;
        EXPECT_EQ(vlm::autostart::hasEntry(program), entryWritten ? c.autoRunChecked : entryBefore);
        if (c.readOnly == ReadOnly::Options) {
            EXPECT_EQ(vlmtest::readFile(options), optionsBefore);
        } else if (c.readOnly == ReadOnly::Nothing && c.page == C::kSystemOptions) {
            EXPECT_EQ(OptionsMan().IsAutoRun(), c.autoRunChecked);
        }
    }
    EXPECT_EQ(presenter.pendingAnswers(), 0u);
}

// Every text of the window and its pages is an English text, never a key
// or empty where a label stands.
TEST_F(OptionsWindowTest, EveryLabelHasItsEnglishText) {
    logOn(m_emu.normalUser());
    OptionXibWindow window;
    window.showOptionViewByIndex(0);
    window.show();
    const QRegularExpression keyLike(QStringLiteral("^[A-Za-z]*[a-z][A-Z][A-Za-z]*$"));
    QStringList offenders;
    auto check = [&](const QString& where, const QString& text) {
        if (keyLike.match(text).hasMatch()) offenders << where + ": " + text;
    };
    // Each page while it is the one shown (the others are hidden).
    for (unsigned r = 0; r < C::kRowCount; ++r) {
        window.controller().selectionDidChange(r);
        ASSERT_TRUE(window.pageWidget(r)->isVisibleTo(&window)) << r;
        for (QLabel* label : window.pageWidget(r)->findChildren<QLabel*>()) {
            // Values, and the cache controls kept hidden.
            if (label->objectName().endsWith(QLatin1String("Field")) || !label->isVisibleTo(&window)) continue;
            check(label->objectName(), label->text());
            if (label->text().isEmpty()) offenders << label->objectName() + " is empty";
        }
        for (QAbstractButton* button : window.pageWidget(r)->findChildren<QAbstractButton*>())
            if (button->isVisibleTo(&window)) {
                check(button->objectName(), button->text());
                if (button->text().isEmpty()) offenders << button->objectName() + " is empty";
            }
    }
    for (const QString& b : kAllButtons) check(b, window.button(b)->text());
    EXPECT_TRUE(offenders.isEmpty()) << offenders.join(QLatin1Char('\n')).toStdString();
    // The address keys: the folder options page is a page of the service.
    EXPECT_TRUE(programText("FolderOptionsURL").startsWith(QLatin1Char('/')));
    // Any message box the pages opened (none expected) would be recorded.
    EXPECT_TRUE(vlmtest::runEventsUntil([&] {
        return !window.pageWidget(C::kMyProfile)->fieldText("userNameField").isEmpty() &&
               !window.pageWidget(C::kAccountBalance)->fieldText("cashBalanceField").isEmpty();
    }));
    EXPECT_TRUE(presenter.shown().empty());
}

// Every page at the window's smallest size, for an account with every
// button and for a free one: each visible label, box and button shows its
// whole text (or the label wraps, tall enough for its lines), and the
// buttons under the page lie inside the window without overlapping.
TEST_F(OptionsWindowTest, EveryTextFitsItsControl) {
    QStringList cut;
    const auto textFits = [&](QWidget* w, const QString& text, int room) {
        const int needed = w->fontMetrics().horizontalAdvance(text);
        if (needed > room)
            cut << QStringLiteral("%1 \"%2\": %3 px in %4").arg(w->objectName(), text).arg(needed).arg(room);
    };
    const auto checkPage = [&](QWidget* page, OptionXibWindow& window) {
        for (QLabel* label : page->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(&window) || label->text().isEmpty()) continue;
            if (label->wordWrap()) {
                if (label->height() < label->heightForWidth(label->width()))
                    cut << label->objectName() + " wraps but is too short for its lines";
            } else {
                textFits(label, label->text(), label->contentsRect().width());
            }
        }
        for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(&window) || button->text().isEmpty()) continue;
            QStyleOptionButton option;
            option.initFrom(button);
            option.rect = button->rect();
            option.text = button->text();
            const bool box = qobject_cast<QCheckBox*>(button) != nullptr;
            const QRect room = button->style()->subElementRect(
                box ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &option, button);
            textFits(button, button->text(), room.width());
        }
    };
    logOn(m_emu.user(QStringLiteral("groupadmin")));
    for (const bool free : {false, true}) {
        SCOPED_TRACE(free ? "free plan" : "group administrator");
        // A free plan: the session's type as a free account's logon leaves it.
        if (free) TransferApiUtil::shareTransferApiUtil().setUserType(QStringLiteral("F"));
        OptionXibWindow window;
        window.showOptionViewByIndex(0);
        window.show();
        ASSERT_EQ(window.size(), window.minimumSize());
        for (unsigned r = 0; r < C::kRowCount; ++r) {
            SCOPED_TRACE(r);
            window.controller().selectionDidChange(r);
            QCoreApplication::processEvents();
            checkPage(window.pageWidget(r), window);
            QWidget* bar = window.findChild<QWidget*>(QStringLiteral("buttonBar"));
            checkPage(bar, window);
            QList<QRect> placed;
            for (const QString& name : kAllButtons) {
                QPushButton* b = window.button(name);
                if (!b->isVisibleTo(&window)) continue;
                EXPECT_TRUE(bar->rect().contains(b->geometry())) << name.toStdString();
                for (const QRect& other : placed) EXPECT_FALSE(other.intersects(b->geometry())) << name.toStdString();
                placed << b->geometry();
            }
        }
    }
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
}

TEST(FMControlUIControllerTest, NineFunctionsWithTheirRemarks) {
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    vlmtest::useProgramTexts(bundle);
    FMControlUIController list;
    list.awakeFromNib();
    ASSERT_EQ(list.rowCount(), 9);
    EXPECT_EQ(list.data(list.index(0), FMControlUIController::NameRole).toString(), QStringLiteral("Manage Shares"));
    EXPECT_EQ(list.data(list.index(8), Qt::DisplayRole).toString(), QStringLiteral("System Options"));
    for (const QVariantMap& row : list.arrayController()) {
        EXPECT_FALSE(row.value("Name").toString().isEmpty());
        EXPECT_FALSE(row.value("Remark").toString().isEmpty()) << row.value("Name").toString().toStdString();
    }
    LoadString::shareLoadString().reset();
}

}  // namespace
