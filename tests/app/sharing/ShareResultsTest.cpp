// The result windows and the contact picker with scripted views, against the
// emulator: share addresses with and without a password or base, the
// recipients of the mail, the mailto address as python3 reads it, Copy and
// its message, the notification page, and the picker's lists, checks and
// answers.
#include "../shell/ScriptedForms.h"
#include "SharingAppFixture.h"
#include "sharing/FMContactWndController.h"
#include "sharing/FMShareSuccessWndCtrl.h"
#include "sharing/SharingForms.h"
#include "shell/FMGlobalFunction.h"
#include "shell/widgets/LoopWnd.h"

#include <ChildProcess.h>
#include <ContactInfo.h>
#include <GuiSteps.h>
#include <PathInfo.h>
#include <ProgressCallback.h>
#include <StringFormat.h>
#include <TestHome.h>
#include <TransferInfo.h>
#include <UploadFileInfo.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

namespace {

using vlmtest::ScriptedFormView;
using vlmtest::when;

// Null when no modal window is active or when the active one is not a LoopWnd, so a caller can
// poll it until the wait dialog is really on top and must check it before use.
LoopWnd* waitDialog() { return dynamic_cast<LoopWnd*>(QApplication::activeModalWidget()); }

// curl's answer to an address: its status and body.
std::pair<int, QString> fetched(const QString& address) {
    // The -w format makes curl write a line break and the status after the body, so one output
    // stream carries both. A curl that does not start, or does not end within 20 seconds, gives
    // status 0, which no test expects, so it fails the caller's check.
    vlmtest::ChildProcess curl;
    if (!curl.start(QStandardPaths::findExecutable(QStringLiteral("curl")),
                    {QStringLiteral("-s"), QStringLiteral("-w"), QStringLiteral("\n%{http_code}"), address}) ||
        !curl.waitForFinished(20000))
        return {0, QString()};
    // The status follows the last line break, whatever breaks the body has itself: "a\nb\n200" has
    // its last break at index 3, which gives 200 and the body "a\nb".
    const QString out = QString::fromUtf8(curl.output());
    const qsizetype end = out.lastIndexOf(QLatin1Char('\n'));
    return {out.mid(end + 1).toInt(), out.left(end)};
}

// Runs the real controllers against the emulator while scripts stand in for the user. A test logs
// on, registers a script under a form's name, runs the window and then checks three places: what
// the presenter showed or opened, what the queue traced, and what the emulator received.
class ShareResultsTest : public vlmtest::SharingAppTest {
protected:
    // The base set-up comes first because the neighbours installed here are built from its
    // m_queue.
    void SetUp() override {
        SharingAppTest::SetUp();
        sharing::SharingWindows::install(std::make_shared<sharing::FormSharingWindows>());
        // The notification text is copied from the source tree into the test bundle, so the mail
        // body is built from the same text the program ships with. A change to that text can
        // therefore break the body checks of the mail test.
        m_bundle.writeFile(QStringLiteral("shareNotify.txt"),
                           vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/shareNotify.txt")));
        Neighbours n;
        // Transfer and pasteboard come from the recording queue, which is how a Copy shows up as a
        // line in m_queue.trace instead of only touching the desktop's clipboard.
        n.transferController = m_queue.transfer;
        n.pasteboardController = m_queue.pasteboard;
        // The share task controller is reached by reference and not owned here, so the shared
        // pointer gets a deleter that does nothing. With the default one, the object would be
        // deleted when the last copy of the pointer goes.
        n.shareTaskController = std::shared_ptr<FMShareTaskController>(
            &sharing::FMShareTaskController::shareTaskController(), [](FMShareTaskController*) {});
        Neighbours::install(std::move(n));
    }

    // A share of ann's folder to the users, made through the share dialog;
    // the result window runs the script.
    std::shared_ptr<ShareDetailInfo> shareThroughDialog(const QString& folder, const QString& name,
                                                        const QString& users, vlmtest::FormScript result) {
        // Name and users are captured by value because the script is stored and runs later, inside
        // startShareSvr. Both scripts have to be registered before that call, since the windows
        // open during it.
        m_forms.script(QStringLiteral("ShareSvrWnd"), [name, users](ScriptedFormView& v) {
            v.texts[QStringLiteral("shareName")] = name;
            v.texts[QStringLiteral("userShareTo")] = users;
            v.press(QStringLiteral("OKAction"));
        });
        // A null result means the caller has no interest in the result window, and then no script
        // is registered for it.
        if (result) m_forms.script(QStringLiteral("ShareSuccess"), std::move(result));
        sharing::FMShareController controller;
        // The second argument tells a file from a folder and the third a share from a publish: the
        // publish tests pass false as the third, and the one for a single file passes true as the
        // second.
        controller.startShareSvr(folder, false, true);
        // The share is looked up by its name in the list of shares, not taken from the window. It
        // is null when none was made, so callers assert on it first and print the message boxes
        // shown on the way.
        return shares().FindShareByName(name, true);
    }

    // The mailto address as python3's urllib.parse reads it: "to", and each
    // query field with all its values.
    static QJsonObject parsedByPython(const QString& mailto) {
        // A parser independent of Qt reads the address, so an escaping mistake shared by Qt's
        // writing and reading cannot hide. Blank values are kept, so a field slipped in without a
        // value would still appear among the keys.
        vlmtest::ChildProcess python;
        // The address is passed as an argument of its own, without a shell, so its "&" and "%"
        // arrive unchanged. With "-c", python3 puts it in sys.argv[1].
        const bool started =
            python.start(QStandardPaths::findExecutable(QStringLiteral("python3")),
                         {QStringLiteral("-c"),
                          QStringLiteral("import sys, json, urllib.parse as u\n"
                                         "s = u.urlsplit(sys.argv[1])\n"
                                         "q = u.parse_qs(s.query, keep_blank_values=True)\n"
                                         "print(json.dumps({'scheme': s.scheme, 'to': u.unquote(s.path), "
                                         "'fields': q}))"),
                          mailto});
        // A failed start, a timeout or output that is not JSON all end as an empty object, which
        // the caller must rule out before reading fields.
        if (!started || !python.waitForFinished(20000)) return {};
        return QJsonDocument::fromJson(python.output()).object();
    }

    // Holds the scripts by form name. A script has to be in place before its window runs, because
    // the run does not return to the test until the window has ended.
    vlmtest::ScriptedForms m_forms;
};

TEST_F(ShareResultsTest, ShareAddressesWithAndWithoutPasswordOrBase) {
    logOnAs(QStringLiteral("normal"));
    // No window is run here: GetShareURL needs just the share's ID from the details and the
    // settings last read from the service.
    sharing::FMShareSuccessWndCtrl window;
    ShareDetailInfo info;
    info.setShareID(4711);
    window.setShareDetailInfo(info);
    const QString base = m_emu.baseUrl();

    // With a password: the shown and the mailed address agree, and the key
    // is "<id>/<password>".
    const QString withPassword = window.GetShareURL(QStringLiteral("k3y9"));
    EXPECT_EQ(withPassword, base + QStringLiteral("/sharing/ShareLogon.aspx?key=4711/k3y9"));
    EXPECT_EQ(withPassword, FMGlobalFunction::getShareURL(4711, QStringLiteral("k3y9")));
    EXPECT_EQ(sharing::FMShareSuccessWndCtrl::keyOfAddress(withPassword), QStringLiteral("4711/k3y9"));
    // The parameter name is matched without regard to case, and the text before the "?" need not
    // be a full address.
    EXPECT_EQ(sharing::FMShareSuccessWndCtrl::keyOfAddress(QStringLiteral("x?KEY=a/b")), QStringLiteral("a/b"));
    // A password that needs escaping is escaped as the shown address has it.
    EXPECT_EQ(window.GetShareURL(QStringLiteral("a&b/c")),
              FMGlobalFunction::getShareURL(4711, QStringLiteral("a&b/c")));

    // Without one: the service's folder template, the key empty.
    const QString withoutPassword = window.GetShareURL(QStringLiteral(""));
    EXPECT_EQ(withoutPassword, base + QStringLiteral("/folder/p4711"));
    EXPECT_EQ(sharing::FMShareSuccessWndCtrl::keyOfAddress(withoutPassword), QStringLiteral(""));
    // In the template, "%s" takes the base and "%I64d" the share ID, so "%s/f/x%I64d" with 4711
    // gives the base followed by "/f/x4711".
    m_emu.overrideSetting(QStringLiteral("RETURN_FOLDERPUBURL"), QStringLiteral("%s/f/x%I64d"));
    // The override changes what the service answers, not what the client already holds. The
    // settings must be reset and read again, or the next address would still use the old template.
    APISettings::shareSettings().reset();
    ASSERT_EQ(APISettings::shareSettings().GetSettingInfo(), KespNoError);
    EXPECT_EQ(window.GetShareURL(QStringLiteral("")), base + QStringLiteral("/f/x4711"));
    // An empty template is none.
    m_emu.overrideSetting(QStringLiteral("RETURN_FOLDERPUBURL"), QStringLiteral(""));
    APISettings::shareSettings().reset();
    ASSERT_EQ(APISettings::shareSettings().GetSettingInfo(), KespNoError);
    EXPECT_EQ(window.GetShareURL(QStringLiteral("")), base + QStringLiteral("/folder/p4711"));
    // Falling back to the built-in folder template is silent. This check stands before the base is
    // emptied, because that case does show a message.
    EXPECT_TRUE(boxes().isEmpty());

    // An empty base is none: the network-error text and no address.
    m_emu.overrideSetting(QStringLiteral("RETURN_PUBLISHURL"), QStringLiteral(""));
    APISettings::shareSettings().reset();
    ASSERT_EQ(APISettings::shareSettings().GetSettingInfo(), KespNoError);
    // The answer is queued before the call, since GetShareURL shows its message box while it runs.
    m_presenter.answer(0);
    const QString none = window.GetShareURL(QStringLiteral("k3y9"));
    // QString's comparison treats null and empty as equal, so the two are tested apart: the result
    // has to be an empty string that is not null.
    EXPECT_TRUE(none.isEmpty() && !none.isNull());
    EXPECT_EQ(boxes(), QStringList({text("KespNetError")}));
    // The service's own settings again for the tests after this one.
    m_emu.overrideSetting(QStringLiteral("RETURN_PUBLISHURL"), base);
    m_emu.overrideSetting(QStringLiteral("RETURN_FOLDERPUBURL"), QStringLiteral("%s/folder/p%I64d"));
    APISettings::shareSettings().reset();
    ASSERT_EQ(APISettings::shareSettings().GetSettingInfo(), KespNoError);
}

TEST_F(ShareResultsTest, FormatUsersExpandsNamesContactGroupsAndTheGroup) {
    logOnAs(QStringLiteral("normal"));
    sharing::FMShareSuccessWndCtrl window;
    const QString server = text("emailServer");
    struct Row {
        QString users, formatted;
    };
    // Pieces are split at "," and ";", empty ones are dropped and each result ends with ";". A
    // name without "@" gets the mail server added, and the blank before "carl" stays, giving ";
    // carl". A contact group is replaced by its contacts' addresses, with prefix and name matched
    // in any case. A group that is unknown or has no contacts adds nothing, so "Group:\Nobody;z@q"
    // leaves "z@q;".
    const QList<Row> rows = {
        {QStringLiteral("bob, carl"), QStringLiteral("bob") + server + QStringLiteral("; carl") + server + ';'},
        {QStringLiteral("a@x;;b@y,"), QStringLiteral("a@x;b@y;")},
        {QStringLiteral(" Group:\\Friends"), QStringLiteral("bob@example.test;carl@example.test;")},
        {QStringLiteral("group:\\WORK;z@q"), QStringLiteral("grace@example.test;z@q;")},
        {QStringLiteral("Group:\\Nobody;z@q"), QStringLiteral("z@q;")},
        {QStringLiteral("Group:\\Sales"), QStringLiteral("")},
        {QStringLiteral(""), QStringLiteral("")},
    };
    // This comparison cannot tell a null result from an empty one, so the null answer to a null
    // input has a check of its own below.
    for (const Row& r : rows) EXPECT_EQ(window.FormatUsers(r.users), r.formatted) << r.users.toStdString();
    EXPECT_TRUE(window.FormatUsers(QString()).isNull());

    // The group text: the group's members joined by ";".
    logOnAs(QStringLiteral("subuser"));
    // The same window object is used after another user logs on, so the members have to be read
    // for the current session and not kept from the first. Unlike expanded contacts, the joined
    // members have no ";" at the end.
    EXPECT_EQ(window.FormatUsers(text("ShareGroupUser")), QStringLiteral("grace@example.test"));
    EXPECT_EQ(window.FormatUsers(text("ShareGroupUser").toUpper()), QStringLiteral("grace@example.test"));
    // The members cannot be read: none (the mail then ends silently).
    m_emu.failWithHttp500(QStringLiteral("/api/group/GroupMemberList.aspx"));
    // A null result marks the failed read and differs from the empty string that a group without
    // contacts gives.
    EXPECT_TRUE(window.FormatUsers(text("ShareGroupUser")).isNull());
}

TEST_F(ShareResultsTest, MailCarriesAddressKeyAndSubjectAndNoInjectedField) {
    logOnAs(QStringLiteral("normal"));
    // The name carries characters that have a meaning in an address. Put into the subject
    // unescaped, "A&bcc=x@y?z=é" would end the subject after "A" and start a bcc field with the
    // value "x@y?z=é".
    const QString name = QStringLiteral("A&bcc=x@y?z=\u00e9");
    const std::shared_ptr<ShareDetailInfo> share =
        shareThroughDialog(QStringLiteral("/Docs"), name, QStringLiteral("bob@example.test"), [](ScriptedFormView& v) {
            v.press(QStringLiteral("openDfaultMailAction"));
            v.press(QStringLiteral("cancleAction"));
        });
    ASSERT_TRUE(share) << boxes().join('|').toStdString();
    ASSERT_EQ(m_presenter.openedMailAddresses().size(), 1);
    const QString mailto = m_presenter.openedMailAddresses().first();
    // In an escaped name the "=" is written as "%3D", so the plain text "bcc=" can appear only if
    // the name broke out of its field. The parsed keys below check the same thing from the
    // reader's side.
    EXPECT_FALSE(mailto.contains(QStringLiteral("bcc=")));
    const QJsonObject mail = parsedByPython(mailto);
    ASSERT_FALSE(mail.isEmpty()) << mailto.toStdString();
    EXPECT_EQ(mail.value("scheme").toString(), QStringLiteral("mailto"));
    EXPECT_EQ(mail.value("to").toString(), QStringLiteral("bob@example.test"));
    const QJsonObject fields = mail.value("fields").toObject();
    // QJsonObject keeps its keys sorted, so the list is alphabetical whatever the order in the
    // address. The exact comparison also fails for any additional field.
    EXPECT_EQ(fields.keys(), QStringList({"body", "subject"}));
    const QString user = TransferApiUtil::shareTransferApiUtil().userName();
    // The reader gives a list of values for each field, hence the array and its first entry. The
    // subject must hold the name unchanged, including the "é", after one round of escaping and
    // decoding.
    EXPECT_EQ(fields.value("subject").toArray().first().toString(),
              stringWithFormat(text("IDS_SHAREEMAILTITLE"), {user, name}));
    const QString body = fields.value("body").toArray().first().toString();
    const QString address = FMGlobalFunction::getShareURL(share->shareID(), share->password());
    EXPECT_TRUE(body.contains(address)) << body.toStdString();
    // The key also stands in the body as "<id>/<password>". The ID and password come from the
    // share found in the list, so this ties the mail to the share that was really made.
    EXPECT_TRUE(body.contains(QStringLiteral("%1/%2").arg(share->shareID()).arg(share->password())))
        << body.toStdString();
    EXPECT_TRUE(body.contains(user + QStringLiteral(" has shared")));
    // No placeholder of the template may remain in the text, and the line breaks must still be CR
    // LF after decoding, which is the form a mailto body uses.
    EXPECT_FALSE(body.contains(QStringLiteral("%SHARE")));
    EXPECT_TRUE(body.contains(QStringLiteral("\r\n")));
    // The share's details were fetched again for the mail.
    EXPECT_EQ(count("/api/Share/GetShareMoreInfo.aspx"), 1);
    // The address needs the password in clear, but neither it nor the session ID may reach the
    // debug log.
    vlmtest::expectNoSecretsInDebugLog({share->password(), TransferApiUtil::shareTransferApiUtil().sessionID()});
}

TEST_F(ShareResultsTest, CopyPutsTheAddressOnTheClipboardAndTheTickedBoxStaysAway) {
    logOnAs(QStringLiteral("normal"));
    const QString flag = FMGlobalFunction::getUserGlobalPath() + QStringLiteral("/publish");
    // The "do not show again" choice is kept as a file. One left over from an earlier run would
    // suppress the message this test waits for, so it is removed here and again at the end for
    // later tests.
    QFile::remove(flag);
    sharing::FMPublishSuccessWndCtrl publish;
    publish.setFolderPublishURL(QStringLiteral("https://pub.example/pub/ann/Docs"));
    m_presenter.answer(0, true);  // OK with "do not show again" ticked
    m_forms.script(QStringLiteral("PublishSuccess"), [](ScriptedFormView& v) {
        EXPECT_EQ(v.texts.value(QStringLiteral("hintLable2")), QStringLiteral("https://pub.example/pub/ann/Docs"));
        // Copy is pressed twice in one window. The first press shows the message and ticks its
        // box, the second must copy again without a message, which gives two pasteboard calls but
        // one message.
        v.press(QStringLiteral("copyURLAction"));
        v.press(QStringLiteral("copyURLAction"));
    });
    publish.runModal();
    EXPECT_EQ(m_queue.trace.calls(), QStringList({"pasteboard.addStringToPastBoard:https://pub.example/pub/ann/Docs",
                                                  "pasteboard.addStringToPastBoard:https://pub.example/pub/ann/Docs"}));
    ASSERT_EQ(m_presenter.shown().size(), 1u);
    // The message is shared between kinds of address: its "%@" is filled with the text for the
    // address that was copied, here the publish one.
    EXPECT_EQ(m_presenter.shown()[0].informative,
              text("copySuccess").replace(QStringLiteral("%@"), text("publishURL")));
    EXPECT_EQ(m_presenter.shown()[0].checkTitle, text("stringNotShow"));
    EXPECT_TRUE(QFile::exists(flag));

    // Another window, another day: still no message.
    sharing::FMShareSuccessWndCtrl share;
    share.setShareURL(QStringLiteral("https://s.example/x"));
    m_forms.script(QStringLiteral("ShareSuccess"), [](ScriptedFormView& v) {
        EXPECT_EQ(v.texts.value(QStringLiteral("shareURLLable")), QStringLiteral("https://s.example/x"));
        v.press(QStringLiteral("copyURLAction"));
    });
    share.runModal();
    // The count is still 1 from the publish window, so the share window obeys the same flag file
    // although it is another class.
    EXPECT_EQ(m_presenter.shown().size(), 1u);
    EXPECT_EQ(m_queue.trace.calls().last(), QStringLiteral("pasteboard.addStringToPastBoard:https://s.example/x"));
    QFile::remove(flag);
}

TEST_F(ShareResultsTest, NotifyPageOpensThroughTheAutomaticLogonEscapedOnce) {
    logOnAs(QStringLiteral("normal"));
    sharing::FMShareSuccessWndCtrl window;
    ShareDetailInfo info;
    info.setShareID(987654321);
    window.setShareDetailInfo(info);
    m_forms.script(QStringLiteral("ShareSuccess"),
                   [](ScriptedFormView& v) { v.press(QStringLiteral("openWebmailAction")); });
    // runModal returns after the script has run, so the presenter already holds the opened
    // address. The presenter records it and no browser is needed.
    window.runModal();
    ASSERT_EQ(m_presenter.openedAddresses().size(), 1);
    const QUrl opened(m_presenter.openedAddresses().first());
    EXPECT_EQ(opened.path(), QStringLiteral("/secure/autologon.aspx"));
    // The value is decoded exactly once. Had the page address been escaped twice, "%3F" and "%26"
    // would remain in place of "?" and "&", and the comparison with the plain text would fail.
    const QString gotoURL = QUrlQuery(opened).queryItemValue(QStringLiteral("gotoURL"), QUrl::FullyDecoded);
    EXPECT_TRUE(
        gotoURL.startsWith(QStringLiteral("/sharing/ShareNotify.aspx?load=true&isShareNotify=true&password=&"
                                          "shareID=987654321&shareName=&color=default&isNew=false")))
        << gotoURL.toStdString();
    // The emulator's automatic logon leads there, and the page answers.
    const auto [status, body] = fetched(m_presenter.openedAddresses().first());
    // curl is run without following redirects, so a 200 here is the answer of the opened address
    // itself and the body is what shows where it leads.
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(body.contains(QStringLiteral("/sharing/ShareNotify.aspx?"))) << body.toStdString();
    // The target is also fetched directly, which shows that the decoded value is a working path on
    // the web server and not just text in the right form.
    EXPECT_EQ(fetched(m_emu.webBaseUrl() + gotoURL).first, 200);
    vlmtest::expectNoSecretsInDebugLog({TransferApiUtil::shareTransferApiUtil().sessionID()});
}

TEST_F(ShareResultsTest, ShownShareAddressOpensTheShareOnlyWithItsKey) {
    logOnAs(QStringLiteral("normal"));
    QString shown;
    const std::shared_ptr<ShareDetailInfo> share =
        shareThroughDialog(QStringLiteral("/Docs"), QStringLiteral("Docs"), QStringLiteral("bob"),
                           [&shown](ScriptedFormView& v) { shown = v.texts.value(QStringLiteral("shareURLLable")); });
    ASSERT_TRUE(share) << boxes().join('|').toStdString();
    // The dialog script sets no password, so this one was generated. An empty password would lead
    // to the folder address instead, and the key checks below would mean nothing.
    ASSERT_EQ(share->password().size(), 12);
    EXPECT_EQ(shown,
              m_emu.baseUrl() +
                  QStringLiteral("/sharing/ShareLogon.aspx?key=%1/%2").arg(share->shareID()).arg(share->password()));
    const auto [status, body] = fetched(shown);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(body.contains(QStringLiteral("plan.txt")) && body.contains(QStringLiteral("notes.txt")))
        << body.toStdString();
    // Just the last character is changed, and the choice makes sure it differs: a key ending in
    // "a" now ends in "b", one ending in "7" ends in "a". This relies on the key being the end of
    // the address, as checked above.
    QString wrong = shown;
    wrong.back() = wrong.back() == QLatin1Char('a') ? QLatin1Char('b') : QLatin1Char('a');
    EXPECT_EQ(fetched(wrong).first, 403);
    // A share with a password is not open at the folder address.
    EXPECT_EQ(fetched(m_emu.baseUrl() + QStringLiteral("/folder/p%1").arg(share->shareID())).first, 403);
}

TEST_F(ShareResultsTest, PublishedFolderIsListedAtItsAddressUntilDeleted) {
    logOnAs(QStringLiteral("normal"));
    m_forms.script(QStringLiteral("PublishSvrWnd"), [](ScriptedFormView& v) {
        v.checked[QStringLiteral("agreeButton")] = true;
        v.press(QStringLiteral("OkAction"));
    });
    QString folderURL;
    m_forms.script(QStringLiteral("PublishSuccess"),
                   [&folderURL](ScriptedFormView& v) { folderURL = v.texts.value(QStringLiteral("hintLable2")); });
    sharing::FMShareController controller;
    controller.startShareSvr(QStringLiteral("/Docs"), false, false);
    const std::shared_ptr<ShareDetailInfo> publish = shares().FindShareByName(QStringLiteral("Docs"), false);
    ASSERT_TRUE(publish) << boxes().join('|').toStdString();
    // The permission is a float, but 3.0 has an exact binary form, so the plain comparison is
    // reliable.
    EXPECT_EQ(publish->permission(), 3.0f);
    EXPECT_EQ(folderURL, m_emu.baseUrl() + QStringLiteral("/pub/ann/Docs"));
    const auto [status, body] = fetched(folderURL);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(body.contains(QStringLiteral("plan.txt"))) << body.toStdString();
    // The folder address opens a published folder without a key, while the same form of address
    // answers 403 for a share with a password.
    EXPECT_EQ(fetched(m_emu.baseUrl() + QStringLiteral("/folder/p%1").arg(publish->shareID())).first, 200);
    // A name that was not published gives 404, so the 200 above is not just what the server says
    // to every address below the user.
    EXPECT_EQ(fetched(m_emu.baseUrl() + QStringLiteral("/pub/ann/Nothing")).first, 404);

    ASSERT_EQ(TransferApiUtil::DeleteShare(publish->shareID()), KespNoError);
    // The address is kept from before the deletion, so this shows that the deletion takes effect
    // at once for someone who already has the link.
    EXPECT_EQ(fetched(folderURL).first, 404);
}

// A published file's result gives the address of the file itself, and the
// address answers: a page that names the file, until the publish is deleted.
TEST_F(ShareResultsTest, APublishedFileAnswersAtTheAddressItsResultGives) {
    logOnAs(QStringLiteral("normal"));
    m_forms.script(QStringLiteral("PublishSvrWnd"), [](ScriptedFormView& v) {
        v.checked[QStringLiteral("agreeButton")] = true;
        v.press(QStringLiteral("OkAction"));
    });
    QString fileURL;
    // For a file the address is read from "hintLable4", whereas the folder test above finds its
    // address in "hintLable2".
    m_forms.script(QStringLiteral("PublishSuccess"),
                   [&fileURL](ScriptedFormView& v) { fileURL = v.texts.value(QStringLiteral("hintLable4")); });
    sharing::FMShareController controller;
    controller.startShareSvr(QStringLiteral("/Docs/plan.txt"), true, false);
    // A published file is not listed under its bare name: the list has the file name, a blank and
    // the localized publish text, so a lookup of "plan.txt" alone would not match this entry.
    const std::shared_ptr<ShareDetailInfo> publish =
        shares().FindShareByName(QStringLiteral("plan.txt ") + text("stringPublish"), false);
    ASSERT_TRUE(publish) << boxes().join('|').toStdString();
    // Asserted, not just expected, so that curl is never given an empty address when the script
    // found no text.
    ASSERT_TRUE(fileURL.endsWith(QStringLiteral("/plan.txt"))) << fileURL.toStdString();
    const auto [status, body] = fetched(fileURL);
    EXPECT_EQ(status, 200) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("plan.txt"))) << body.toStdString();

    ASSERT_EQ(TransferApiUtil::DeleteShare(publish->shareID()), KespNoError);
    EXPECT_EQ(fetched(fileURL).first, 404);
}

TEST_F(ShareResultsTest, ShareWithAUserAndAContactGroupReachesBothAndTheirMail) {
    logOnAs(QStringLiteral("normal"));
    const std::shared_ptr<ShareDetailInfo> share = shareThroughDialog(
        QStringLiteral("/Shared"), QStringLiteral("Shared"), QStringLiteral("bob; Group:\\Work"), nullptr);
    ASSERT_TRUE(share) << boxes().join('|').toStdString();
    ASSERT_FALSE(m_emu.mails().isEmpty());
    // The last mail is the one the share just made sent. Its recipients show that the group was
    // expanded to addresses before sending.
    const QString outbox = m_emu.mails().last().recipients;
    EXPECT_TRUE(outbox.contains(QStringLiteral("bob@example.test"))) << outbox.toStdString();
    EXPECT_TRUE(outbox.contains(QStringLiteral("grace@example.test"))) << outbox.toStdString();
    // Bob by name, grace as a contact of "Work": both find it under "//ann".
    for (const char* role : {"second", "groupadmin"}) {
        logOnAs(QLatin1String(role));
        // The path tree is shared by the whole process and still holds the previous user's
        // folders. Without clearing it, the lookup could find a path that the new user cannot see.
        tree().ClearSvrPathTree();
        ASSERT_EQ(tree().InitSvrPathTree(), KespNoError);
        std::shared_ptr<PathInfo> found;
        EXPECT_EQ(tree().FindPath(QStringLiteral("//ann/Shared"), found, false), KespNoError) << role;
        // The result code and the node are checked separately, since a lookup can end without an
        // error and still leave the pointer null.
        EXPECT_TRUE(found) << role;
    }
}

// ---- Two clients on the default seed: grace heads a group of sam and sue;
// ann's contact group "Friends" holds bob and tom ----

class GroupShareTest : public ShareResultsTest {
protected:
    // GoogleTest calls this once before the first test of the suite, so both tests work on one
    // emulator. They share different folders under different names and so do not disturb each
    // other.
    static void SetUpTestSuite() { s_emu = new vlmtest::Emulator(); }

    // tom confirms his logon on another device first.
    void logOnAsTom() {
        const vlmtest::EmulatorUser tom = m_emu.twoFactorUser();
        // The first logon is expected to stop with 69 instead of KespNoError. The second factor is
        // then passed for the session this attempt opened, and verifyDeviceID completes the logon.
        // Loading the tree before that would ask the service with an unfinished session.
        ASSERT_EQ(TransferApiUtil::Logon(tom.name, tom.password), 69u);
        m_emu.passTwoFactor(session());
        ASSERT_EQ(TransferApiUtil::verifyDeviceID(), QStringLiteral(""));
        ASSERT_EQ(tree().InitSvrPathTree(), KespNoError);
    }

    // Whether the user now logged on reaches the path (a fresh tree).
    static bool reaches(const QString& path) {
        tree().ClearSvrPathTree();
        // False covers three cases: the tree cannot be loaded, the lookup reports an error, or it
        // finds no node.
        if (tree().InitSvrPathTree() != KespNoError) return false;
        std::shared_ptr<PathInfo> found;
        return tree().FindPath(path, found, false) == KespNoError && found;
    }
};

TEST_F(GroupShareTest, GroupShareReachesEveryMemberWhoReadsButNeitherWritesNorDeletes) {
    logOnAs(QStringLiteral("groupadmin"));
    ASSERT_EQ(TransferApiUtil::AddFolder(QStringLiteral("/Reports"), QStringLiteral(""), QStringLiteral(""), false),
              KespNoError);
    const QString original = m_home.path() + QStringLiteral("/summary.txt");
    ASSERT_TRUE(vlmtest::writeFile(original, QByteArray("the quarter in numbers\n")));
    // The file is put straight into the emulator's store, past the client, with the owner's name
    // and a backslash path. A return of 0 means it was not stored. The client's tree knows nothing
    // of it, which is why it is cleared next.
    ASSERT_NE(m_emu.placeFile(QStringLiteral("grace"), QStringLiteral("\\Reports\\summary.txt"), original,
                              QDateTime::currentDateTimeUtc()),
              0u);
    tree().ClearSvrPathTree();
    // Forgets the requests of the preparation, so the count of edit requests below covers the
    // dialog alone.
    m_emu.clearRequests();

    // The share window: the group option (grace heads a group) at 3.0.
    m_forms.script(QStringLiteral("ShareSvrWnd"), [](ScriptedFormView& v) {
        EXPECT_TRUE(v.isEnabled(QStringLiteral("shareToGroupBtn")));
        // tick changes the box and also runs its action, as a click does. Setting the checked
        // value alone would leave the controller unaware of the choice.
        v.tick(QStringLiteral("shareToGroupBtn"), true, QStringLiteral("shareToGroupAction"));
        // Entry 1 of the permission list stands for 3.0, which the share read back below confirms.
        v.selected[QStringLiteral("permissionCombox")] = 1;
        v.press(QStringLiteral("OKAction"));
    });
    QString shown;
    m_forms.script(QStringLiteral("ShareSuccess"),
                   [&shown](ScriptedFormView& v) { shown = v.texts.value(QStringLiteral("shareURLLable")); });
    {
        sharing::FMShareController controller;
        controller.startShareSvr(QStringLiteral("/Reports"), false, true);
    }
    const std::shared_ptr<ShareDetailInfo> share = shares().FindShareByName(QStringLiteral("Reports"), true);
    ASSERT_TRUE(share) << boxes().join('|').toStdString();
    EXPECT_EQ(share->permission(), 3.0f);
    ASSERT_EQ(count(kEditPage), 1);
    const vlmtest::EmulatorRequest request = m_emu.requests(QLatin1String(kEditPage)).first();
    EXPECT_EQ(request.param(QStringLiteral("shareToGroup")), QStringLiteral("Y"));
    // A generated password has exactly 12 characters, digits or lower-case letters. On a mismatch
    // just its length is printed, so the password does not land in the test output.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-z]{12}$"))
                    .match(request.param(QStringLiteral("sharepassword")))
                    .hasMatch())
        << request.param(QStringLiteral("sharepassword")).size();

    // The shown address opens the share with its key only.
    EXPECT_EQ(shown,
              m_emu.baseUrl() +
                  QStringLiteral("/sharing/ShareLogon.aspx?key=%1/%2").arg(share->shareID()).arg(share->password()));
    const auto [status, body] = fetched(shown);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(body.contains(QStringLiteral("summary.txt"))) << body.toStdString();
    QString wrong = shown;
    wrong.back() = wrong.back() == QLatin1Char('a') ? QLatin1Char('b') : QLatin1Char('a');
    EXPECT_EQ(fetched(wrong).first, 403);

    // The mail goes to both members, not to the administrator.
    ASSERT_FALSE(m_emu.mails().isEmpty());
    const QString outbox = m_emu.mails().last().recipients;
    for (const char* member : {"sam@example.test", "sue@example.test"})
        EXPECT_TRUE(outbox.contains(QLatin1String(member))) << member << " in " << outbox.toStdString();
    EXPECT_FALSE(outbox.contains(QStringLiteral("grace@example.test"))) << outbox.toStdString();

    // Each member reads the file; neither writes nor deletes.
    const QString shared = QStringLiteral("//grace/Reports/summary.txt");
    for (const char* role : {"subuser", "subuser2"}) {
        SCOPED_TRACE(role);
        logOnAs(QLatin1String(role));
        ASSERT_TRUE(reaches(QStringLiteral("//grace/Reports")));
        // Each member gets a file name of its own, so the second comparison cannot succeed on the
        // copy left by the first.
        const QString copy = m_home.path() + QStringLiteral("/%1-summary.txt").arg(QLatin1String(role));
        TransferInfo down;
        down.setSvrFile(shared);
        down.setLocFile(copy);
        // The size has to be set before the progress object is prepared, because that takes its
        // own size from down.bytes().
        down.setBytes(quint64(QFileInfo(original).size()));
        auto progress = std::make_shared<TrueProgressCallback>();
        progress->setThisSize(down.bytes());
        down.setProgress(progress);
        ASSERT_EQ(TransferApiUtil::DownloadFile(&down), KespNoError);
        // cmp ends with 0 for equal content, 1 for a difference and 2 when a file is missing, so
        // this also fails if nothing was downloaded.
        EXPECT_EQ(vlmtest::runCommand(QStringLiteral("cmp -s '%1' '%2'").arg(original, copy)), 0);

        // With the list emptied, an upload request found below must come from this attempt. It
        // proves that the service refused the file, and not that the client gave up before asking.
        m_emu.clearRequests();
        TransferInfo up;
        up.setLocFile(original);
        up.setSvrFile(QStringLiteral("//grace/Reports/from-member.txt"));
        UploadFileInfo uploadInfo;
        // The service refuses the upload with its status 10 and the delete
        // below with its status 4: each reads as a refused permission.
        EXPECT_EQ(TransferApiUtil::UploadFile(&up, &uploadInfo), KespPermissionDenied);
        EXPECT_FALSE(m_emu.requests(QStringLiteral("/api/file/Upload.aspx")).isEmpty());
        EXPECT_TRUE(
            m_emu.storedFilePath(QStringLiteral("grace"), QStringLiteral("\\Reports\\from-member.txt")).isEmpty());

        EXPECT_EQ(TransferApiUtil::DeletePaths({shared}, nullptr, false, nullptr), KespPermissionDenied);
        // The refused delete must leave the owner's file in place. The next member's download in
        // this loop depends on it as well.
        EXPECT_FALSE(m_emu.storedFilePath(QStringLiteral("grace"), QStringLiteral("\\Reports\\summary.txt")).isEmpty());
    }
    // Outside the group the share is not seen.
    logOnAs(QStringLiteral("normal"));
    EXPECT_FALSE(reaches(QStringLiteral("//grace/Reports")));
}

TEST_F(GroupShareTest, ShareWithAUserAndAContactGroupReachesEveryContactWhoIsAUser) {
    logOnAs(QStringLiteral("normal"));
    // The folder "/Empty" is shared under the name "Plans", and the recipients find it by that
    // name below the owner: "//ann/Plans", not "//ann/Empty".
    const std::shared_ptr<ShareDetailInfo> share = shareThroughDialog(QStringLiteral("/Empty"), QStringLiteral("Plans"),
                                                                      QStringLiteral("bob, Group:\\Friends"), nullptr);
    ASSERT_TRUE(share) << boxes().join('|').toStdString();
    ASSERT_FALSE(m_emu.mails().isEmpty());
    const QString outbox = m_emu.mails().last().recipients;
    for (const char* to : {"bob@example.test", "tom@example.test"})
        EXPECT_TRUE(outbox.contains(QLatin1String(to))) << to << " in " << outbox.toStdString();
    // bob by name and as a contact of "Friends", tom as a contact; grace is
    // in neither.
    logOnAs(QStringLiteral("second"));
    EXPECT_TRUE(reaches(QStringLiteral("//ann/Plans")));
    logOnAsTom();
    EXPECT_TRUE(reaches(QStringLiteral("//ann/Plans")));
    logOnAs(QStringLiteral("groupadmin"));
    EXPECT_FALSE(reaches(QStringLiteral("//ann/Plans")));
}

// ---- Contact picker ----

TEST_F(ShareResultsTest, ContactTreeSkipsUnnamedGroupsAndNamesContacts) {
    auto contact = [](const char* first, const char* last, const char* email) {
        auto c = std::make_shared<ContactInfo>();
        c->setFirstName(QString::fromUtf8(first));
        c->setLastName(QString::fromUtf8(last));
        c->setEmail(QString::fromUtf8(email));
        return c;
    };
    // The three groups are the edge cases of the tree. The one without a name is dropped together
    // with its contact, the filled one becomes a parent with two leaves, and the one without
    // contacts stays as a parent with no children, so two of three remain.
    const QList<QVariantMap> groups = {
        {{"GroupName", QStringLiteral("")},
         {"GroupContacts", QVariant::fromValue(ContactInfoArray{contact("X", "Y", "x@y")})}},
        {{"GroupName", QStringLiteral("\\Friends")},
         {"GroupContacts",
          QVariant::fromValue(ContactInfoArray{contact("Bob", "Baker", "bob@b"), contact("", "Cole", "c@c")})}},
        {{"GroupName", QStringLiteral("\\Empty")}, {"GroupContacts", QVariant::fromValue(ContactInfoArray{})}},
    };
    const sharing::ContactTreeNodes tree = sharing::FMContactWndController::buildContactTree(groups);
    ASSERT_EQ(tree.size(), 2);
    EXPECT_EQ(tree[0]->contactName, QStringLiteral("\\Friends"));
    // A group node carries its designation where a contact carries its address, so the picker can
    // answer both in the same way.
    EXPECT_EQ(tree[0]->email, text("stringGroupName") + QStringLiteral("\\Friends"));
    EXPECT_FALSE(tree[0]->isLeaf);
    EXPECT_EQ(tree[0]->childrenCount, 2u);
    EXPECT_EQ(tree[0]->childrenNode[0]->contactName, QStringLiteral("Bob Baker <bob@b>"));
    // Without a first name there is no blank before the last name: "" and "Cole" give "Cole
    // <c@c>".
    EXPECT_EQ(tree[0]->childrenNode[1]->contactName, QStringLiteral("Cole <c@c>"));
    EXPECT_TRUE(tree[0]->childrenNode[1]->isLeaf);
    EXPECT_EQ(tree[1]->childrenCount, 0u);
}

TEST_F(ShareResultsTest, ContactPickerChecksGroupsAndContactsAndAnswersDesignations) {
    logOnAs(QStringLiteral("normal"));
    struct Pick {
        const char* what;
        std::function<void(sharing::ContactTreeModel&)> check;
        QStringList answer;
    };
    // A negative contact number means the group row itself. The change goes through setData with
    // the check-state role, the way a view reports a click, so the model updates parents and
    // children by its own rules.
    const auto toggle = [](sharing::ContactTreeModel& m, int group, int contact, bool on) {
        const QModelIndex top = m.index(group, 0);
        m.setData(contact < 0 ? top : m.index(contact, 0, top), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    };
    // Group 0 is Friends with Bob and Carl, group 1 is Work with grace, group 2 is Sales without
    // contacts. Checking Friends and unchecking Bob leaves Carl's address. Checking grace fills
    // Work, which then answers as a group. The answers follow the order of the tree and not that
    // of the clicks: Carl comes first although he was checked last.
    const QList<Pick> picks = {
        {"a checked group answers its designation alone",
         [&](sharing::ContactTreeModel& m) { toggle(m, 0, -1, true); },
         {"Group:\\Friends"}},
        {"one contact unchecked unchecks its group",
         [&](sharing::ContactTreeModel& m) {
             toggle(m, 0, -1, true);
             toggle(m, 0, 0, false);
         },
         {"carl@example.test"}},
        {"all contacts checked check the group",
         [&](sharing::ContactTreeModel& m) {
             toggle(m, 1, 0, true);
             toggle(m, 0, 1, true);
         },
         {"carl@example.test", "Group:\\Work"}},
        {"an empty group checked alone",
         [&](sharing::ContactTreeModel& m) { toggle(m, 2, -1, true); },
         {"Group:\\Sales"}},
    };
    for (const Pick& p : picks) {
        SCOPED_TRACE(p.what);
        m_emu.clearRequests();
        sharing::FMContactWndController picker;
        // Type 1 selects the contact tree. The group member tests below leave the type unset and
        // get the table instead.
        picker.setType(1);
        m_forms.script(QStringLiteral("ContactWnd"), [&](ScriptedFormView& v) {
            EXPECT_EQ(v.title, text("selectContactWndTitle"));
            EXPECT_FALSE(v.isVisible(QStringLiteral("tableView")));
            // OK stays off until something is checked, and the same button is tested again after
            // the pick. The model is already filled when the script starts, so loading happens
            // before the user can act.
            EXPECT_FALSE(v.isEnabled(QStringLiteral("OKBtn")));
            auto& model = picker.contactsArray();
            EXPECT_EQ(v.models.value(QStringLiteral("outlineView")), &model);
            ASSERT_EQ(model.rowCount(), 3);
            EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("\\Friends"));
            EXPECT_EQ(model.data(model.index(1, 0, model.index(0, 0)), Qt::DisplayRole).toString(),
                      QStringLiteral("Carl Cole <carl@example.test>"));
            p.check(model);
            EXPECT_TRUE(v.isEnabled(QStringLiteral("OKBtn")));
            v.press(QStringLiteral("OKAction"));
        });
        picker.runModal();
        EXPECT_EQ(picker.selectEmailArray(), p.answer);
        // One request for the groups, one per group for its contacts.
        EXPECT_EQ(m_emu.requests().size(), 4);
    }

    // The designation passes the share dialogs' address check.
    EXPECT_TRUE(FMGlobalFunction::isAllValidEmail(QStringLiteral("Group:\\Friends;")));
}

TEST_F(ShareResultsTest, ContactPickerCancelledWhileLoadingHasEmptyListsAndStaysUsable) {
    // Installs the wait dialog, which this test needs in order to have a Cancel button while the
    // groups are loading.
    LoopWnd::install();
    logOnAs(QStringLiteral("normal"));
    const QString page = QStringLiteral("/api/contact/GetContactGroups.aspx");
    m_emu.setDelay(page, 3000, 1);
    // Registered before runModal, because that call blocks until the window ends. The condition
    // asks for both the dialog and a request that has reached the service, so Cancel hits a
    // running load and not one that has yet to begin.
    when([this, page] { return waitDialog() != nullptr && !m_emu.requests(page).isEmpty(); },
         [] { waitDialog()->findChild<QPushButton*>(QStringLiteral("cancelBtn"))->click(); });
    sharing::FMContactWndController picker;
    picker.setType(1);
    m_forms.script(QStringLiteral("ContactWnd"), [&](ScriptedFormView& v) {
        EXPECT_EQ(picker.contactsArray().rowCount(), 0);
        EXPECT_FALSE(v.isEnabled(QStringLiteral("OKBtn")));
        // After the cancelled load, Manage must still work: it ends the window and opens the one
        // address counted below.
        v.press(QStringLiteral("manageAction"));
        EXPECT_TRUE(v.ended);
    });
    picker.runModal();
    // Takes the window factory away again, so the wait dialog does not stay installed for the
    // tests after this one.
    FMLoopController::setWindowFactory({});
    EXPECT_TRUE(picker.selectEmailArray().isEmpty());
    EXPECT_EQ(m_presenter.openedAddresses().size(), 1);
}

TEST_F(ShareResultsTest, GroupMemberPickerAnswersSelectedRowsAndCancelOrManageNothing) {
    logOnAs(QStringLiteral("subuser"));
    {
        sharing::FMContactWndController picker;
        m_forms.script(QStringLiteral("ContactWnd"), [&](ScriptedFormView& v) {
            EXPECT_EQ(v.title, text("selectGroupWndTitle"));
            EXPECT_FALSE(v.isVisible(QStringLiteral("outlineView")));
            auto& model = picker.groupMembersArray();
            ASSERT_EQ(model.rowCount(), 1);
            EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("grace"));
            EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole).toString(), QStringLiteral("grace@example.test"));
            EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), text("EmailHead"));
            EXPECT_FALSE(v.isEnabled(QStringLiteral("OKBtn")));
            // The Rows flag widens the selection to the whole row, whichever cell is named. The
            // button follows the selection both ways, on with a row and off when it is cleared.
            picker.tableSelection().select(model.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
            EXPECT_TRUE(v.isEnabled(QStringLiteral("OKBtn")));
            picker.tableSelection().clearSelection();
            EXPECT_FALSE(v.isEnabled(QStringLiteral("OKBtn")));
            // This time the row is selected through its second cell. The answer is the member's
            // address in either case.
            picker.tableSelection().select(model.index(0, 1), QItemSelectionModel::Select | QItemSelectionModel::Rows);
            v.press(QStringLiteral("OKAction"));
        });
        picker.runModal();
        EXPECT_EQ(picker.selectEmailArray(), QStringList({"grace@example.test"}));
    }
    // A row is selected before each action, so the empty answer comes from leaving the window
    // without OK and not from an empty selection.
    for (const char* act : {"cancelAction", "manageAction"}) {
        sharing::FMContactWndController picker;
        m_forms.script(QStringLiteral("ContactWnd"), [&](ScriptedFormView& v) {
            picker.tableSelection().select(picker.groupMembersArray().index(0, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
            v.press(QLatin1String(act));
            EXPECT_TRUE(v.ended);
        });
        picker.runModal();
        EXPECT_TRUE(picker.selectEmailArray().isEmpty()) << act;
    }
    // Two windows were run but one address was opened: Manage opens the page, Cancel does not.
    ASSERT_EQ(m_presenter.openedAddresses().size(), 1);
    const QUrl opened(m_presenter.openedAddresses().first());
    EXPECT_TRUE(QUrlQuery(opened)
                    .queryItemValue(QStringLiteral("gotoURL"), QUrl::FullyDecoded)
                    .startsWith(QStringLiteral("/msg/ContactGroupList.aspx")));

    // Through the share action: the addresses, each followed by ";".
    m_forms.script(QStringLiteral("ContactWnd"), [](ScriptedFormView& v) {
        // Here the picker is created inside selectGroupMemeber, so the test has no object to
        // capture and takes it from the view. The cast is valid because the script is registered
        // for "ContactWnd", the form of this controller.
        auto& picker = static_cast<sharing::FMContactWndController&>(v.controller());
        picker.tableSelection().select(picker.groupMembersArray().index(0, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        v.press(QStringLiteral("OKAction"));
    });
    sharing::FMShareController controller;
    EXPECT_EQ(controller.selectGroupMemeber(), QStringLiteral("grace@example.test;"));
}

}  // namespace
