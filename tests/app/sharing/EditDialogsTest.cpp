// The chooser of a folder's shares and the edit-share and edit-publish
// dialogs with scripted views, against the emulator: what they show, their
// refusals, what Save, Delete and a resent notification send, and the
// reopening after unknown recipients.
#include "../shell/ScriptedForms.h"
#include "ShareListFixture.h"
#include "sharing/FMEditShareWndController.h"
#include "sharing/FMSelectShareWndController.h"
#include "sharing/SharingForms.h"
#include "shell/FMGlobalFunction.h"
#include "shell/widgets/LoopWnd.h"

#include <APISettings.h>
#include <Bundle.h>
#include <GuiSteps.h>
#include <StringFormat.h>
#include <VLMMessagebox.h>

#include <QApplication>

namespace {

using vlmtest::ScriptedFormView;

// The emulator's count, delay and forced status are all keyed by this path, so one constant ties
// the details fetch to each of them.
constexpr const char* kDetailsPage = "/api/share/getsharedetails.aspx";

// Each test queues its scripts first and then opens the dialog. A script runs while its form is
// up, presses the buttons itself, and hands what it saw back through captured locals.
class EditDialogsTest : public vlmtest::ShareListTest {
protected:
    // The base set-up comes first, since the bundle and the emulator used below belong to it.
    // Logging on comes last, once the dialogs and the bundle text are in place.
    void SetUp() override {
        ShareListTest::SetUp();
        sharing::SharingWindows::install(std::make_shared<sharing::FormSharingWindows>());
        m_bundle.writeFile(QStringLiteral("PublishNotify.txt"),
                           vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/PublishNotify.txt")));
        logOnAs(QStringLiteral("normal"));
    }

    // The controller's record: a copy of the list's share (publish).
    void edit(sharing::FMShareController& c, const QString& name, bool isShare = true) {
        // ASSERT_TRUE returns from this helper only, so it keeps an unlisted name from being
        // dereferenced but does not end the calling test.
        const auto listed = shares().FindShareByName(name, isShare);
        ASSERT_TRUE(listed);
        c.setShareDetailsInfo(*listed);
    }
    // The cast is to a reference, so a view run by any other controller throws std::bad_cast
    // instead of yielding a null.
    static sharing::FMEditShareWndController& shareDialog(ScriptedFormView& v) {
        return dynamic_cast<sharing::FMEditShareWndController&>(v.controller());
    }
    // Fetches of the details page so far; a test compares it with the number of times the dialog
    // was opened.
    int details() const { return count(kDetailsPage); }

    vlmtest::ScriptedForms m_forms;
};

// ---------------------------------------------------------------- chooser

TEST_F(EditDialogsTest, ChooserEditsThePickedShareAndClosingEditsNothing) {
    sharing::FMShareController c;
    QStringList seen;
    // The lambda captures locals by reference, which holds because manageShare below runs the
    // chooser while they are still in scope.
    m_forms.script(QStringLiteral("SelectShareWnd"), [&](ScriptedFormView& v) {
        QAbstractItemModel* model = v.models.value(QStringLiteral("tableView"));
        ASSERT_TRUE(model);
        for (int row = 0; row < model->rowCount(); ++row)
            seen << model->index(row, 0).data().toString() + QLatin1Char('|') + model->index(row, 1).data().toString();
        EXPECT_EQ(v.texts.value(QStringLiteral("hintLable")),
                  stringWithFormat(text("msgSelectShareTask"), {text("stringShare")}));
        EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(),
                  stringWithFormat(text("columnSharePath"), {text("stringShare")}));
        // OK stays disabled until a row is selected, so the state is checked on both sides of the
        // selection.
        EXPECT_FALSE(v.isEnabled(QStringLiteral("OKButton")));
        // Row 1 is the second share, "Docs Team". Picking it rather than row 0 shows that the
        // selection decides which share is edited, not the list's order.
        v.selections.value(QStringLiteral("tableView"))
            ->select(model->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        EXPECT_TRUE(v.isEnabled(QStringLiteral("OKButton")));
        v.press(QStringLiteral("OKAction"));
    });
    QString edited;
    m_forms.script(QStringLiteral("EditShareWnd"), [&](ScriptedFormView& v) {
        edited = v.text(QStringLiteral("shareName"));
        v.press(QStringLiteral("cancelAction"));
    });
    // The folder is given as "/docs" while the shares carry "/Docs", so the match must ignore
    // case. The result is the name of the picked share, even though the edit dialog was cancelled.
    EXPECT_EQ(c.manageShare(QStringLiteral("/docs"), false), QStringLiteral("Docs Team"));
    EXPECT_EQ(seen, QStringList({"Docs|/Docs", "Docs Team|/Docs"}));
    EXPECT_EQ(edited, QStringLiteral("Docs Team"));
    EXPECT_EQ(count(kEditPage), 0);

    // Closed without OK: nothing is edited.
    m_forms.clearTrace();
    // The script presses nothing, so the chooser ends without a choice and the returned name is
    // empty.
    m_forms.script(QStringLiteral("SelectShareWnd"), [](ScriptedFormView&) {});
    EXPECT_EQ(c.manageShare(QStringLiteral("/Docs"), false), QStringLiteral(""));
    // The first half of the test did open this form, so the check only means something because the
    // trace was cleared before.
    EXPECT_FALSE(m_forms.trace().contains(QStringLiteral("EditShareWnd.made")));

    // No folder: no rows.
    sharing::FMSelectShareWndController empty;
    // Starts at -1 so that the 0 expected below can only come from the script having run and
    // counted an empty model.
    int rows = -1;
    m_forms.script(QStringLiteral("SelectShareWnd"), [&](ScriptedFormView& v) {
        rows = v.models.value(QStringLiteral("tableView"))->rowCount();
        // OK is pressed with nothing selected; the chosen name must stay empty rather than index a
        // missing row.
        v.press(QStringLiteral("OKAction"));
    });
    empty.runModal();
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(empty.selShareName(), QStringLiteral(""));
}

// ---------------------------------------------------------------- edit share

TEST_F(EditDialogsTest, EditShareShowsTheFetchedShareWithItsFilter) {
    sharing::FMShareController c;
    edit(c, QStringLiteral("Docs Team"));
    // The controller's copy is spoiled on purpose. "Team docs" and the password inside the address
    // can then only reach the dialog through the fetch.
    c.shareDetailsInfo()->setDescription(QStringLiteral("stale"));
    c.shareDetailsInfo()->setPassword(QStringLiteral(""));
    const quint64 id = c.shareDetailsInfo()->shareID();
    // The request waits a little: the wait dialog shows meanwhile.
    LoopWnd::install();
    m_emu.setDelay(QLatin1String(kDetailsPage), 300, 1);
    // The flag is shared with the watcher's callback, which holds its own reference and so never
    // writes to a local that has gone.
    auto waited = std::make_shared<bool>(false);
    vlmtest::when([] { return dynamic_cast<LoopWnd*>(QApplication::activeModalWidget()) != nullptr; },
                  [waited] { *waited = true; });
    QMap<QString, QString> shown;
    bool filterOn = false, filterEnabled = false, noFieldFocused = false;
    m_forms.script(QStringLiteral("EditShareWnd"), [&](ScriptedFormView& v) {
        shown = v.texts;
        // Both radio buttons are read, so the flag is true only when the filter is on and the
        // whole-folder choice is off.
        filterOn = v.isChecked(QStringLiteral("filterSubFolderRadio")) &&
                   !v.isChecked(QStringLiteral("shareEntireFolderRadio"));
        filterEnabled = v.isEnabled(QStringLiteral("filterSubFolderTextField"));
        noFieldFocused = v.noFieldFocused;
        v.press(QStringLiteral("cancelAction"));
    });
    c.createEditShareWnd();
    // An empty factory takes the wait window out again, so the second fetch and later tests run
    // without it.
    FMLoopController::setWindowFactory({});
    EXPECT_TRUE(*waited);
    EXPECT_EQ(details(), 1);
    EXPECT_EQ(shown.value(QStringLiteral("shareName")), QStringLiteral("Docs Team"));
    EXPECT_EQ(shown.value(QStringLiteral("shareDescription")), QStringLiteral("Team docs"));  // not "stale"
    EXPECT_EQ(shown.value(QStringLiteral("sharePath")), QStringLiteral("/Docs"));
    EXPECT_EQ(shown.value(QStringLiteral("userShareTo")), QStringLiteral("bob"));
    EXPECT_EQ(shown.value(QStringLiteral("filterSubFolderTextField")), QStringLiteral("Private"));
    EXPECT_TRUE(filterOn);
    EXPECT_TRUE(filterEnabled);
    EXPECT_TRUE(noFieldFocused);  // the filter field is not put into editing
    // The address is built from the share's id and its password, so a match also proves that the
    // blanked password was replaced by the fetched one.
    EXPECT_EQ(shown.value(QStringLiteral("shareURL")),
              FMGlobalFunction::getShareURL(id, QStringLiteral("team4bob0002")));
    EXPECT_EQ(count(kEditPage), 0);  // cancelled

    // A failed fetch: the list's record, and no box.
    m_emu.forceStatus(QLatin1String(kDetailsPage), 7);
    // Loads a fresh copy of another share. "Docs" has no filter, so the radio, the filter field
    // and the focus must all come out opposite to the first half.
    edit(c, QStringLiteral("Docs"));
    c.shareDetailsInfo()->setDescription(QStringLiteral("from the list"));
    m_forms.script(QStringLiteral("EditShareWnd"), [&](ScriptedFormView& v) {
        shown = v.texts;
        filterOn = v.isChecked(QStringLiteral("filterSubFolderRadio"));
        filterEnabled = v.isEnabled(QStringLiteral("filterSubFolderTextField"));
        noFieldFocused = v.noFieldFocused;
        v.press(QStringLiteral("cancelAction"));
    });
    c.createEditShareWnd();
    EXPECT_EQ(shown.value(QStringLiteral("shareDescription")), QStringLiteral("from the list"));
    EXPECT_FALSE(filterOn);
    EXPECT_FALSE(filterEnabled);
    EXPECT_FALSE(noFieldFocused);
    EXPECT_TRUE(boxes().isEmpty());
}

TEST_F(EditDialogsTest, SaveDrawsANewPasswordAndChecksClashesOnlyForANewName) {
    sharing::FMShareController c;
    edit(c, QStringLiteral("Docs Team"));
    QString addressBefore;
    m_presenter.answer(0);  // the refusal below
    m_forms.script(QStringLiteral("EditShareWnd"), [&](ScriptedFormView& v) {
        // Taken before any save, while the address still carries the old password; the last check
        // compares against it.
        addressBefore = v.text(QStringLiteral("shareURL"));
        // Another share's name, in other letters: refused, the dialog stays.
        v.texts[QStringLiteral("shareName")] = QStringLiteral("DOCS");
        // "DOCS" clashes with the listed "Docs", so names are compared without regard to case.
        v.press(QStringLiteral("saveAction"));
        EXPECT_FALSE(v.ended);
        // The setting type tells how the dialog was left: 2 while nothing is settled, 0 after a
        // save, and 1 after a delete, as the delete test shows.
        EXPECT_EQ(shareDialog(v).settingType(), 2u);
        // Its own name in other letters, and the whole folder: saved.
        v.texts[QStringLiteral("shareName")] = QStringLiteral("docs TEAM");
        v.texts[QStringLiteral("shareDescription")] = QStringLiteral("for the team");
        v.tick(QStringLiteral("shareEntireFolderRadio"), true, QStringLiteral("filterSharePathAction:1"));
        // "docs TEAM" equals the share's own name apart from case, so the clash check must let it
        // through. Only the first press may raise a box.
        v.press(QStringLiteral("saveAction"));
        EXPECT_TRUE(v.ended);
        EXPECT_EQ(shareDialog(v).settingType(), 0u);
    });
    c.createEditShareWnd();
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_EQ(boxes().first(), stringWithFormat(text("msgShareExist"), {QStringLiteral("DOCS")}));
    // Two presses but one request: the refused save never reached the server. The assertion also
    // guards the first() below against an empty list.
    ASSERT_EQ(count(kEditPage), 1);
    const vlmtest::EmulatorRequest saved = m_emu.requests(QLatin1String(kEditPage)).first();
    EXPECT_EQ(saved.param(QStringLiteral("shareName")), QStringLiteral("docs TEAM"));
    EXPECT_EQ(saved.param(QStringLiteral("filters")), QStringLiteral(""));
    const QString password = saved.param(QStringLiteral("sharepassword"));
    // The old password is 12 characters long too, so the length alone proves nothing; the next
    // check shows that a new one was drawn.
    EXPECT_EQ(password.size(), 12);
    EXPECT_NE(password, QStringLiteral("team4bob0002"));
    EXPECT_NE(FMGlobalFunction::getShareURL(c.shareDetailsInfo()->shareID(), password), addressBefore);
}

TEST_F(EditDialogsTest, DeleteAnsweredNoStaysThenYesDeletes) {
    sharing::FMShareController c;
    edit(c, QStringLiteral("Docs"));
    // Read before the dialog runs, since the share is gone from the list afterwards and the
    // request must be matched to it.
    const quint64 id = c.shareDetailsInfo()->shareID();
    // Answers are used up in the order they are queued: 1 meets the first press of Delete, 0 the
    // second.
    m_presenter.answer(1);  // No
    m_presenter.answer(0);  // Yes
    m_forms.script(QStringLiteral("EditShareWnd"), [&](ScriptedFormView& v) {
        v.press(QStringLiteral("deleteAction"));
        EXPECT_FALSE(v.ended);
        EXPECT_EQ(shareDialog(v).settingType(), 2u);
        EXPECT_EQ(count(kDeletePage), 0);
        v.press(QStringLiteral("deleteAction"));
        EXPECT_TRUE(v.ended);
        EXPECT_EQ(shareDialog(v).settingType(), 1u);
    });
    c.createEditShareWnd();
    // The same question appears twice, once for each press, with the word for a share in lower
    // case.
    EXPECT_EQ(boxes(), QStringList({stringWithFormat(text("msgDeleteShare"), {text("stringShare").toLower()}),
                                    stringWithFormat(text("msgDeleteShare"), {text("stringShare").toLower()})}));
    ASSERT_EQ(count(kDeletePage), 1);
    EXPECT_EQ(m_emu.requests(QLatin1String(kDeletePage)).first().param(QStringLiteral("shareID")), QString::number(id));
    EXPECT_FALSE(shares().FindShareByName(QStringLiteral("Docs"), true));
}

TEST_F(EditDialogsTest, NotificationIsResentForTheStoredRecipients) {
    sharing::FMShareController c;
    edit(c, QStringLiteral("Docs"));
    // One answer for each of the three boxes: sent, failed, and no recipient.
    for (int i = 0; i < 3; ++i) m_presenter.answer(0);
    m_forms.script(QStringLiteral("EditShareWnd"), [&](ScriptedFormView& v) {
        // This is the controller's own record, not a copy, so changes made here while the dialog
        // is open are what the next press reads.
        ShareDetailInfo& stored = *shareDialog(v).delegate()->shareDetailsInfo();
        // The group text goes out without the address check; what is typed
        // does not count.
        stored.setUsers(sharing::ShareDialogBase::groupText().toUpper());
        v.texts[QStringLiteral("userShareTo")] = QStringLiteral("not an address");
        v.press(QStringLiteral("sendShareNotifyAction"));
        EXPECT_EQ(count(kMailPage), 1);
        // A failed send says so.
        m_emu.forceStatus(QLatin1String(kMailPage), 7);
        v.press(QStringLiteral("sendShareNotifyAction"));
        EXPECT_EQ(count(kMailPage), 2);
        // Nobody to send to: refused before any request.
        stored.setUsers(QStringLiteral("  "));
        v.press(QStringLiteral("sendShareNotifyAction"));
        EXPECT_EQ(count(kMailPage), 2);
        v.press(QStringLiteral("cancelAction"));
    });
    c.createEditShareWnd();
    EXPECT_EQ(boxes(), QStringList({text("msgSendShareNotifySuccess"), text("msgSendShareNotifyFail"),
                                    text("msgShareUserError")}));
    // Resending a notification must not save the share as a side effect, nor may the cancel that
    // follows.
    EXPECT_EQ(count(kEditPage), 0);
}

TEST_F(EditDialogsTest, UnknownRecipientsReopenTheDialogWithTheStoredShare) {
    sharing::FMShareController c;
    edit(c, QStringLiteral("Docs"));
    // Status 6 from the edit page is the answer that makes the dialog open again; the other forced
    // failures here use 7.
    m_emu.forceStatus(QLatin1String(kEditPage), 6);
    m_presenter.answer(0);  // the failure
    m_forms.script(QStringLiteral("EditShareWnd"), [](ScriptedFormView& v) {
        v.texts[QStringLiteral("shareDescription")] = QStringLiteral("typed, then lost");
        v.press(QStringLiteral("saveAction"));
    });
    QString reopened;
    // Scripts for the same form are taken in order, so this one serves the second opening.
    m_forms.script(QStringLiteral("EditShareWnd"), [&](ScriptedFormView& v) {
        reopened = v.text(QStringLiteral("shareDescription"));
        v.press(QStringLiteral("cancelAction"));
    });
    c.createEditShareWnd();
    EXPECT_EQ(count(kEditPage), 1);
    // One fetch for each opening: the reopened dialog asks the server again instead of reusing
    // what was typed.
    EXPECT_EQ(details(), 2);
    EXPECT_EQ(reopened, QStringLiteral("Docs for Bob"));  // the stored description
    // Nothing left in the queue proves that the dialog really opened twice, and no more than the
    // scripts allowed for.
    EXPECT_EQ(m_forms.pending(QStringLiteral("EditShareWnd")), 0u);
}

// ---------------------------------------------------------------- edit publish

TEST_F(EditDialogsTest, EditPublishShowsTheStoredLevelAndKeepsOneItDoesNotOffer) {
    struct Case {
        float stored;
        int position;  // -1 none
        float saved;
    };
    // 4.0 selects entry 2 and 2.0 entry 0, and both are saved unchanged. 1.5 is shown as entry 0
    // and so saved as 2.0. 7.0 matches no entry, and Save leaves it at 7.0.
    for (const Case& k : {Case{4.0f, 2, 4.0f}, Case{2.0f, 0, 2.0f}, Case{1.5f, 0, 2.0f}, Case{7.0f, -1, 7.0f}}) {
        SCOPED_TRACE(k.stored);
        // A new controller for each case, so that a finished setting from one round cannot pass
        // for the next.
        sharing::FMShareController c;
        edit(c, QStringLiteral("Fotos"), false);
        c.shareDetailsInfo()->setPermission(k.stored);
        // Starts at -2 because -1 is a real result here, meaning no entry is selected.
        int position = -2;
        m_forms.script(QStringLiteral("EditPublishWnd"), [&](ScriptedFormView& v) {
            position = v.selectedIndex(QStringLiteral("permissionCombox"));
            // Save is refused without the agreement, so it is ticked first to let the level be
            // stored.
            v.checked[QStringLiteral("agreeButton")] = true;
            v.press(QStringLiteral("saveAction"));
        });
        // The dialog is run directly, with initWindow before runModal, so the test can read what
        // Save left in the controller.
        sharing::FMEditPublishWndController dialog(&c);
        dialog.initWindow();
        dialog.runModal();
        EXPECT_EQ(position, k.position);
        EXPECT_TRUE(c.finishSetting());
        EXPECT_EQ(c.shareDetailsInfo()->permission(), k.saved);
    }
}

TEST_F(EditDialogsTest, EditPublishNeedsTheAgreementAndShowsItsAddresses) {
    sharing::FMShareController c;
    edit(c, QStringLiteral("Fotos"), false);
    // The ampersand is put into the controller's copy only, to see how the name is written into an
    // address.
    c.shareDetailsInfo()->setName(QStringLiteral("A&B"));
    const quint64 id = c.shareDetailsInfo()->shareID();
    m_presenter.answer(0);
    QString folderURL, subFolderURL;
    m_forms.script(QStringLiteral("EditPublishWnd"), [&](ScriptedFormView& v) {
        folderURL = v.text(QStringLiteral("folderURL"));
        subFolderURL = v.text(QStringLiteral("subFolderURL"));
        v.press(QStringLiteral("saveAction"));  // not agreed: refused
        EXPECT_FALSE(v.ended);
        v.press(QStringLiteral("cancelAction"));
    });
    sharing::FMEditPublishWndController dialog(&c);
    dialog.initWindow();
    dialog.runModal();
    EXPECT_EQ(boxes(), QStringList({text("msgCheckAgree")}));
    EXPECT_FALSE(c.finishSetting());
    // The folder's address is built with an empty password, unlike that of a share.
    EXPECT_EQ(folderURL, FMGlobalFunction::getShareURL(id, QStringLiteral("")));
    const QString base = APISettings::shareSettings().publishURL();
    EXPECT_TRUE(subFolderURL.startsWith(base + QStringLiteral("/ann/A"))) << subFolderURL.toStdString();
    // The ampersand of "A&B" is spelled out as "vlmand". A raw one must not appear anywhere in the
    // address, which the next check covers.
    EXPECT_TRUE(subFolderURL.contains(QStringLiteral("vlmand"))) << subFolderURL.toStdString();
    EXPECT_FALSE(subFolderURL.contains(QLatin1Char('&'))) << subFolderURL.toStdString();
}

TEST_F(EditDialogsTest, EditPublishThroughTheActionSavesTheNewName) {
    sharing::FMShareController c;
    edit(c, QStringLiteral("Fotos"), false);
    m_forms.script(QStringLiteral("EditPublishWnd"), [](ScriptedFormView& v) {
        // The outer blanks must be trimmed before sending and the inner one kept: "  Fotos 2021 "
        // goes out as "Fotos 2021".
        v.texts[QStringLiteral("publishName")] = QStringLiteral("  Fotos 2021 ");
        v.checked[QStringLiteral("agreeButton")] = true;
        v.press(QStringLiteral("saveAction"));
    });
    c.createEditShareWnd();
    ASSERT_EQ(count(kEditPage), 1);
    EXPECT_EQ(m_emu.requests(QLatin1String(kEditPage)).first().param(QStringLiteral("shareName")),
              QStringLiteral("Fotos 2021"));
    // The list must know the publish under its new name once the action returns, not only the
    // server.
    EXPECT_TRUE(shares().FindShareByName(QStringLiteral("Fotos 2021"), false));
}

}  // namespace
