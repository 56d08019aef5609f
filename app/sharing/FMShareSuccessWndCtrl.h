#pragma once
// The result windows of a share ("ShareSuccess") and a publish
// ("PublishSuccess"): the address, Copy, and for a share the notification
// mail in the user's mail application or the service's own notification
// page in the browser.
//
// Addresses:
//   share with a password     <base>/sharing/ShareLogon.aspx?key=<id>/<password>
//   share without one         the service's folder template filled with base
//                             and id, else <base>/folder/p<id>
//   published folder          getPublishURL (FMGlobalFunction.h)
// The base is the service's publish address; without one there is no
// address ("KespNetError" is shown).
//
// Road of the mail (openDfaultMailAction):
//   1. the share's password, recipients and switches fetched again, and the
//      recipients expanded (FormatUsers: the group, contact groups, bare
//      names), on a worker under the wait dialog; a failure ends silently;
//   2. the address; none: "KespNetError";
//   3. the text of "shareNotify.txt" with the address, key and user name in
//      place of its three placeholders; the subject "IDS_SHAREEMAILTITLE";
//   4. a mailto address (RFC 6068: each part UTF-8 and percent-encoded but
//      for the unreserved characters, recipients trimmed and joined by ",")
//      handed to the presenter's mail opener. Nothing of it is logged.
#include "shell/FormController.h"

#include <ShareDetailInfo.h>

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace sharing {

class FMShareSuccessWndCtrl : public FormController {
public:
    FMShareSuccessWndCtrl();

    void setShareURL(const QString& url) { m_shareURL = url; }
    const QString& shareURL() const { return m_shareURL; }
    void setShareSuccessMsg(const QString& message) { m_shareSuccessMsg = message; }
    // A copy of the record is kept.
    void setShareDetailInfo(const ShareDetailInfo& info);
    const ShareDetailInfo& shareDetailInfo() const { return *m_shareDetailInfo; }
    bool isShare() const { return m_isShare; }

    // "copyURLAction", "openDfaultMailAction", "openWebmailAction", "cancleAction".
    void action(const QString& name) override;
    void copyURLAction();
    void openDfaultMailAction();
    void openWebmailAction();
    void cancleAction();  // spelling kept

    // The mail's address of the record's share (the password given, or the
    // record's); "" without a base address.
    QString GetShareURL(const QString& strPassword) const;
    // Recipients as one ";"-terminated list: the group text becomes the
    // group's members (joined by ";"), a contact-group designation that
    // group's addresses, a bare name gets "emailServer" appended. Null when
    // the members of the group could not be read. Service calls: any thread
    // but the GUI thread's (the mail runs it on a worker).
    QString FormatUsers(const QString& users);
    // The addresses of the contact group of that name ("\" + the name), any
    // letter case, joined by ";"; "" for none or a failure.
    QString getContactsMemberUser(const QString& groupName);

    // The parts of the mail, as opened (for tests and the mail action).
    struct Mail {
        QString recipients;  // ";"-terminated, as FormatUsers gave them
        QString subject;
        QString body;
    };
    // The mailto address of a mail (RFC 6068).
    static QString mailtoAddress(const Mail& mail);
    // The key text of an address: what follows the first "?key=" (any
    // letter case), else "".
    static QString keyOfAddress(const QString& address);
    // The text of "shareNotify.txt" (UTF-8) with its placeholders filled.
    static QString mailBody(const QString& address, const QString& key, const QString& userName);

protected:
    void awakeFromNib() override;

private:
    QString m_shareSuccessMsg = QStringLiteral("");
    QString m_shareURL = QStringLiteral("");
    bool m_isShare = true;
    std::shared_ptr<ShareDetailInfo> m_shareDetailInfo;
    QList<QVariantMap> m_groupArray;
    QList<QVariantMap> m_contactsArray;
};

class FMPublishSuccessWndCtrl : public FormController {
public:
    FMPublishSuccessWndCtrl();

    void setFolderPublishURL(const QString& url) { m_folderPublishURL = url; }
    void setSubFolderPublishURL(const QString& url) { m_subFolderPublishURL = url; }
    void setPublishSuccessMsg(const QString& message) { m_publishSuccessMsg = message; }
    // The published file's name, "" for a folder: the address inside the
    // folder is then the file's, and the texts say so.
    void setPublishedFileName(const QString& name) { m_publishedFileName = name; }

    // "copyURLAction", "cancleAction" (the window's one way to close; its
    // button says Close: the publish stands, nothing is cancelled).
    void action(const QString& name) override;
    void copyURLAction();
    void cancleAction();

protected:
    void awakeFromNib() override;

private:
    QString m_publishSuccessMsg;
    QString m_folderPublishURL;
    QString m_subFolderPublishURL;
    QString m_publishedFileName;
};

// Copy: the address to the clipboard, then, unless the user ticked it off
// once, the message with its "do not show again" box.
void copyAddressWithMessage(const QString& address, bool isShare);

}  // namespace sharing
