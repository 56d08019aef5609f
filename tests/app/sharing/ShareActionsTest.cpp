// Share and publish actions on server items against the emulator, with the
// windows scripted: creation (folders, files through My Share), the results
// and failures of the create worker, cancel, the free plan's warning, the
// edit, delete and refresh of existing shares, and what the debug log keeps.
#include "SharingAppFixture.h"

#include "shell/widgets/LoopWnd.h"

#include <CustomerInfo.h>
#include <GuiSteps.h>
#include <ManageLogonStatus.h>
#include <PathInfo.h>
#include <QtPrinters.h>

#include <QApplication>
#include <QPushButton>

namespace {

using vlmtest::ScriptedWindows;
using vlmtest::when;

// Null while nothing modal is open or another kind of window is, so it can serve as a condition to
// poll before the dialog exists.
LoopWnd* waitDialog() { return dynamic_cast<LoopWnd*>(QApplication::activeModalWidget()); }

// Adds short forms over the base fixture. The helpers read the live share list and server tree on
// each call, so a result shows the state at that moment and may change after the next share,
// delete or refresh.
class ShareActionsTest : public vlmtest::SharingAppTest {
protected:
    // The last share of that name in ann's list.
    std::shared_ptr<ShareDetailInfo> listed(const QString& name, bool isShare = true) {
        // With isShare false the published folders are searched instead. The pointer is null when
        // nothing has that name, which the tests use as the proof that no share was made.
        return shares().FindShareByName(name, isShare);
    }
    quint64 folderID(const QString& path) { return tree().GetFolderID(path, false); }
    // Runs a share of the server item with the share window confirming for bob.
    void shareToBob(const QString& path, bool isFile) {
        // The window's answer has to be scripted before the controller starts, because
        // startShareSvr opens the window itself and goes on from its answer. The controller is
        // local, so one run passes no settings to the next.
        m_windows->confirm(QStringLiteral("ShareSvrWnd"), &SharingAppTest::toBob);
        sharing::FMShareController controller;
        controller.startShareSvr(path, isFile, true);
    }
};

// Follows one folder share from the id lookup to the success window, and checks the requests, the
// mail, the notice and the windows of the same run.
TEST_F(ShareActionsTest, FolderSharedWithBobIsMadeMailedAndShownWithItsAddress) {
    logOnAs(QStringLiteral("normal"));
    // With the tree emptied, the folder's id has to come from a fresh listing, which the check of
    // the requested pages relies on.
    tree().ClearSvrPathTree();
    shareToBob(QStringLiteral("/Shared"), false);

    const std::shared_ptr<ShareDetailInfo> share = listed(QStringLiteral("Shared"));
    ASSERT_TRUE(share);
    EXPECT_EQ(share->folderPath(), QStringLiteral("/Shared"));
    // The folder's id from a listing, the share request, then the mail.
    QStringList pages;
    // The pages are kept in the order they were asked for, so that positions can be compared.
    for (const vlmtest::EmulatorRequest& r : m_emu.requests()) pages << r.path;
    EXPECT_TRUE(pages.contains(QStringLiteral("/api/file/GetFolderFileList.aspx"))) << pages.join(' ').toStdString();
    // indexOf gives -1 for a page that was not requested. A missing mail page fails here, and a
    // missing share request is caught by the count that follows.
    EXPECT_LT(pages.indexOf(QLatin1String(kEditPage)), pages.indexOf(QLatin1String(kMailPage)));
    ASSERT_EQ(count(kEditPage), 1);
    // The request must name the folder by the same id the tree now holds, not by its path.
    EXPECT_EQ(m_emu.requests(QLatin1String(kEditPage)).first().param(QStringLiteral("folderID")),
              QString::number(folderID(QStringLiteral("/Shared"))));
    EXPECT_EQ(count(kMailPage), 1);
    ASSERT_FALSE(m_emu.mails().isEmpty());
    EXPECT_TRUE(m_emu.mails().last().recipients.contains(QStringLiteral("bob")))
        << m_emu.mails().last().recipients.toStdString();
    EXPECT_EQ(m_notices->take(), QList<quint64>({1014}));
    // The list is compared whole, so an extra window or another order fails as well.
    EXPECT_EQ(m_windows->names(), QStringList({"ShareSvrWnd", "ShareSuccess"}));
    const QVariantMap result = m_windows->last(QStringLiteral("ShareSuccess"));
    // The key is the id of the share found in the list, so the window's address and the list must
    // speak of the same share.
    EXPECT_EQ(result.value("ShareURL").toString(),
              m_emu.baseUrl() + QStringLiteral("/sharing/ShareLogon.aspx?key=%1/pw4bob").arg(share->shareID()));
    EXPECT_EQ(result.value("ShareSuccessMsg").toString(),
              QStringLiteral("Shared has been %1.").arg(text("stringShared")));
    EXPECT_TRUE(boxes().isEmpty()) << boxes().join('|').toStdString();
}

// A file is shared through a folder of its own: the folder is made under My Share, the file is
// copied into it, and that folder is what gets shared.
TEST_F(ShareActionsTest, ServerFileIsCopiedOnceIntoItsShareFolderUnderMyShare) {
    logOnAs(QStringLiteral("normal"));
    // The folder is named after the file, a blank and the client's own word for a share. For
    // plan.txt that gives "/My Share/plan.txt " followed by the word.
    const QString folder = QStringLiteral("/My Share/plan.txt ") + text("stringShare");
    shareToBob(QStringLiteral("/Docs/plan.txt"), true);
    // The share bears the folder's name, not the bare file name, so a search for plan.txt alone
    // would be the wrong one.
    const std::shared_ptr<ShareDetailInfo> first = listed(QStringLiteral("plan.txt ") + text("stringShare"));
    ASSERT_TRUE(first) << boxes().join('|').toStdString();
    EXPECT_EQ(first->folderPath(), folder);
    EXPECT_EQ(count(kCopyPage), 1);
    EXPECT_GE(count(kFolderPage), 1);
    std::shared_ptr<PathInfo> copied;
    // FindPath reports by its code and hands the item back through the pointer, so both are
    // checked.
    ASSERT_EQ(tree().FindPath(folder + QStringLiteral("/plan.txt"), copied, false), KespNoError);
    EXPECT_TRUE(copied);

    // Deleted, then shared again: the folder and the same file are found,
    // nothing is made or copied, and the share stands again.
    sharing::FMShareController owner;
    // The controller works on the record it is given. The test keeps its own hold on the first
    // share, so its name can still be read after the list has dropped it.
    owner.setShareDetailsInfo(*first);
    EXPECT_EQ(owner.deleteShare(), KespNoError);
    EXPECT_FALSE(listed(first->name()));
    // Without this the counts below would include the folder and copy requests of the first share.
    m_emu.clearRequests();
    shareToBob(QStringLiteral("/Docs/plan.txt"), true);
    EXPECT_TRUE(listed(first->name()));
    EXPECT_EQ(count(kFolderPage), 0);
    EXPECT_EQ(count(kCopyPage), 0);
    EXPECT_EQ(count(kEditPage), 1);
}

// Three ways a file share ends before the share request: two refused copies and a file that is not
// there.
TEST_F(ShareActionsTest, FileCopyFailuresShowTheirTextAndLeaveNoShare) {
    logOnAs(QStringLiteral("normal"));
    // Refused for a lock: the lock's own text; another failure: its code's text.
    m_presenter.answer(0);
    // Two runs follow with one box each, so two answers are queued ahead.
    m_presenter.answer(0);
    // A forced status serves one request and is then used up, which is why it is set again before
    // the second run.
    m_emu.forceStatus(QLatin1String(kCopyPage), 7);
    shareToBob(QStringLiteral("/Docs/notes.txt"), true);
    m_emu.forceStatus(QLatin1String(kCopyPage), 4);
    shareToBob(QStringLiteral("/Docs/notes.txt"), true);
    const QStringList shown = boxes();
    ASSERT_EQ(shown.size(), 2) << shown.join('|').toStdString();
    EXPECT_FALSE(shown[0].isEmpty());
    // The lock must be explained in words of its own, not with the general text of the client's
    // code for it.
    EXPECT_NE(shown[0], TransferApiUtil::stringWithReturnCode(KespLockedItemCopyMove));
    EXPECT_EQ(shown[1], TransferApiUtil::stringWithReturnCode(KespOperationFailed));
    // One copy request for each run: a refused copy is not tried again, and no share request
    // follows it.
    EXPECT_EQ(count(kCopyPage), 2);
    EXPECT_EQ(count(kEditPage), 0);
    EXPECT_FALSE(listed(QStringLiteral("notes.txt ") + text("stringShare")));
    // Both runs stop after the share window; a success window would appear in this list.
    EXPECT_EQ(m_windows->names(), QStringList({"ShareSvrWnd", "ShareSvrWnd"}));

    // A file the tree cannot find.
    m_presenter.answer(0);
    shareToBob(QStringLiteral("/Docs/gone.txt"), true);
    // The box names the file without its folder.
    EXPECT_EQ(boxes().last(), QStringLiteral("gone.txt no longer exists on the server."));
    EXPECT_EQ(count(kEditPage), 0);
}

// Each row forces one status on the share request and checks the box, the list and the last
// window. No row leaves a share behind, so the next one starts from the same state.
TEST_F(ShareActionsTest, ForcedStatusesOfTheShareRequest) {
    logOnAs(QStringLiteral("normal"));
    // The service's status, and the box it leads to ("" none; "code": the
    // text of the client's code).
    const struct {
        int status;
        // Looked up only in the row marked "code". The other rows give their box outright, and
        // their code merely tells what the status stands for.
        quint64 code;
        const char* box;
    } cases[] = {
        {3, KespDuplicatedName, "A share named Shared exists already. Please choose another name."},
        {18, KespNegativeCash, ""},
        {13, KespNetError, "code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The row with 13 takes the text of KespNetError, the row with 3 its own sentence, and the
        // row with 18 an empty text, meaning that no box may open.
        const QString expected = QLatin1String(c.box) == QLatin1String("code")
                                     ? TransferApiUtil::stringWithReturnCode(c.code)
                                     : QString::fromLatin1(c.box);
        // The presenter keeps the boxes of earlier rows, so the growth is checked and not the
        // total.
        const size_t before = m_presenter.shown().size();
        // An answer is queued only where a box is expected; an unused one would be left over for
        // the next row.
        if (!expected.isEmpty()) m_presenter.answer(0);
        m_emu.forceStatus(QLatin1String(kEditPage), c.status);
        shareToBob(QStringLiteral("/Shared"), false);
        // Stops the test when the box is missing, as the last entry would then belong to an
        // earlier row.
        ASSERT_EQ(m_presenter.shown().size(), before + (expected.isEmpty() ? 0 : 1));
        if (!expected.isEmpty()) {
            EXPECT_EQ(boxes().last(), expected);
        }
        EXPECT_FALSE(listed(QStringLiteral("Shared")));
        EXPECT_EQ(m_windows->names().last(), QStringLiteral("ShareSvrWnd"));
    }
}

// A refusal for unknown recipients leads back to the share window. The first part confirms again
// and succeeds, the second closes the window and gives up.
TEST_F(ShareActionsTest, UnknownRecipientsReopenTheShareWindowToRetryOrCancel) {
    logOnAs(QStringLiteral("normal"));
    // Confirmed again with a mended list: the same folder is shared.
    int opened = 0;
    m_windows->on(QStringLiteral("ShareSvrWnd"), [&opened](sharing::FMShareController& c, const QVariantMap&) {
        ++opened;
        // The handler writes into the controller's own record, which is where the share request
        // takes its values from.
        vlmtest::SharingAppTest::toBob(*c.shareDetailsInfo());
        // True at the first opening and false at the second, so that the mail count shows which of
        // the two choices was followed.
        c.setSendEmail(opened == 1);
        c.setFinishSetting(true);
        return sharing::WindowAnswer();
    });
    m_emu.forceStatus(QLatin1String(kEditPage), 6);  // unknown recipients
    m_presenter.answer(0);
    sharing::FMShareController controller;
    controller.startShareSvr(QStringLiteral("/Shared"), false, true);
    // The first request meets the forced status, which is then used up, so the request after the
    // second opening goes through.
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(boxes().first(),
              text("stringShareFailed") + QStringLiteral("Some recipients are not known to the service: bob"));
    EXPECT_EQ(count(kEditPage), 2);
    EXPECT_TRUE(listed(QStringLiteral("Shared")));
    // The mail choice of the first confirmation holds for the retry.
    EXPECT_EQ(count(kMailPage), 1);

    // Cancelled: nothing more.
    m_emu.clearRequests();
    // Replaces the handler above, so opened no longer counts.
    m_windows->closeWithoutChoice(QStringLiteral("ShareSvrWnd"));
    m_emu.forceStatus(QLatin1String(kEditPage), 6);
    m_presenter.answer(0);
    // This entry sends the request before any share window opens. The one request counted below is
    // therefore the refused one, and closing the reopened window ends the attempt.
    controller.shareServerFolder(QStringLiteral("/Public"), false, true);
    EXPECT_EQ(count(kEditPage), 1);
    EXPECT_EQ(m_windows->names().last(), QStringLiteral("ShareSvrWnd"));
}

// Cancels the same share at two moments, before and after the service has accepted it, using the
// real wait dialog and its button.
TEST_F(ShareActionsTest, CancelBeforeTheRequestMakesNothingAndAfterItKeepsTheShare) {
    // Puts the real wait dialog in place, since the test has to find its cancel button. It is
    // taken out again at the end.
    LoopWnd::install();
    logOnAs(QStringLiteral("normal"));
    // A folder already in the tree would need no listing, and there would be no delayed lookup to
    // cancel.
    tree().ClearSvrPathTree();
    // Cancelled while the folder is looked up: no share request.
    m_emu.setDelay(QStringLiteral("/api/file/GetFolderFileList.aspx"), 400, 1);
    // Set up before the share starts, because shareToBob does not return until the share has
    // ended.
    when([] { return waitDialog() != nullptr; },
         [] { waitDialog()->findChild<QPushButton*>(QStringLiteral("cancelBtn"))->click(); });
    shareToBob(QStringLiteral("/Shared"), false);
    EXPECT_EQ(count(kEditPage), 0);
    EXPECT_FALSE(listed(QStringLiteral("Shared")));
    // A cancel ends the run quietly, with neither a success window nor a box.
    EXPECT_EQ(m_windows->names(), QStringList({"ShareSvrWnd"}));
    EXPECT_TRUE(boxes().isEmpty());

    // Cancelled while the mail is sent: the share stands and is shown.
    m_emu.setDelay(QLatin1String(kMailPage), 3000, 1);
    // The dialog alone is not enough here: it is also up during the steps before the mail, and a
    // click then would cancel the share itself. A counted mail request shows that the share
    // request is over.
    when([this] { return waitDialog() != nullptr && count(kMailPage) > 0; },
         [] { waitDialog()->findChild<QPushButton*>(QStringLiteral("cancelBtn"))->click(); });
    shareToBob(QStringLiteral("/Shared"), false);
    EXPECT_TRUE(listed(QStringLiteral("Shared")));
    EXPECT_EQ(m_windows->names().last(), QStringLiteral("ShareSuccess"));
    // The factory outlasts the test. The checks above are EXPECTs, which carry on after a failure,
    // so this line is still reached; an ASSERT among them could skip it.
    FMLoopController::setWindowFactory({});
}

TEST_F(ShareActionsTest, WorkerEndsCancelledWhileTheLogonStatusForcesALogOff) {
    logOnAs(QStringLiteral("normal"));
    // The status belongs to an object shared by the whole process, so it is set just around the
    // run and put back before the checks.
    ManageLogonStatus::shareManageLogonStatus().setLogonStatus(1);
    shareToBob(QStringLiteral("/Shared"), false);
    ManageLogonStatus::shareManageLogonStatus().setLogonStatus(0);
    // The share window was confirmed, yet the worker stops before the share request and reports
    // nothing.
    EXPECT_EQ(count(kEditPage), 0);
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_EQ(m_windows->names(), QStringList({"ShareSvrWnd"}));
}

// Publishes two folders, one with a plain name and one whose name must be encoded, and checks the
// addresses shown.
TEST_F(ShareActionsTest, PublishOfAFolderShowsItsAddresses) {
    logOnAs(QStringLiteral("normal"));
    m_windows->confirm(
        QStringLiteral("PublishSvrWnd"), [](ShareDetailInfo& info) { info.setPermission(2.0f); }, false);
    sharing::FMShareController controller;
    // The last argument chooses between sharing and publishing. False opens the publish windows,
    // and the result is found among the published folders.
    controller.startShareSvr(QStringLiteral("/Public"), false, false);
    ASSERT_TRUE(listed(QStringLiteral("Public"), false));
    EXPECT_EQ(count(kMailPage), 0);
    const QVariantMap result = m_windows->last(QStringLiteral("PublishSuccess"));
    const QString folder = m_emu.baseUrl() + QStringLiteral("/pub/ann/Public");
    EXPECT_EQ(result.value("FolderPublishURL").toString(), folder);
    // The capitals are literal text shown to the user as a pattern for items below the folder, not
    // a value to be filled in.
    EXPECT_EQ(result.value("SubFolderPublishURL").toString(), folder + QStringLiteral("/FOLDERNAME[/FILENAME]"));
    EXPECT_EQ(result.value("PublishSuccessMsg").toString(),
              QStringLiteral("Public has been %1.").arg(text("stringPublished")));
    // No warning for a paid account.
    EXPECT_TRUE(boxes().isEmpty());

    // A name with a blank and letters beyond ASCII: the address is
    // percent-encoded, and the service's page answers it.
    const QString name = QStringLiteral("Team Plans été");
    ASSERT_EQ(TransferApiUtil::AddFolder(QLatin1Char('/') + name, QString(""), QString(""), false), KespNoError);
    m_windows->confirm(
        QStringLiteral("PublishSvrWnd"), [](ShareDetailInfo& info) { info.setPermission(2.0f); }, false);
    sharing::FMShareController second;
    second.startShareSvr(QLatin1Char('/') + name, false, false);
    ASSERT_TRUE(listed(name, false));
    const QString address = m_windows->last(QStringLiteral("PublishSuccess")).value("FolderPublishURL").toString();
    // The blank becomes %20 and é its two UTF-8 bytes, %C3%A9, so "été" turns into %C3%A9t%C3%A9.
    EXPECT_EQ(address, m_emu.baseUrl() + QStringLiteral("/pub/ann/Team%20Plans%20%C3%A9t%C3%A9"));
    QByteArray page;
    // curl exits with 0 for an error page too, so its exit code only shows that a reply came. The
    // -w option adds the HTTP status on a line after the body, and the check below reads it there.
    EXPECT_EQ(
        vlmtest::runCommand(QStringLiteral("curl -s -g -w '\\n%{http_code}' ") + vlmtest::shellQuoted(address), &page),
        0);
    EXPECT_TRUE(page.endsWith("\n200")) << page.constData();
}

// Publishes from a free account made for this test, taking the upgrade: the warning, the
// subscription page, Retry, a new logon and then the publish itself.
TEST_F(ShareActionsTest, FreeAccountHearsItsPublishExpiresUpgradesLogsOnAgainAndPublishes) {
    CustomerInfo info;
    info.setEmail(QStringLiteral("free.sharer@example.test"));
    ASSERT_EQ(TransferApiUtil::CreateFreeTryUserWithEmail(&info), KespNoError);
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    m_sessions << api.passWord();
    // Creating the account leaves its name and password in the shared api object, and the logon
    // takes them from there.
    ASSERT_EQ(TransferApiUtil::Logon(api.userName(), api.passWord()), KespNoError);
    session();
    ASSERT_TRUE(TransferApiUtil::IsFreeUser(QString()));
    ASSERT_EQ(tree().InitSvrPathTree(), KespNoError);
    ASSERT_EQ(TransferApiUtil::AddFolder(QStringLiteral("/Flyers"), QString(""), QString(""), false), KespNoError);
    // Drops the logon made above, so that the count further down sees just the one that follows
    // Retry.
    m_emu.clearRequests();

    m_presenter.answer(0);  // the warning: OK
    m_presenter.answer(0);  // after the subscription page: Retry
    m_windows->confirm(QStringLiteral("PublishSvrWnd"), nullptr, false);
    sharing::FMShareController controller;
    controller.startShareSvr(QStringLiteral("/Flyers"), false, false);

    const auto shown = m_presenter.shown();
    // Both entries are indexed below, so a missing box must end the test here.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].informative,
              QStringLiteral("On the free plan a published address stays open for 20 days. Upgrade to a paid plan to "
                             "keep it open, or click Cancel to publish anyway."));
    EXPECT_EQ(shown[1].informative, text("RetryTextUpgrage"));
    ASSERT_EQ(m_presenter.openedAddresses().size(), 1);
    EXPECT_TRUE(m_presenter.openedAddresses().first().contains(QStringLiteral("Subscribe.aspx"), Qt::CaseInsensitive))
        << m_presenter.openedAddresses().first().toStdString();
    // The new logon may be a full one or a renewal; the sum accepts either, but not both.
    EXPECT_EQ(fullLogons() + renewals(), 1);  // the logon again after Retry
    EXPECT_TRUE(listed(QStringLiteral("Flyers"), false));
    // The publish window opens once. After the upgrade the publish goes on with the settings
    // already confirmed.
    EXPECT_EQ(m_windows->names(), QStringList({"PublishSvrWnd", "PublishSuccess"}));
}

// Checks the return code, the box and the list after an edit, a delete and a refresh, first when
// all goes well and then with forced statuses.
TEST_F(ShareActionsTest, EditDeleteAndRefreshReportTheirResults) {
    logOnAs(QStringLiteral("normal"));
    shareToBob(QStringLiteral("/Shared"), false);
    const std::shared_ptr<ShareDetailInfo> made = listed(QStringLiteral("Shared"));
    ASSERT_TRUE(made);
    m_windows->clear();

    // The list's record has no password: the share's own is read and kept.
    ASSERT_EQ(shares().RefreshShareTasks(true), KespNoError);
    sharing::FMShareController edit;
    // The controller gets its record from the list as just read back, and the password is then
    // blanked so that the edit has to find it elsewhere.
    edit.setShareDetailsInfo(*listed(QStringLiteral("Shared")));
    edit.shareDetailsInfo()->setPassword(QStringLiteral(""));
    m_emu.clearRequests();
    EXPECT_EQ(edit.editShare(), KespNoError);
    // An empty password must not reach the service, where it would take the place of the share's
    // own.
    EXPECT_EQ(m_emu.requests(QLatin1String(kEditPage)).last().param(QStringLiteral("sharepassword")),
              QStringLiteral("pw4bob"));
    EXPECT_EQ(m_windows->last(QStringLiteral("ShareSuccess")).value("ShareSuccessMsg").toString(),
              text("msgSaveShareSuccess"));

    // The service's status of the edit and of the delete, the codes they
    // answer and their boxes ("" none; "code": the text of the code).
    const struct {
        // Edit and delete have separate columns because one cause can end differently: a missing
        // item makes the edit fail with KespFileError and a box, while the delete counts as done,
        // with KespNoError and none.
        int editStatus;
        quint64 editCode;
        const char* editBox;
        int deleteStatus;
        quint64 deleteCode;
        const char* deleteBox;
    } cases[] = {
        {5, KespFileError, "Shared no longer exists on the server.", 2, KespNoError, ""},
        {13, KespNetError, "msgSaveShareFailed", 13, KespUnexpectedReply, "code"},
        {18, KespNegativeCash, "msgSaveShareFailed", 18, KespNegativeCash, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.editStatus);
        for (const bool deleting : {false, true}) {
            SCOPED_TRACE(deleting ? "delete" : "edit");
            // A share dropped from the list (4) is still the service's: read back.
            if (!listed(QStringLiteral("Shared"))) {
                // Needed after the first row, where the edit with 5 and the delete with 2 each
                // take the share off the local list while the emulator still has it.
                ASSERT_EQ(shares().RefreshShareTasks(true), KespNoError);
            }
            // The record is dereferenced just below, so a missing share has to stop the test
            // first.
            ASSERT_TRUE(listed(QStringLiteral("Shared")));
            sharing::FMShareController controller;
            controller.setShareDetailsInfo(*listed(QStringLiteral("Shared")));
            const QString box = QString::fromLatin1(deleting ? c.deleteBox : c.editBox);
            // Only a delete column uses "code", so the text is looked up by deleteCode. In the row
            // with 13 that is the text of KespUnexpectedReply.
            const QString expected = box == QLatin1String("code") ? TransferApiUtil::stringWithReturnCode(c.deleteCode)
                                     : box == QLatin1String("msgSaveShareFailed") ? text("msgSaveShareFailed")
                                                                                  : box;
            const size_t before = m_presenter.shown().size();
            if (!expected.isEmpty()) m_presenter.answer(0);
            m_emu.forceStatus(QLatin1String(deleting ? kDeletePage : kEditPage),
                              deleting ? c.deleteStatus : c.editStatus);
            EXPECT_EQ(deleting ? controller.deleteShare() : controller.editShare(),
                      deleting ? c.deleteCode : c.editCode);
            ASSERT_EQ(m_presenter.shown().size(), before + (expected.isEmpty() ? 0 : 1));
            if (!expected.isEmpty()) {
                EXPECT_EQ(boxes().last(), expected);
            }
            // The shared item gone (4): the share leaves the list.
            if ((deleting ? c.deleteStatus : c.editStatus) == (deleting ? 2 : 5)) {
                EXPECT_FALSE(listed(QStringLiteral("Shared")));
            }
        }
    }

    // Refresh: silent on 0 and 105, else the failure in words.
    sharing::FMShareController refresh;
    EXPECT_EQ(refresh.refreshShare(false), KespNoError);
    m_emu.forceStatus(QLatin1String(kListPage), KespNetError);
    m_presenter.answer(0);
    EXPECT_EQ(refresh.refreshShare(true), KespNetError);
    // True refreshes the published list, so the sentence takes the word for publishing in lower
    // case, with the "s" coming from the sentence itself.
    EXPECT_EQ(boxes().last(),
              QStringLiteral("The list of your %1s could not be refreshed.").arg(text("stringPublish").toLower()));
}

// Goes through manageShare with none, two and one share on a folder. The number decides whether
// the chooser opens before the editor.
TEST_F(ShareActionsTest, ManageShareEditsTheOneShareOrTheChosenOne) {
    logOnAs(QStringLiteral("normal"));
    sharing::FMShareController none;
    // An empty path counts as no share rather than matching everything.
    EXPECT_EQ(none.getShareCount(QStringLiteral(""), false), 0u);
    EXPECT_EQ(none.getShareCount(QStringLiteral("/Shared"), false), 0u);
    // No share: the editor on the current record, nothing named.
    EXPECT_EQ(none.manageShare(QStringLiteral("/Shared"), false), QStringLiteral(""));
    EXPECT_EQ(m_windows->names(), QStringList({"EditShareWnd"}));

    shareToBob(QStringLiteral("/Shared"), false);
    // A second share of the same folder under another name gives the chooser two to pick from.
    // This handler takes the place of the one set by shareToBob.
    m_windows->confirm(QStringLiteral("ShareSvrWnd"), [](ShareDetailInfo& info) {
        vlmtest::SharingAppTest::toBob(info);
        info.setName(QStringLiteral("Shared again"));
    });
    {
        sharing::FMShareController second;
        second.startShareSvr(QStringLiteral("/Shared"), false, true);
    }
    sharing::FMShareController manage;
    // The path is matched without regard to case: "/shared" finds both shares of "/Shared".
    EXPECT_EQ(manage.getShareCount(QStringLiteral("/shared"), false), 2u);
    EXPECT_EQ(manage.getShareCount(QStringLiteral("/Shared"), true), 0u);
    m_windows->clear();

    // Two: the chooser names one, whose editor opens (and saves).
    m_windows->on(QStringLiteral("SelectShareWnd"), [](sharing::FMShareController&, const QVariantMap&) {
        sharing::WindowAnswer answer;
        // Spelled in another case than the share's name, to show that the lookup ignores case.
        answer.name = QStringLiteral("shared AGAIN");
        return answer;
    });
    QString editedName;
    m_windows->on(QStringLiteral("EditShareWnd"), [&editedName](sharing::FMShareController& c, const QVariantMap&) {
        editedName = c.shareDetailsInfo()->name();
        sharing::WindowAnswer answer;
        // With 0 the editor's answer saves the share, which leads to the success window; the later
        // handler answers 1, which deletes it.
        answer.settingType = 0;
        return answer;
    });
    // The name comes back as the chooser spelled it, while the editor was given the record with
    // the share's own spelling.
    EXPECT_EQ(manage.manageShare(QStringLiteral("/Shared"), false), QStringLiteral("shared AGAIN"));
    EXPECT_EQ(editedName, QStringLiteral("Shared again"));
    EXPECT_EQ(m_windows->last(QStringLiteral("SelectShareWnd")).value("FolderPath").toString(),
              QStringLiteral("/Shared"));
    EXPECT_EQ(m_windows->names(), QStringList({"SelectShareWnd", "EditShareWnd", "ShareSuccess"}));

    // The chooser cancelled: nothing opens.
    m_windows->clear();
    m_windows->closeWithoutChoice(QStringLiteral("SelectShareWnd"));
    EXPECT_EQ(manage.manageShare(QStringLiteral("/Shared"), false), QStringLiteral(""));
    EXPECT_EQ(m_windows->names(), QStringList({"SelectShareWnd"}));

    // One (after a delete from the editor): that one, no chooser.
    m_windows->clear();
    m_windows->on(QStringLiteral("EditShareWnd"), [](sharing::FMShareController&, const QVariantMap&) {
        sharing::WindowAnswer answer;
        answer.settingType = 1;
        return answer;
    });
    m_windows->on(QStringLiteral("SelectShareWnd"), [](sharing::FMShareController&, const QVariantMap&) {
        sharing::WindowAnswer answer;
        answer.name = QStringLiteral("Shared");
        return answer;
    });
    // The chosen name is returned even though the editor's answer has just deleted that share.
    EXPECT_EQ(manage.manageShare(QStringLiteral("/Shared"), false), QStringLiteral("Shared"));
    EXPECT_FALSE(listed(QStringLiteral("Shared")));
    EXPECT_EQ(manage.getShareCount(QStringLiteral("/Shared"), false), 1u);
    m_windows->clear();
    // With one share left the chooser is passed over, although its script still names "Shared".
    // The editor's script still answers 1, so this share is deleted too and the count falls to 0.
    EXPECT_EQ(manage.manageShare(QStringLiteral("/Shared"), false), QStringLiteral("Shared again"));
    EXPECT_EQ(m_windows->names(), QStringList({"EditShareWnd"}));
    EXPECT_EQ(manage.getShareCount(QStringLiteral("/Shared"), false), 0u);
}

TEST_F(ShareActionsTest, PickersAnswerTheChosenAddressesEachEndedBySemicolon) {
    sharing::FMShareController controller;
    // Neither of the two types, so the checks cannot pass unless the window was really opened.
    int asked = -1;
    m_windows->on(QStringLiteral("ContactWnd"), [&asked](sharing::FMShareController&, const QVariantMap& p) {
        asked = p.value("Type").toInt();
        sharing::WindowAnswer answer;
        answer.addresses = QStringList({"bob@example.test", "carl@example.test"});
        return answer;
    });
    // Both pickers use the same window and differ in the Type they pass, 0 here and 1 for
    // contacts. The last address is ended by a semicolon as well, while a cancelled window gives
    // an empty text and no lone semicolon.
    EXPECT_EQ(controller.selectGroupMemeber(), QStringLiteral("bob@example.test;carl@example.test;"));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(controller.selectContacts(), QStringLiteral("bob@example.test;carl@example.test;"));
    EXPECT_EQ(asked, 1);
    m_windows->closeWithoutChoice(QStringLiteral("ContactWnd"));
    EXPECT_EQ(controller.selectContacts(), QStringLiteral(""));
}

TEST_F(ShareActionsTest, DebugLogKeepsNoSharePasswordAndNoRecipient) {
    logOnAs(QStringLiteral("normal"));
    // The first share fails and the second succeeds, so the log is checked after both the error
    // path and the full run.
    m_emu.forceStatus(QLatin1String(kEditPage), KespNetError);
    m_presenter.answer(0);
    shareToBob(QStringLiteral("/Shared"), false);
    shareToBob(QStringLiteral("/Shared"), false);
    ASSERT_TRUE(listed(QStringLiteral("Shared")));
    vlmtest::expectNoSecretsInDebugLog({QStringLiteral("pw4bob")});
    ManageDebugLog& log = ManageDebugLog::shareManageDebugLog();
    // The log may still have lines to write, and reading the file before they are in could miss
    // the very text looked for.
    ASSERT_TRUE(log.waitUntilWritten(5000));
    QFile file(log.getDebugFilePath());
    if (file.open(QIODevice::ReadOnly)) {
        const QString written = QString::fromUtf8(file.readAll());
        EXPECT_FALSE(written.contains(QStringLiteral("users=bob"), Qt::CaseInsensitive));
    }
}

}  // namespace
