// The share and publish dialogs of server items with scripted views, against
// the emulator: OK's refusals in order, the permission lists both ways, the
// group option, picked addresses, the publish dialog's checks, and the whole
// road from the share action through the dialog to the share request.
#include "../shell/ScriptedForms.h"
#include "SharingAppFixture.h"
#include "sharing/FMPublishSvrWndController.h"
#include "sharing/FMShareSvrWndController.h"
#include "sharing/SharingForms.h"

#include <Bundle.h>

#include <QRegularExpression>

namespace {

using vlmtest::ScriptedFormView;

// Drives the share and publish dialogs as a user would and checks what they show, what they refuse
// and what they leave in the controller's record. A test queues a script under a form's name, then
// opens that form, either with SharingWindows::run on a record filled by hand or with
// startShareSvr, which also sends the request to the emulator. The script sets field texts and
// presses actions by name while the form is open; afterwards the test reads boxes(),
// finishSetting() and shareDetailsInfo(). A script has to be queued before its form opens, and the
// logon comes before the first dialog.
class ShareDialogsTest : public vlmtest::SharingAppTest {
protected:
    void SetUp() override {
        SharingAppTest::SetUp();
        // Installed after the base set-up, so these windows are the ones in force and a window
        // asked for by name opens its form with the queued script.
        sharing::SharingWindows::install(std::make_shared<sharing::FormSharingWindows>());
        // The publish dialog reads its agreement from this bundle file, and a test below expects
        // the text to start with "Terms of".
        m_bundle.writeFile(QStringLiteral("PublishNotify.txt"),
                           vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/PublishNotify.txt")));
    }

    // Ann's share "Docs" and publish "Public", made through the dialogs.
    void makeShareAndPublish() {
        // Only the recipient is typed. The dialog fills name and description from the folder, so
        // "/Docs" becomes the share "Docs".
        m_forms.script(QStringLiteral("ShareSvrWnd"), [](ScriptedFormView& v) {
            v.texts[QStringLiteral("userShareTo")] = QStringLiteral("bob");
            v.press(QStringLiteral("OKAction"));
        });
        sharing::FMShareController share;
        // The second argument tells a file from a folder, the third a share from a publish.
        share.startShareSvr(QStringLiteral("/Docs"), false, true);
        m_forms.script(QStringLiteral("PublishSvrWnd"), [](ScriptedFormView& v) {
            // Without the tick, OK is refused with the msgCheckAgree box and nothing would be
            // published.
            v.checked[QStringLiteral("agreeButton")] = true;
            v.press(QStringLiteral("OkAction"));
        });
        sharing::FMShareController publish;
        publish.startShareSvr(QStringLiteral("/Public"), false, false);
        // The boxes shown so far serve as the failure text, because a refusal by the dialog shows
        // up there.
        ASSERT_TRUE(shares().FindShareByName(QStringLiteral("Docs"), true)) << boxes().join('|').toStdString();
        ASSERT_TRUE(shares().FindShareByName(QStringLiteral("Public"), false)) << boxes().join('|').toStdString();
        // Taken last, so that a test can leave out whatever the set-up showed and compare only its
        // own boxes with boxes().mid(m_base).
        m_base = boxes().size();
    }

    // The controller's record for a share of the folder, as the action fills it.
    static void prepare(sharing::FMShareController& c, const QString& folder, bool isShare) {
        c.shareDetailsInfo()->setFolderPath(folder);
        // "/Shared" gives the name "Shared". A test that wants the dialog to find the name itself
        // has to clear it again afterwards.
        c.shareDetailsInfo()->setName(svrLastPathComponentOf(folder));
        c.shareDetailsInfo()->setIsShare(isShare);
    }
    // Section -1 is the text after the last slash: "/Docs" gives "Docs", and a path ending in a
    // slash would give an empty name.
    static QString svrLastPathComponentOf(const QString& path) { return path.section(QLatin1Char('/'), -1); }

    vlmtest::ScriptedForms m_forms;
    qsizetype m_base = 0;  // boxes shown before the test's own
};

// The boxes shown since `from`.
QStringList since(const QStringList& all, qsizetype from) { return all.mid(from); }

// Runs one dialog per row and checks three things together: the box shown, whether the form ended,
// and whether a password was drawn. The password shows how far OK got before it refused.
TEST_F(ShareDialogsTest, ShareOkRefusesInOrderAndTheGroupOptionPasses) {
    logOnAs(QStringLiteral("normal"));
    makeShareAndPublish();
    // "Later" is put into the share task controller alone and never made on the server, so the
    // refusal of "later" shows that names still waiting there count as taken.
    ShareDetailInfo pending;
    pending.setName(QStringLiteral("Later"));
    pending.setFolderPath(QStringLiteral("/Later"));
    sharing::FMShareTaskController::shareTaskController().addShareTaskInfo(pending, true);

    struct Case {
        const char* what;
        QString name, description, users;
        QString box;  // the refusal shown; "" none
    };
    const QString word = text("stringShare");
    // Sits exactly on the limit: these 128 characters pass in the last row, and one more "n" makes
    // the 129 that are refused.
    const QString longName(128, QLatin1Char('n'));
    // Each refused row spoils one field and leaves the other two good, so the single box names the
    // check that failed. Taken names are typed in another letter case than the stored ones, as
    // "dOCS" for "Docs", which an exact comparison would let through.
    const QList<Case> cases = {
        {"blank name", QStringLiteral("   "), QStringLiteral("d"), QStringLiteral("bob"),
         text("msgShareNameError").replace(QStringLiteral("%@"), word)},
        {"129 characters", longName + QLatin1Char('n'), QStringLiteral("d"), QStringLiteral("bob"),
         text("maxShareNameLength")
             .replace(QStringLiteral("%@"), word.toLower())
             .replace(QStringLiteral("%d"), QStringLiteral("128"))},
        {"leading dot", QStringLiteral(".hidden"), QStringLiteral("d"), QStringLiteral("bob"),
         text("msgShareNameInvalid").replace(QStringLiteral("%@"), word)},
        {"a share in other case", QStringLiteral("dOCS"), QStringLiteral("d"), QStringLiteral("bob"),
         text("msgShareExist").replace(QStringLiteral("%@"), QStringLiteral("dOCS"))},
        {"a publish", QStringLiteral("PUBLIC"), QStringLiteral("d"), QStringLiteral("bob"),
         text("msgShareExist").replace(QStringLiteral("%@"), QStringLiteral("PUBLIC"))},
        {"a pending share", QStringLiteral("later"), QStringLiteral("d"), QStringLiteral("bob"),
         text("msgShareExist").replace(QStringLiteral("%@"), QStringLiteral("later"))},
        {"empty description", QStringLiteral("Fresh"), QStringLiteral(" \n"), QStringLiteral("bob"),
         text("msgShareDescriptionError").replace(QStringLiteral("%@"), word)},
        {"empty users", QStringLiteral("Fresh"), QStringLiteral("d"), QStringLiteral("  "), text("msgShareUserError")},
        {"a bad address", QStringLiteral("Fresh"), QStringLiteral("d"), QStringLiteral("bob@@x"), text("invalidEmail")},
        {"128 characters pass", longName, QStringLiteral("d"), QStringLiteral("bob"), QStringLiteral("")},
    };
    for (const Case& c : cases) {
        // A new controller for each row, so that a finished setting or a drawn password cannot
        // carry over from the row before.
        sharing::FMShareController controller;
        prepare(controller, QStringLiteral("/Shared"), true);
        const qsizetype before = boxes().size();
        bool ended = false;
        QString passwordBefore = QStringLiteral("unset");
        // A marker that no drawn password can equal, since it has 5 characters and a drawn one has
        // 12.
        controller.shareDetailsInfo()->setPassword(passwordBefore);
        // An answer is queued only for a row that expects a box, so none is left over for the next
        // row.
        if (!c.box.isEmpty()) m_presenter.answer(0);
        // The script runs inside the run call below, which is why it may capture the row and the
        // local flag by reference.
        m_forms.script(QStringLiteral("ShareSvrWnd"), [&](ScriptedFormView& v) {
            v.texts[QStringLiteral("shareName")] = c.name;
            v.texts[QStringLiteral("shareDescription")] = c.description;
            v.texts[QStringLiteral("userShareTo")] = c.users;
            v.press(QStringLiteral("OKAction"));
            // Read straight after the press, while the view still exists; the flag carries the
            // result out of the script.
            ended = v.ended;
        });
        sharing::SharingWindows::run(QStringLiteral("ShareSvrWnd"), controller);
        const QStringList shown = since(boxes(), before);
        SCOPED_TRACE(c.what);
        if (c.box.isEmpty()) {
            EXPECT_TRUE(shown.isEmpty()) << shown.join('|').toStdString();
            EXPECT_TRUE(ended);
            EXPECT_TRUE(controller.finishSetting());
            EXPECT_TRUE(controller.sendEmail());
            EXPECT_EQ(controller.shareDetailsInfo()->name(), c.name);
        } else {
            // Exactly one box: OK stops at its first refusal and does not go on to list further
            // ones.
            ASSERT_EQ(shown.size(), 1) << shown.join('|').toStdString();
            EXPECT_EQ(shown.first(), c.box);
            EXPECT_FALSE(ended);
            EXPECT_FALSE(controller.finishSetting());
        }
        // A password is drawn once the description passed, also when a
        // later step refuses.
        const QString password = controller.shareDetailsInfo()->password();
        // The rows are recognised by their labels, so a label changed in the table has to be
        // changed here too. "empty description" refuses before the draw and keeps "unset", while
        // "empty users" refuses after it and leaves a new password in the record.
        const bool drawn = QString::fromLatin1(c.what) == QLatin1String("empty users") ||
                           QString::fromLatin1(c.what) == QLatin1String("a bad address") || c.box.isEmpty();
        if (drawn) {
            EXPECT_EQ(password.size(), 12);
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-z]{12}$")).match(password).hasMatch());
        } else {
            EXPECT_EQ(password, passwordBefore);
        }
    }
    // The task controller is no member of this fixture, so the waiting entry is taken out by the
    // name it was added under.
    sharing::FMShareTaskController::shareTaskController().removeShareTaskInfo(QStringLiteral("Later"));
}

// With the group option ticked, OK stores the ShareGroupUser text as the recipients in place of
// what was typed, and the typed text is not checked. The second run shows that the dialog
// recognises such a record when it is opened again.
TEST_F(ShareDialogsTest, GroupOptionOfAUserInAGroupPassesWithoutTheAddressCheck) {
    logOnAs(QStringLiteral("subuser"));
    sharing::FMShareController controller;
    prepare(controller, QStringLiteral("/Team"), true);
    // Takes back the name that prepare has set, so the "Team" expected below can only come from
    // the folder path.
    controller.shareDetailsInfo()->setName(QStringLiteral(""));
    m_forms.script(QStringLiteral("ShareSvrWnd"), [&](ScriptedFormView& v) {
        // Filled: the name from the folder (an empty name counts as none).
        EXPECT_EQ(v.texts.value(QStringLiteral("shareName")), QStringLiteral("Team"));
        EXPECT_EQ(v.texts.value(QStringLiteral("shareDescription")), QStringLiteral("Team"));
        EXPECT_EQ(v.texts.value(QStringLiteral("shareToGroupBtn")), text("shareToGroup"));
        EXPECT_TRUE(v.isEnabled(QStringLiteral("shareToGroupBtn")));
        // Only the longer caption for a user without a group gets a wider box, as the next test
        // shows.
        EXPECT_FALSE(v.widened.contains(QStringLiteral("shareToGroupBtn")));
        EXPECT_TRUE(v.isVisible(QStringLiteral("selectGroupMembersBtn")));
        // Malformed in the same way as "bob@@x" above, so OK would refuse it if the address check
        // still ran.
        v.texts[QStringLiteral("userShareTo")] = QStringLiteral("not an address@@");
        // Ticked, unticked and ticked again: the recipient controls have to follow in both
        // directions, and the last tick is the state that OK finds.
        v.tick(QStringLiteral("shareToGroupBtn"), true, QStringLiteral("shareToGroupAction"));
        for (const char* f : {"userShareTo", "selectGroupMembersBtn", "selectContactsBtn"})
            EXPECT_FALSE(v.isEnabled(QLatin1String(f))) << f;
        v.tick(QStringLiteral("shareToGroupBtn"), false, QStringLiteral("shareToGroupAction"));
        for (const char* f : {"userShareTo", "selectGroupMembersBtn", "selectContactsBtn"})
            EXPECT_TRUE(v.isEnabled(QLatin1String(f))) << f;
        v.tick(QStringLiteral("shareToGroupBtn"), true, QStringLiteral("shareToGroupAction"));
        v.press(QStringLiteral("OKAction"));
        EXPECT_TRUE(v.ended);
    });
    sharing::SharingWindows::run(QStringLiteral("ShareSvrWnd"), controller);
    EXPECT_TRUE(boxes().isEmpty()) << boxes().join('|').toStdString();
    EXPECT_TRUE(controller.finishSetting());
    EXPECT_EQ(controller.shareDetailsInfo()->users(), text("ShareGroupUser"));
    // No request for the contact groups went out, so the bad recipient was not looked up on the
    // server either.
    EXPECT_EQ(count("/api/contact/GetContactGroups.aspx"), 0);

    // Opened again on that record, the group box is ticked and the
    // recipients are off.
    m_forms.script(QStringLiteral("ShareSvrWnd"), [&](ScriptedFormView& v) {
        EXPECT_TRUE(v.isChecked(QStringLiteral("shareToGroupBtn")));
        EXPECT_FALSE(v.isEnabled(QStringLiteral("userShareTo")));
        // The stored group text stands for the option and is not shown as if it were a typed
        // recipient.
        EXPECT_EQ(v.texts.value(QStringLiteral("userShareTo")), QStringLiteral(""));
    });
    // The first run left this true. It is cleared so that the last check speaks of the second run,
    // in which OK is not pressed.
    controller.setFinishSetting(false);
    sharing::SharingWindows::run(QStringLiteral("ShareSvrWnd"), controller);
    EXPECT_FALSE(controller.finishSetting());
}

// A user without a group gets the group box disabled under another caption, but the rest of the
// form still works: OK stores the filter, the notification choice and the recipients.
TEST_F(ShareDialogsTest, UserInNoGroupSeesTheGroupOptionUnavailable) {
    logOnAs(QStringLiteral("normal"));
    sharing::FMShareController controller;
    prepare(controller, QStringLiteral("/Shared"), true);
    // Set before the dialog opens, to show that an existing record fills the form; OK must then
    // hand the same values back.
    controller.shareDetailsInfo()->setUsers(QStringLiteral("bob;carl"));
    controller.shareDetailsInfo()->setIsSendChangeNotification(true);
    m_forms.script(QStringLiteral("ShareSvrWnd"), [&](ScriptedFormView& v) {
        EXPECT_EQ(v.title, text("stringShareSvrWndTitle"));
        EXPECT_EQ(v.texts.value(QStringLiteral("shareToGroupBtn")), text("shareToGroupUnavailable"));
        EXPECT_FALSE(v.isEnabled(QStringLiteral("shareToGroupBtn")));
        EXPECT_EQ(v.widened.value(QStringLiteral("shareToGroupBtn")), 310);
        // Picking group members goes away with the group, while picking from the contacts stays.
        EXPECT_FALSE(v.isVisible(QStringLiteral("selectGroupMembersBtn")));
        EXPECT_TRUE(v.isVisible(QStringLiteral("selectContactsBtn")));
        EXPECT_EQ(v.texts.value(QStringLiteral("userShareTo")), QStringLiteral("bob;carl"));
        EXPECT_TRUE(v.isChecked(QStringLiteral("sendShareChangeNotifyBtn")));
        EXPECT_EQ(v.bold.value(QStringLiteral("hintLable")), 14);
        EXPECT_TRUE(v.red.contains(QStringLiteral("enterEmailDesc")));
        // The whole folder at first; the filter radio enables its field.
        EXPECT_TRUE(v.isChecked(QStringLiteral("shareEntireFolderRadio")));
        EXPECT_FALSE(v.isEnabled(QStringLiteral("filterSharePathTextField")));
        // The part after the colon selects the radio. 2 chooses the filter and so enables its
        // field.
        v.press(QStringLiteral("filterSharePathAction:2"));
        EXPECT_TRUE(v.isChecked(QStringLiteral("filterSharePathRadio")));
        EXPECT_TRUE(v.isEnabled(QStringLiteral("filterSharePathTextField")));
        // 7 matches neither choice and must leave the filter radio as it was.
        v.press(QStringLiteral("filterSharePathAction:7"));
        EXPECT_TRUE(v.isChecked(QStringLiteral("filterSharePathRadio")));
        v.texts[QStringLiteral("filterSharePathTextField")] = QStringLiteral("Inner");
        v.press(QStringLiteral("OKAction"));
    });
    sharing::SharingWindows::run(QStringLiteral("ShareSvrWnd"), controller);
    EXPECT_TRUE(controller.finishSetting()) << boxes().join('|').toStdString();
    // The filter is stored as typed, without "/Shared" put in front of it.
    EXPECT_EQ(controller.shareDetailsInfo()->shareFilterPath(), QStringLiteral("Inner"));
    EXPECT_TRUE(controller.shareDetailsInfo()->isSendChangeNotification());
    // The recipients stay as typed, not normalised.
    EXPECT_EQ(controller.shareDetailsInfo()->users(), QStringLiteral("bob;carl"));
}

// A permission is stored as a level but shown as a position in a list, so both directions are
// checked as plain functions first and then through the two dialogs.
TEST_F(ShareDialogsTest, PermissionPositionsAndLevelsBothWays) {
    struct Row {
        double stored;
        int shown;
    };
    // Apart from an exact 6.5, which has position 3, the whole part decides: 2.9 counts as 2 and
    // gives 0, 6.9 counts as 6 and gives 2, 7.5 counts as 7 and gives 4. Levels 3 to 5 share
    // position 1, and so does anything outside the range, such as 1.0, 8.0 or -128.
    for (const Row& r : {Row{2.0, 0}, Row{2.9, 0}, Row{3.0, 1}, Row{4.0, 1}, Row{5.0, 1}, Row{6.0, 2}, Row{6.5, 3},
                         Row{6.9, 2}, Row{7.0, 4}, Row{7.5, 4}, Row{1.0, 1}, Row{8.0, 1}, Row{-128, 1}})
        EXPECT_EQ(sharing::SharePermissions::positionOf(r.stored), r.shown) << r.stored;
    const QList<float> levels{2.0f, 3.0f, 6.0f, 6.5f, 7.0f};
    // The round trip has to hold for all five positions, or opening a dialog and pressing OK
    // unchanged would alter the permission. The exact comparison works because 6.5 and the whole
    // numbers have exact float values.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sharing::SharePermissions::levelAt(i), levels[i]);
        EXPECT_EQ(sharing::SharePermissions::positionOf(levels[i]), i);
    }
    // A position outside 0 to 4 gives 6.0. This is not the mirror of positionOf, whose fallback
    // position 1 stands for level 3.0.
    EXPECT_EQ(sharing::SharePermissions::levelAt(-1), 6.0f);
    EXPECT_EQ(sharing::SharePermissions::levelAt(5), 6.0f);
    // "PermUploadEdit" has no table text: each dialog shows its own default.
    EXPECT_EQ(sharing::SharePermissions::entries(true).at(3), QStringLiteral("Add/Edit"));
    EXPECT_EQ(sharing::SharePermissions::entries(false).at(3), QStringLiteral("Add & edit files"));
    // The publish list has its own levels, position plus 2. Position 3 therefore means 5.0 here
    // but 6.5 in the share list, and the two tables must not be mixed.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sharing::PublishPermissions::levelAt(i), float(i + 2));

    // Through the dialogs: a stored 6.5 shows position 3; the chosen
    // position stores its level.
    logOnAs(QStringLiteral("normal"));
    sharing::FMShareController share;
    prepare(share, QStringLiteral("/Shared"), true);
    share.shareDetailsInfo()->setPermission(6.5f);
    share.shareDetailsInfo()->setUsers(QStringLiteral("bob"));
    m_forms.script(QStringLiteral("ShareSvrWnd"), [](ScriptedFormView& v) {
        EXPECT_EQ(v.lists.value(QStringLiteral("permissionCombox")).size(), 5);
        EXPECT_EQ(v.selected.value(QStringLiteral("permissionCombox")), 3);
        // Changes position 3 to position 0, so the record has to go from 6.5 to 2.0.
        v.selected[QStringLiteral("permissionCombox")] = 0;
        v.press(QStringLiteral("OKAction"));
    });
    sharing::SharingWindows::run(QStringLiteral("ShareSvrWnd"), share);
    EXPECT_EQ(share.shareDetailsInfo()->permission(), 2.0f);

    sharing::FMShareController publish;
    prepare(publish, QStringLiteral("/Public"), false);
    // A level outside the publish list, which runs from 2.0 to 5.0, so no position could show it.
    publish.shareDetailsInfo()->setPermission(6.0f);
    m_forms.script(QStringLiteral("PublishSvrWnd"), [](ScriptedFormView& v) {
        EXPECT_EQ(v.lists.value(QStringLiteral("permissionCombox")),
                  QStringList({text("IDS_PERMLARGEVIEW"), text("IDS_PERMORIGINALVIEW"), text("IDS_PERMVIEWCOMRATE"),
                               text("IDS_PERMCOMRATE")}));
        // Always opens at position 1, whatever the record held.
        EXPECT_EQ(v.selected.value(QStringLiteral("permissionCombox")), 1);
        v.selected[QStringLiteral("permissionCombox")] = 3;
        v.checked[QStringLiteral("agreeButton")] = true;
        v.press(QStringLiteral("OkAction"));
    });
    sharing::SharingWindows::run(QStringLiteral("PublishSvrWnd"), publish);
    EXPECT_TRUE(publish.finishSetting()) << boxes().join('|').toStdString();
    // Position 3 plus 2 gives the stored 5.0, in place of the 6.0 set before.
    EXPECT_EQ(publish.shareDetailsInfo()->permission(), 5.0f);
}

// Covers the joining of picked addresses twice: as a plain function on the text of the field, and
// through the two picker buttons of an open dialog.
TEST_F(ShareDialogsTest, PickedAddressesJoinTheRecipients) {
    struct Row {
        QString current, merged;
    };
    // The current text is trimmed, then gets a semicolon unless it already ends in a semicolon or
    // comma, then the picked text follows. " a@x \n" becomes "a@x", then "a@x;", then "a@x;p@y;".
    // Blank text is dropped, so that no separator stands in front.
    for (const Row& r :
         {Row{QStringLiteral("a@x"), QStringLiteral("a@x;p@y;")},
          Row{QStringLiteral("a@x;"), QStringLiteral("a@x;p@y;")},
          Row{QStringLiteral("a@x,"), QStringLiteral("a@x,p@y;")},
          Row{QStringLiteral(" a@x \n"), QStringLiteral("a@x;p@y;")}, Row{QStringLiteral(""), QStringLiteral("p@y;")},
          Row{QStringLiteral("   "), QStringLiteral("p@y;")}})
        EXPECT_EQ(sharing::ShareDialogBase::mergePicked(r.current, QStringLiteral("p@y;")), r.merged)
            << r.current.toStdString();

    // Through the dialog, with the picker scripted on the share action's
    // windows: nothing picked leaves the field alone.
    logOnAs(QStringLiteral("normal"));
    // Answers for the contact window alone and records the names of the windows that were opened.
    auto picker = std::make_shared<vlmtest::ScriptedWindows>();
    picker->on(QStringLiteral("ContactWnd"), [](sharing::FMShareController&, const QVariantMap& p) {
        sharing::WindowAnswer a;
        // Only Type 1 yields an address; any other type returns an empty answer, as if the user
        // had picked nothing.
        if (p.value(QStringLiteral("Type")).toInt() == 1) a.addresses = QStringList{QStringLiteral("Group:\\Friends")};
        return a;
    });
    sharing::FMShareController controller;
    prepare(controller, QStringLiteral("/Shared"), true);
    // The test makes and runs this dialog itself instead of going through SharingWindows, because
    // the script replaces the installed windows halfway.
    sharing::FMShareSvrWndController dialog(&controller);
    m_forms.script(QStringLiteral("ShareSvrWnd"), [&](ScriptedFormView& v) {
        v.texts[QStringLiteral("userShareTo")] = QStringLiteral("a@x");
        // Swapped in while the form is open, so the two presses that follow reach the scripted
        // picker.
        sharing::SharingWindows::install(picker);
        v.press(QStringLiteral("selectGroupMembersAction"));
        EXPECT_EQ(v.texts.value(QStringLiteral("userShareTo")), QStringLiteral("a@x"));
        v.press(QStringLiteral("selectContactsAction"));
        // "a@x" has no separator at its end, so one is added; the picked group then follows with
        // its own semicolon.
        EXPECT_EQ(v.texts.value(QStringLiteral("userShareTo")), QStringLiteral("a@x;Group:\\Friends;"));
    });
    dialog.runModal();
    // Both buttons open the same window; only the Type passed along tells them apart.
    EXPECT_EQ(picker->names(), QStringList({"ContactWnd", "ContactWnd"}));
}

// Presses OK four times on one open form and mends one fault between presses, so the order of the
// boxes is the order of the checks: agreement, description, taken name.
TEST_F(ShareDialogsTest, PublishTrimsTheNameChecksTheAgreementFirstAndRefusesTakenNames) {
    logOnAs(QStringLiteral("normal"));
    makeShareAndPublish();
    sharing::FMShareController controller;
    prepare(controller, QStringLiteral("/Logs"), false);
    // One answer for each of the three refusals; the fourth press shows no box.
    for (int i = 0; i < 3; ++i) m_presenter.answer(0);
    m_forms.script(QStringLiteral("PublishSvrWnd"), [&](ScriptedFormView& v) {
        EXPECT_EQ(v.title, text("publishSvrWndTilte"));
        EXPECT_EQ(v.texts.value(QStringLiteral("publishName")), QStringLiteral("Logs"));
        EXPECT_EQ(v.texts.value(QStringLiteral("publishDescription")), QStringLiteral("Logs"));
        EXPECT_EQ(v.texts.value(QStringLiteral("publishPath")), QStringLiteral("/Logs"));
        EXPECT_TRUE(v.texts.value(QStringLiteral("publishAgreementView")).startsWith(QStringLiteral("Terms of")));
        EXPECT_TRUE(v.red.contains(QStringLiteral("agreeButton")));
        // Both agreement and description missing: the agreement first.
        v.texts[QStringLiteral("publishName")] = QStringLiteral("  Logbook \t");
        v.texts[QStringLiteral("publishDescription")] = QStringLiteral(" ");
        v.press(QStringLiteral("OkAction"));
        // The tick stays for the later presses, so the second one gets as far as the blank
        // description.
        v.checked[QStringLiteral("agreeButton")] = true;
        v.press(QStringLiteral("OkAction"));
        v.texts[QStringLiteral("publishDescription")] = QStringLiteral("the logs");
        // The spaces are trimmed before the look-up, so the box says "docs" without them. The name
        // belongs to the share "Docs", which shows that a publish cannot take the name of a share
        // either.
        v.texts[QStringLiteral("publishName")] = QStringLiteral(" docs ");
        v.press(QStringLiteral("OkAction"));
        // Put back because the field still holds the refused name; the record must end up with the
        // trimmed "Logbook".
        v.texts[QStringLiteral("publishName")] = QStringLiteral("  Logbook \t");
        EXPECT_FALSE(v.ended);
        v.press(QStringLiteral("OkAction"));
        EXPECT_TRUE(v.ended);
    });
    sharing::SharingWindows::run(QStringLiteral("PublishSvrWnd"), controller);
    EXPECT_EQ(boxes().mid(m_base),
              QStringList({text("msgCheckAgree"),
                           text("msgShareDescriptionError").replace(QStringLiteral("%@"), text("stringPublish")),
                           text("msgPublishExist").replace(QStringLiteral("%@"), QStringLiteral("docs"))}));
    EXPECT_TRUE(controller.finishSetting());
    // Unlike a share, a publish leaves the mail flag off after OK.
    EXPECT_FALSE(controller.sendEmail());
    EXPECT_EQ(controller.shareDetailsInfo()->name(), QStringLiteral("Logbook"));
    // The list was not touched, so the opening position 1 applies: 1 plus 2 gives 3.0.
    EXPECT_EQ(controller.shareDetailsInfo()->permission(), 3.0f);
}

// A server file is published in a folder of its own under My Share: the
// dialog names that folder as the file's, and the result gives the file's
// own address where a folder's result explains addresses inside it. Either
// result closes with Close: the publish stands, there is nothing to cancel.
TEST_F(ShareDialogsTest, PublishOfAFileSpeaksOfTheFileAndTheResultCloses) {
    logOnAs(QStringLiteral("normal"));
    // The name of the folder that holds the published file: the file's name, a space and the
    // publish word from the text table.
    const QString fileFolder = QStringLiteral("plan.txt ") + text("stringPublish");
    const struct {
        const char* what;
        QString path;
        bool isFile;
        QString name;
        QString inside;  // what follows the folder's address in the second one
    } cases[] = {
        {"file", QStringLiteral("/Docs/plan.txt"), true, fileFolder, QStringLiteral("/plan.txt")},
        {"folder", QStringLiteral("/Public"), false, QStringLiteral("Public"),
         QStringLiteral("/FOLDERNAME[/FILENAME]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both scripts are queued before startShareSvr, since that one call opens the form and
        // then its result.
        m_forms.script(QStringLiteral("PublishSvrWnd"), [&](ScriptedFormView& v) {
            EXPECT_EQ(v.texts.value(QStringLiteral("publishPath")),
                      c.isFile ? QStringLiteral("/My Share/") + fileFolder : c.path);
            EXPECT_EQ(v.texts.value(QStringLiteral("publishPathDesc")),
                      text(c.isFile ? "publishFileFolder" : "publishPath"));
            EXPECT_EQ(v.texts.value(QStringLiteral("hintLable2")).contains(QStringLiteral("plan.txt")), c.isFile);
            v.checked[QStringLiteral("agreeButton")] = true;
            v.press(QStringLiteral("OkAction"));
        });
        // The checks on the result sit inside its script. Without this flag they would pass unseen
        // if that form never opened.
        bool resultShown = false;
        m_forms.script(QStringLiteral("PublishSuccess"), [&](ScriptedFormView& v) {
            resultShown = true;
            const QString folder = v.texts.value(QStringLiteral("hintLable2"));
            EXPECT_TRUE(folder.endsWith(QStringLiteral("/pub/ann/") +
                                        QString(c.name).replace(QLatin1Char(' '), QStringLiteral("%20"))))
                << folder.toStdString();
            // The second address extends the first: for the file it ends in "/plan.txt", for the
            // folder in the pattern for names inside it. Spaces in the folder's name appear as %20
            // in both.
            EXPECT_EQ(v.texts.value(QStringLiteral("hintLable4")), folder + c.inside);
            const QString explained = v.texts.value(QStringLiteral("hintLable5"));
            EXPECT_EQ(explained.contains(QStringLiteral("FOLDERNAME")), !c.isFile) << explained.toStdString();
            EXPECT_EQ(explained.contains(QStringLiteral("plan.txt")), c.isFile) << explained.toStdString();
            EXPECT_EQ(v.texts.value(QStringLiteral("cancelBtn")), text("StringClose"));
            // The button reads Close but still runs the action with this spelling, so the press
            // has to use it.
            v.press(QStringLiteral("cancleAction"));
            EXPECT_TRUE(v.ended);
        });
        sharing::FMShareController controller;
        controller.startShareSvr(c.path, c.isFile, false);
        EXPECT_TRUE(resultShown);
        // Looked up after the result was closed, which shows that closing it did not withdraw the
        // publish.
        EXPECT_TRUE(shares().FindShareByName(c.name, false)) << boxes().join('|').toStdString();
    }
}

// Writes the same text in four encodings and expects the same string back each time, then checks
// the case of no file at all.
TEST_F(ShareDialogsTest, AgreementIsReadByItsByteOrderMark) {
    // The two characters beyond ASCII make a wrong guess visible. U+4E2D is stored as 2D 4E in
    // little-endian order and 4E 2D in big-endian, and read the wrong way round it is another
    // character.
    const QString text = QStringLiteral("Terms \u00e9\u4e2d\n");
    struct Row {
        const char* what;
        QByteArray bytes;
    };
    // Three arrays begin with their byte order mark; the last stays empty and so gets none.
    QByteArray le("\xff\xfe", 2), be("\xfe\xff", 2), utf8("\xef\xbb\xbf", 3), bare;
    // Each 16-bit unit is split by hand: low byte first for the little-endian array and the
    // unmarked one, high byte first for the big-endian one.
    for (QChar c : text) {
        le.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
        bare.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    }
    utf8 += text.toUtf8();
    // The unmarked bytes are laid out low byte first, so this row fixes little-endian UTF-16 as
    // the reading for a file without a mark.
    for (const Row& r : {Row{"UTF-16LE", le}, Row{"UTF-16BE", be}, Row{"UTF-8", utf8}, Row{"no mark", bare}}) {
        // The same file is rewritten for every row, so the agreement has to be read afresh on each
        // call; a kept copy would hide the later rows.
        m_bundle.writeFile(QStringLiteral("PublishNotify.txt"), r.bytes);
        EXPECT_EQ(sharing::ShareDialogBase::publishAgreement(), text) << r.what;
    }
    // With the file gone the agreement is an empty text, not an error.
    QFile::remove(vlm::Bundle::pathForResource(QStringLiteral("PublishNotify"), QStringLiteral("txt")));
    EXPECT_EQ(sharing::ShareDialogBase::publishAgreement(), QStringLiteral(""));
}

TEST_F(ShareDialogsTest, ShareThroughTheDialogSendsTheGroupFlagAndANewPassword) {
    logOnAs(QStringLiteral("normal"));
    // The whole road: the share action, its dialog, the share request.
    m_forms.script(QStringLiteral("ShareSvrWnd"), [](ScriptedFormView& v) {
        v.texts[QStringLiteral("shareName")] = QStringLiteral(" Shared docs");
        v.texts[QStringLiteral("userShareTo")] = QStringLiteral("bob, Group:\\Friends");
        // Position 1 of the share list, which stands for level 3.0.
        v.selected[QStringLiteral("permissionCombox")] = 1;
        v.press(QStringLiteral("OKAction"));
    });
    sharing::FMShareController controller;
    controller.startShareSvr(QStringLiteral("/Shared"), false, true);
    // Asserted, because taking the first request below needs one to be there.
    ASSERT_EQ(count(kEditPage), 1) << boxes().join('|').toStdString();
    const vlmtest::EmulatorRequest request = m_emu.requests(QLatin1String(kEditPage)).first();
    // The server dialog keeps the name as typed.
    EXPECT_EQ(request.param(QStringLiteral("shareName")), QStringLiteral(" Shared docs"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-z]{12}$"))
                    .match(controller.shareDetailsInfo()->password())
                    .hasMatch());
    // The group option was not ticked, so the flag carries no value even though a contact group is
    // among the recipients.
    EXPECT_EQ(request.param(QStringLiteral("shareToGroup")), QStringLiteral(""));
}

}  // namespace
