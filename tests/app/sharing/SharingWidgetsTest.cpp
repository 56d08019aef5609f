// The program's windows of sharing, offscreen: each form is laid out by its
// Designer file with an object for every field its controller uses, and the
// view's lists, enabling and captions reach the widgets.
#include "server/FMSvrFileUIController.h"
#include "server/widgets/FMSvrFileUIView.h"
#include "sharing/FMContactWndController.h"
#include "sharing/FMEditShareWndController.h"
#include "sharing/FMPublishLocWndController.h"
#include "sharing/FMPublishSvrWndController.h"
#include "sharing/FMSelectShareWndController.h"
#include "sharing/FMSelectSvrPathWndController.h"
#include "sharing/FMShareController.h"
#include "sharing/FMShareLocWndController.h"
#include "sharing/FMShareSuccessWndCtrl.h"
#include "sharing/FMShareSvrWndController.h"
#include "sharing/FMShareUIController.h"
#include "sharing/widgets/ShareListView.h"
#include "sharing/widgets/SharingWidgets.h"
#include "shell/widgets/FormWindow.h"

#include <GuiApplication.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each test starts with the program's widget views installed and ends with the hooks cleared.
// These hooks are static, so anything left set would carry over into the next test of the same
// run.
class SharingWidgetsTest : public ::testing::Test {
protected:
    // The application object comes first because Qt allows no QWidget to be built without one. The
    // views have to be installed before a test asks a controller for its view.
    void SetUp() override {
        vlmtest::guiApplication();
        sharing::installSharingWidgets();
        FormWindow::install();
    }
    void TearDown() override {
        FormController::setViewFactory({});
        sharing::SharingWindows::install(nullptr);
    }

    // The fields every share dialog has (server, local and edit), before its
    // own buttons.
    static QStringList shareDialogFields() {
        // These strings are object names looked up with findChild, so they must match the forms
        // character for character, odd spellings included. The list is returned by value, and each
        // caller appends its dialog's own names: 20 here plus 5 make 25 for the server share
        // dialog.
        return {"hintLable",
                "hintLable2",
                "hintLable3",
                "hintLable4",
                "hintLable5",
                "sharePathDesc",
                "shareNameDesc",
                "shareDescriptionDesc",
                "permissionDesc",
                "shareToDesc",
                "enterEmailDesc",
                "shareName",
                "shareDescription",
                "sharePath",
                "permissionCombox",
                "userShareTo",
                "shareToGroupBtn",
                "sendShareChangeNotifyBtn",
                "selectGroupMembersBtn",
                "selectContactsBtn"};
    }
    // The fields every publish dialog has, before its own buttons.
    static QStringList publishDialogFields() {
        // Thirteen names that the three publish dialogs start from; the server one adds two
        // buttons and so checks 15.
        return {"hintLable1",         "hintLable2",       "hintLable3",
                "publishPathDesc",    "publishNameDesc",  "publishDescriptionDesc",
                "permissionDesc",     "publishPath",      "publishName",
                "publishDescription", "permissionCombox", "publishAgreementView",
                "agreeButton"};
    }
};

// Builds the eleven controllers, checks each form against its list of names, then drives a few
// views through the FormView calls and reads the result back from the widgets.
TEST_F(SharingWidgetsTest, EveryFormHasTheFieldsOfItsController) {
    // Declared before the controllers that are given its address, so it is destroyed after them.
    sharing::FMShareController delegate;
    sharing::FMShareSvrWndController share(&delegate);
    sharing::FMPublishSvrWndController publish(&delegate);
    sharing::FMShareSuccessWndCtrl shareResult;
    sharing::FMPublishSuccessWndCtrl publishResult;
    sharing::FMContactWndController picker;
    sharing::FMShareLocWndController shareLocal(&delegate);
    sharing::FMPublishLocWndController publishLocal(&delegate);
    sharing::FMSelectSvrPathWndController folderPicker(&delegate);
    sharing::FMEditShareWndController editShare(&delegate);
    sharing::FMEditPublishWndController editPublish(&delegate);
    sharing::FMSelectShareWndController chooser;
    // Pairs each controller, as its FormController base, with the names its form must hold. A
    // field added to a form's controller belongs in this table too.
    const std::pair<FormController*, QStringList> forms[] = {
        {&editShare,
         shareDialogFields() + QStringList{"shareURLDesc", "shareURL", "sendShareNotifyButton", "saveButton",
                                           "deleteButton", "cancelButton", "shareEntireFolderRadio",
                                           "filterSubFolderRadio", "filterSubFolderTextField"}},
        {&editPublish, publishDialogFields() + QStringList{"cancelButton", "OKButtton", "folderURLDesc", "folderURL",
                                                           "subFolderURLDesc", "subFolderURL"}},
        {&chooser, {"hintLable", "tableView", "OKButton", "cancleButton"}},
        {&shareLocal, shareDialogFields() + QStringList{"backButton", "OKButtton"}},
        {&publishLocal, publishDialogFields() + QStringList{"backButton", "OKButtton"}},
        {&folderPicker,
         {"hintLable", "newFolderBtn", "deleteBtn", "refreshBtn", "nextBtn", "cancleBtn", "svrFileUIController"}},
        {&share, shareDialogFields() + QStringList{"OKButtton", "cancelButton", "shareEntireFolderRadio",
                                                   "filterSharePathRadio", "filterSharePathTextField"}},
        {&publish, publishDialogFields() + QStringList{"cancelButton", "OKButtton"}},
        {&shareResult,
         {"msgLable", "shareURLDescLable", "shareURLLable", "copyURLBtn", "cancelBtn", "openWebmailButton",
          "openDefaultEmailButton"}},
        {&publishResult,
         {"hintLable", "hintLable1", "hintLable2", "hintLable3", "hintLable4", "hintLable5", "copyURLBtn",
          "cancelBtn"}},
        {&picker, {"tableView", "outlineView", "OKBtn", "manageBtn", "cancelBtn"}},
    };
    for (const auto& [controller, fields] : forms) {
        // The pointer form of dynamic_cast gives null for another kind of view, and the assertion
        // then ends the test before the pointer is used.
        auto* window = dynamic_cast<FormWindow*>(&controller->view());
        ASSERT_NE(window, nullptr) << controller->form().toStdString();
        // findChild searches the whole widget tree, so a field may sit inside nested containers.
        // Asking for QWidget checks that the name exists, not the field's exact class. EXPECT lets
        // one run report every missing name.
        for (const QString& field : fields)
            EXPECT_NE(window->findChild<QWidget*>(field), nullptr)
                << controller->form().toStdString() << ": " << field.toStdString();
        // Every text is plain text, whatever it holds.
        for (QLabel* label : window->findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }

    FormView& v = share.view();
    v.setEntries(QStringLiteral("permissionCombox"), {"a", "b", "c"});
    // A bare QComboBox selects its first item when an empty box is filled. The view must report -1
    // instead, so that no entry counts as chosen until one is set.
    EXPECT_EQ(v.selectedIndex(QStringLiteral("permissionCombox")), -1);
    v.setSelectedIndex(QStringLiteral("permissionCombox"), 2);
    EXPECT_EQ(v.selectedIndex(QStringLiteral("permissionCombox")), 2);
    EXPECT_EQ(v.entries(QStringLiteral("permissionCombox")), QStringList({"a", "b", "c"}));
    v.setEnabled(QStringLiteral("userShareTo"), false);
    EXPECT_FALSE(v.isEnabled(QStringLiteral("userShareTo")));
    v.setBoldFont(QStringLiteral("hintLable"), 14);
    const QFont font = dynamic_cast<FormWindow&>(v).findChild<QLabel*>(QStringLiteral("hintLable"))->font();
    EXPECT_TRUE(font.bold());
    // pointSize() would be -1 had the size been given in pixels, so this also pins the unit.
    EXPECT_EQ(font.pointSize(), 14);
    v.setRedText(QStringLiteral("enterEmailDesc"));
    EXPECT_EQ(dynamic_cast<FormWindow&>(v)
                  .findChild<QLabel*>(QStringLiteral("enterEmailDesc"))
                  ->palette()
                  .color(QPalette::WindowText),
              QColor(Qt::red));
    // The shown address is selectable text, not a link.
    auto* address = dynamic_cast<FormWindow&>(shareResult.view()).findChild<QLabel*>(QStringLiteral("shareURLLable"));
    EXPECT_FALSE(address->openExternalLinks());
    // Only this one flag is tested; other interaction flags may be set as well.
    EXPECT_TRUE(address->textInteractionFlags() & Qt::TextSelectableByMouse);

    // The picker's table shows the controller's model and selection.
    picker.view().setItemModel(QStringLiteral("tableView"), &picker.groupMembersArray(), &picker.tableSelection());
    auto* table = dynamic_cast<FormWindow&>(picker.view()).findChild<QTableView*>(QStringLiteral("tableView"));
    // Addresses are compared, not contents: the table must use the controller's own objects.
    // QTableView creates a new selection model whenever a model is set, so the controller's
    // selection has to be set after its model.
    EXPECT_EQ(table->model(), &picker.groupMembersArray());
    EXPECT_EQ(table->selectionModel(), &picker.tableSelection());
}

// Offscreen: a widened field is laid out that much wider than its natural
// width, and a window told to focus no field opens with none (another opens
// with a field focused).
TEST_F(SharingWidgetsTest, WidenedFieldAndAWindowOpenedWithNoFieldFocused) {
    sharing::FMShareController delegate;
    sharing::FMEditShareWndController plain(&delegate);
    sharing::FMEditShareWndController unfocused(&delegate);
    auto& plainWindow = dynamic_cast<FormWindow&>(plain.view());
    auto& window = dynamic_cast<FormWindow&>(unfocused.view());
    auto* box = window.findChild<QAbstractButton*>(QStringLiteral("shareToGroupBtn"));
    // Measured before widening, so the expected width comes from the untouched button. With a hint
    // of 120, for example, the minimum must become 430.
    const int natural = box->sizeHint().width();
    window.widenField(QStringLiteral("shareToGroupBtn"), 310);
    window.focusNoField();

    plainWindow.show();
    // The plain window is the control: it shows that a field normally takes the focus, so the
    // result below can be put down to focusNoField().
    ASSERT_TRUE(QTest::qWaitForWindowActive(&plainWindow));
    ASSERT_NE(plainWindow.focusWidget(), nullptr);
    EXPECT_NE(plainWindow.focusWidget(), &plainWindow);
    plainWindow.hide();

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // No focus widget at all and the window itself both count as no field. The message is
    // evaluated only on failure, when focusWidget() is not null.
    EXPECT_TRUE(window.focusWidget() == nullptr || window.focusWidget() == &window)
        << window.focusWidget()->objectName().toStdString();
    // The real width is read once the window is shown and laid out. The layout may stretch the
    // button further, so this is a lower bound, while the minimum is exact.
    EXPECT_GE(box->width(), natural + 310);
    EXPECT_EQ(box->minimumWidth(), natural + 310);
    window.hide();
}

// The server pane's view shows the share list's own widget in place of its
// empty table, made when the table first shows (the pane starts with the
// outline).
TEST_F(SharingWidgetsTest, ServerPaneShowsTheShareListsWidget) {
    // The factory is installed before the pane is built, so that the pane's share table is the
    // real FMShareUIController, as the cast below confirms.
    Neighbours n;
    n.makeShareUIController = [] { return std::make_unique<sharing::FMShareUIController>(); };
    Neighbours::install(std::move(n));
    {
        // The inner block destroys the view and the pane before the neighbours are reset. The view
        // is declared after the pane it refers to, so it goes first.
        server::FMSvrFileUIController pane;
        auto* table = dynamic_cast<sharing::FMShareUIController*>(pane.shareUIController());
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->svrFileUIController(), static_cast<::FMSvrFileUIController*>(&pane));
        server::FMSvrFileUIView view(pane);
        EXPECT_FALSE(view.isShareTableShown());
        EXPECT_EQ(view.findChild<sharing::ShareListView*>(), nullptr);
        // The signal is emitted by hand, which tests the view's reaction alone, without loading a
        // share list.
        Q_EMIT pane.shareTableShownChanged(true);
        EXPECT_TRUE(view.isShareTableShown());
        auto* list = view.findChild<sharing::ShareListView*>();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->model(), &table->arrayController());
        EXPECT_EQ(table->scrollView(), list);
        // Shown again, the same list.
        Q_EMIT pane.shareTableShownChanged(false);
        Q_EMIT pane.shareTableShownChanged(true);
        // A second widget here would mean that the view builds the list on every show instead of
        // keeping the first.
        EXPECT_EQ(view.findChildren<sharing::ShareListView*>().size(), 1);
        EXPECT_EQ(list->parentWidget(), view.findChild<QWidget*>(QStringLiteral("shareScrollView")));
    }
    Neighbours::install({});
}

}  // namespace
