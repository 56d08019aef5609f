/*
 * Shows the outcome of a share or a publish, copies its address and, for a share, prepares a
 * notification mail. The setters only store values, which awakeFromNib copies into the form, so
 * they have to be called before the window wakes. The mail path fetches the share's details and
 * expands the recipients on a worker, then builds the address, body and mailto text back on the
 * calling thread. A null recipient string means the recipients could not be read, which is
 * different from an empty list, and that difference has to survive from FormatUsers to the mail
 * action.
 */
#include "sharing/FMShareSuccessWndCtrl.h"

#include "sharing/FMShareController.h"
#include "sharing/SharingLog.h"
#include "shell/FMGlobalFunction.h"
#include "shell/FMLoopController.h"
#include "shell/Neighbours.h"

#include <APISettings.h>
#include <Bundle.h>
#include <ContactInfo.h>
#include <Functions.h>
#include <LoadString.h>
#include <Presenter.h>
#include <ResultCode.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <VLMMessagebox.h>

#include <QFile>
#include <QThread>
#include <QUrl>

namespace sharing {

namespace {

QString textOf(const char* key) { return LoadString::GetValueByKey(QLatin1String(key), QStringLiteral("")); }

// RFC 6068: UTF-8, every octet but the unreserved characters percent-encoded.
QString mailEscape(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

}  // namespace

// The address reaches the clipboard before the message setting is looked at, so copying works the
// same with the message turned off. The isShare flag only chooses the word put into the message.
void copyAddressWithMessage(const QString& address, bool isShare) {
    FMPasteboardController::sharePasteBoardController().addStringToPastBoard(address);
    if (!FMGlobalFunction::isShowCopyURLMsgBox()) return;
    const QString copied = stringWithFormat(textOf("copySuccess"), {textOf(isShare ? "shareURL" : "publishURL")});
    if (VLMMessagebox::InitWithMessage(QStringLiteral(""), copied, 0, textOf("stringNotShow")) ==
        VLMMessagebox::kOKChecked)
        FMGlobalFunction::setNotShowCopyURLMsgBox();
}

// ---- Share result ----

FMShareSuccessWndCtrl::FMShareSuccessWndCtrl()
    : FormController(QStringLiteral("ShareSuccess")), m_shareDetailInfo(std::make_shared<ShareDetailInfo>()) {}

void FMShareSuccessWndCtrl::setShareDetailInfo(const ShareDetailInfo& info) {
    m_shareDetailInfo = std::make_shared<ShareDetailInfo>(info);
}

void FMShareSuccessWndCtrl::awakeFromNib() {
    FormView& v = view();
    v.setWindowTitle(textOf("simpleWndTitle"));
    v.setText(QStringLiteral("msgLable"), m_shareSuccessMsg);
    v.setText(QStringLiteral("shareURLDescLable"), textOf("shareURL"));
    v.setText(QStringLiteral("shareURLLable"), m_shareURL);
    v.setText(QStringLiteral("copyURLBtn"), textOf("copyURL"));
    v.setText(QStringLiteral("cancelBtn"), textOf("StringClose"));
    v.setText(QStringLiteral("openWebmailButton"), textOf("ButtonSendWebmai"));
    v.setText(QStringLiteral("openDefaultEmailButton"), textOf("SendShareNotification"));
}

void FMShareSuccessWndCtrl::action(const QString& name) {
    if (name == QLatin1String("copyURLAction"))
        copyURLAction();
    else if (name == QLatin1String("openDfaultMailAction"))
        openDfaultMailAction();
    else if (name == QLatin1String("openWebmailAction"))
        openWebmailAction();
    else if (name == QLatin1String("cancleAction"))
        cancleAction();
}

void FMShareSuccessWndCtrl::copyURLAction() { copyAddressWithMessage(m_shareURL, m_isShare); }

void FMShareSuccessWndCtrl::cancleAction() { closeWindow(); }

// Without a base address this opens a message box itself, so it belongs on the GUI thread and
// callers need only stop on an empty result. With id 42 and password "a/b" the address ends in
// "ShareLogon.aspx?key=42/a%2Fb": the slash after the id stays a separator while the one in the
// password is escaped.
QString FMShareSuccessWndCtrl::GetShareURL(const QString& strPassword) const {
    const APISettings& settings = APISettings::shareSettings();
    const QString base = settings.publishURL();
    if (base.isEmpty()) {
        message(textOf("KespNetError"));
        return QStringLiteral("");
    }
    const quint64 id = m_shareDetailInfo->shareID();
    // The password travels in the address, escaped as the shown address has
    // it, so that both agree.
    if (!strPassword.isEmpty())
        return stringWithFormat(QStringLiteral("%@/sharing/ShareLogon.aspx?key=%qu/%@"),
                                {base, id, QString::fromLatin1(QUrl::toPercentEncoding(strPassword))});
    // A template from the service is filled with the base first and the id second, so its
    // placeholders have to come in that order and with those types.
    const QString folderTemplate = settings.folderPubURL();
    return stringWithFormat(folderTemplate.isEmpty() ? QStringLiteral("%@/folder/p%qu") : folderTemplate, {base, id});
}

// The first group with a matching name wins, and later ones of the same name are not looked at.
// The call refills m_contactsArray, so it must not overlap with another use of that member.
QString FMShareSuccessWndCtrl::getContactsMemberUser(const QString& groupName) {
    m_contactsArray.clear();
    if (!TransferApiUtil::GetContactGroup(&m_contactsArray, false)) return QStringLiteral("");
    for (const QVariantMap& group : m_contactsArray) {
        if (group.value(QStringLiteral("GroupName")).toString().compare(groupName, Qt::CaseInsensitive) != 0) continue;
        QStringList addresses;
        for (const std::shared_ptr<ContactInfo>& contact :
             group.value(QStringLiteral("GroupContacts")).value<ContactInfoArray>())
            if (contact) addresses << contact->email();
        return addresses.join(QLatin1Char(';'));
    }
    return QStringLiteral("");
}

QString FMShareSuccessWndCtrl::FormatUsers(const QString& users) {
    if (users.isNull()) return QString();
    const QString group = textOf("ShareGroupUser");
    if (!group.isEmpty() && users.compare(group, Qt::CaseInsensitive) == 0) {
        m_groupArray.clear();
        if (TransferApiUtil::GetGroupMembers(&m_groupArray) != KespNoError) return QString();
        QStringList members;
        for (const QVariantMap& member : m_groupArray) members << member.value(QStringLiteral("Email")).toString();
        return members.join(QLatin1Char(';'));
    }
    // A contact group is named by the designation text at its start (after
    // blanks), as the address check and the contact picker have it.
    const QString designation = textOf("contactGroupName");
    // Starts empty but not null, so a list without a usable recipient still counts as read. The
    // mail action stops only on null.
    QString out = QStringLiteral("");
    for (const QString& part : QString(users).replace(QLatin1Char(','), QLatin1Char(';')).split(QLatin1Char(';'))) {
        QString item = part;
        const QString bare = part.trimmed();
        // Tested before the search for "@", so a contact group is expanded and never gets the mail
        // server appended. Everything after the designation is compared with the group names.
        if (!designation.isEmpty() && bare.startsWith(designation, Qt::CaseInsensitive))
            item = getContactsMemberUser(bare.mid(designation.size()));
        else if (!part.isEmpty() && !part.contains(QLatin1Char('@')))
            item = part + textOf("emailServer");
        // A contact group that is unknown or has no addresses yields an empty item, which adds
        // nothing, not even a separator.
        if (!item.isEmpty()) out += item + QLatin1Char(';');
    }
    return out;
}

// The 5 is the length of "?key=". An address ending in "?key=42/pw" gives "42/pw", so the id is
// part of the key, and a password is still in its escaped form.
QString FMShareSuccessWndCtrl::keyOfAddress(const QString& address) {
    const qsizetype at = address.indexOf(QLatin1String("?key="), 0, Qt::CaseInsensitive);
    return at < 0 ? QStringLiteral("") : address.mid(at + 5);
}

// When the text resource is missing or cannot be opened, the body stays empty, the loop below does
// not run and the mail goes on without text.
QString FMShareSuccessWndCtrl::mailBody(const QString& address, const QString& key, const QString& userName) {
    QFile file(vlm::Bundle::pathForResource(QStringLiteral("shareNotify"), QStringLiteral("txt")));
    QString body = QStringLiteral("");
    if (!file.fileName().isEmpty() && file.open(QIODevice::ReadOnly)) body = QString::fromUtf8(file.readAll());
    // Each placeholder filled once, left to right, so that a filled value is
    // never taken for a placeholder.
    const std::pair<QString, QString> fills[] = {
        {textOf("IDS_SHAREURL"), address}, {textOf("IDS_SHAREKEY"), key}, {textOf("IDS_USERNAME"), userName}};
    QString out;
    qsizetype at = 0;
    // Each round finds the placeholder that comes first at or after the current position, copies
    // the text before it, appends its value and moves past it. The values go only into the output,
    // which is not searched.
    while (at < body.size()) {
        qsizetype best = -1;
        const std::pair<QString, QString>* which = nullptr;
        for (const auto& fill : fills) {
            // An empty placeholder would match at the current position and advance it by nothing,
            // so the loop would never end.
            if (fill.first.isEmpty()) continue;
            const qsizetype found = body.indexOf(fill.first, at);
            if (found >= 0 && (best < 0 || found < best)) {
                best = found;
                which = &fill;
            }
        }
        // No placeholder is left; the rest of the text is appended after the loop.
        if (!which) break;
        out += body.mid(at, best - at) + which->second;
        at = best + which->first.size();
    }
    return out + body.mid(at);
}

QString FMShareSuccessWndCtrl::mailtoAddress(const Mail& mail) {
    QStringList to;
    for (const QString& part : mail.recipients.split(QLatin1Char(';'))) {
        const QString address = part.trimmed();
        // Each address is escaped by itself, and the commas are added afterwards so that they stay
        // literal separators. The empty part after the closing ";" of the list is dropped here.
        if (!address.isEmpty()) to << mailEscape(address);
    }
    QString body = mail.body;
    // Existing CRLF pairs are first reduced to LF, or the second step would turn them into CR CR
    // LF. "a\r\nb\nc" ends up as "a%0D%0Ab%0D%0Ac".
    body.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return QStringLiteral("mailto:") + to.join(QLatin1Char(',')) + QStringLiteral("?subject=") +
           mailEscape(mail.subject) + QStringLiteral("&body=") + mailEscape(body);
}

void FMShareSuccessWndCtrl::openDfaultMailAction() {
    // The share's details and the recipients come from the service: on a
    // worker under the wait dialog, never on the GUI thread.
    auto info = std::make_shared<ShareDetailInfo>(*m_shareDetailInfo);
    // The worker fills its own copy of the record; the window's record is replaced only after the
    // code has been found good. FormatUsers also writes the two array members of this object,
    // which the GUI thread must leave alone until runWorker returns.
    const QVariantMap args = FMShareController::runWorker({}, [this, info](QVariantMap& out) {
        LoopWork work(QThread::currentThread());
        // Set in advance so that leaving early, when the wait for the dialog fails, reads as a
        // cancel and not as a success.
        out[QStringLiteral("ReturnCode")] = QVariant::fromValue<quint64>(KespCancelled);
        if (!work.waitForDialog()) return;
        quint64 code = KespCancelled;
        if (!work.cancelled()) code = TransferApiUtil::GetShareMoreInfo(info->shareID(), info.get());
        if (code == KespNoError && !work.cancelled()) {
            const QString users = FormatUsers(info->users());
            // Null recipients leave the key out altogether; the GUI side tests for the key, not
            // for an empty value.
            if (!users.isNull()) out[QStringLiteral("Users")] = users;
        }
        out[QStringLiteral("ReturnCode")] = QVariant::fromValue<quint64>(work.orCancelled(code));
    });
    const quint64 code = args.value(QStringLiteral("ReturnCode")).toULongLong();
    if (code != KespNoError) {
        qCDebug(lcSharing) << "share mail: the share's details gave" << code;
        return;
    }
    *m_shareDetailInfo = *info;
    // Built anew from the password just fetched, not taken from the address shown in the window.
    // GetShareURL has already told the user when there is no base address.
    const QString address = GetShareURL(info->password());
    if (address.isEmpty()) return;
    // The members of the group could not be read: nothing to mail to.
    if (!args.contains(QStringLiteral("Users"))) {
        qCDebug(lcSharing) << "share mail: the recipients could not be read";
        return;
    }
    const QString userName = TransferApiUtil::shareTransferApiUtil().userName();
    Mail mail;
    mail.recipients = args.value(QStringLiteral("Users")).toString();
    mail.subject = stringWithFormat(textOf("IDS_SHAREEMAILTITLE"), {userName, info->name()});
    mail.body = mailBody(address, keyOfAddress(address), userName);
    Presenter* presenter = Presenter::installed();
    // A missing presenter and a failed opening end alike, with a log line that leaves out the
    // address and the recipients.
    if (!presenter || !presenter->openMailAddress(mailtoAddress(mail)))
        qCDebug(lcSharing) << "share mail: the mail application could not be opened";
}

void FMShareSuccessWndCtrl::openWebmailAction() {
    // Handed over unescaped: the opener escapes the page once for the
    // automatic logon's gotoURL. The address carries the session id and is
    // never logged.
    const QString page = stringWithFormat(
        QStringLiteral("/sharing/ShareNotify.aspx?load=true&isShareNotify=true&password=%@&shareID=%qu&shareName=%@"
                       "&color=default&isNew=false"),
        {QStringLiteral(""), m_shareDetailInfo->shareID(), QStringLiteral("")});
    Functions::OpenURLLink(page, true);
}

// ---- Publish result ----

FMPublishSuccessWndCtrl::FMPublishSuccessWndCtrl() : FormController(QStringLiteral("PublishSuccess")) {}

// The file name alone decides between the two sets of texts: when it is set, the label of the
// second address and the introduction speak of the file, otherwise of items inside the folder.
void FMPublishSuccessWndCtrl::awakeFromNib() {
    FormView& v = view();
    v.setWindowTitle(textOf("simpleWndTitle"));
    v.setText(QStringLiteral("hintLable"), m_publishSuccessMsg);
    v.setText(QStringLiteral("hintLable1"), textOf("stringPublishURL"));
    v.setText(QStringLiteral("hintLable2"), m_folderPublishURL);
    const bool isFile = !m_publishedFileName.isEmpty();
    v.setText(QStringLiteral("hintLable3"), textOf(isFile ? "stringPublishFileURL" : "stringSubFilePublishURL"));
    v.setText(QStringLiteral("hintLable4"), m_subFolderPublishURL);
    v.setText(QStringLiteral("hintLable5"),
              isFile ? stringWithFormat(textOf("stringPublishFileIntroduce"), {m_publishedFileName})
                     : textOf("stringPublishIntroduce"));
    v.setText(QStringLiteral("copyURLBtn"), textOf("copyURL"));
    // After a success there is nothing left to cancel: the button closes.
    v.setText(QStringLiteral("cancelBtn"), textOf("StringClose"));
}

void FMPublishSuccessWndCtrl::action(const QString& name) {
    if (name == QLatin1String("copyURLAction"))
        copyURLAction();
    else if (name == QLatin1String("cancleAction"))
        cancleAction();
}

// Copies the folder's address for a published file as well; the second address is only displayed.
void FMPublishSuccessWndCtrl::copyURLAction() { copyAddressWithMessage(m_folderPublishURL, false); }

void FMPublishSuccessWndCtrl::cancleAction() { closeWindow(); }

}  // namespace sharing
