#pragma once
// The windows of sharing and publishing, as the share controller opens them:
// each runs modally on the GUI thread with the controller as its delegate,
// and returns when it has closed in any way. A window fills the delegate's
// record and sets its finishSetting and sendEmail; what it answers besides
// comes back in a WindowAnswer.
//
//   window              properties given                      answer
//   "ShareSvrWnd"       -                                      (the delegate's fields)
//   "PublishSvrWnd"     -                                      (the delegate's fields)
//   "SelectSvrPathWnd"  "LocalPaths"                           (the delegate's fields)
//   "ShareLocWnd"       -                                      isClickedBack: Back was pressed
//   "PublishLocWnd"     -                                      isClickedBack: Back was pressed
//   "EditShareWnd"      -                                      settingType: 0 save, 1 delete, other nothing
//   "EditPublishWnd"    -                                      (the delegate's fields)
//   "SelectShareWnd"    "FolderPath", "IsPublish"              name: the chosen share ("" none)
//   "ContactWnd"        "Type" (0 group members, 1 contacts)   addresses: the chosen ones
//   "ShareSuccess"      "ShareURL", "ShareSuccessMsg",         -
//                       "ShareDetailInfo" (a copy of the record)
//   "PublishSuccess"    "FolderPublishURL",                    -
//                       "SubFolderPublishURL", "PublishSuccessMsg",
//                       "PublishedFileName" ("" for a folder)
//
// The widget library installs the program's windows (SharingWidgets.h);
// tests install a script. Without either, no window opens and each answers
// as closed without a choice.
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace sharing {

class FMShareController;

struct WindowAnswer {
    int settingType = -1;
    QString name = QStringLiteral("");
    QStringList addresses;
    bool isClickedBack = false;
};

class SharingWindows {
public:
    virtual ~SharingWindows() = default;
    // GUI thread: runs the window of that name modally.
    virtual WindowAnswer runModal(const QString& window, FMShareController& delegate,
                                  const QVariantMap& properties) = 0;

    // The windows in use (null: none). Install on the GUI thread.
    static void install(std::shared_ptr<SharingWindows> windows);
    static std::shared_ptr<SharingWindows> current();
    // Runs a window through the installed windows; closed without a choice
    // when there are none.
    static WindowAnswer run(const QString& window, FMShareController& delegate,
                            const QVariantMap& properties = QVariantMap());
};

}  // namespace sharing
