#pragma once
// The share target folder picker ("SelectSvrPathWnd"): the first window of a
// share or publish of local items. A reduced server pane lists the user's
// folders under one virtual root (FMSvrFileManagerEx.h); the user picks the
// folder that will hold the share folder, may make or delete folders there,
// and goes on with Next to the local share or publish dialog.
//
//   window      "hintLable", the buttons "newFolderBtn", "deleteBtn",
//               "refreshBtn", "nextBtn", "cancleBtn" (spelling kept), and the
//               pane's outline, which the widget library puts into
//               "svrFileUIController"
//   buttons     from the first selected folder (windowDidUpdate, on every
//               change of the selection):
//                 nothing, "FMRoot", the recycle bin's root   all off
//                 inside the recycle bin                      Delete only
//                 "/"                                         New folder, Next
//                 any other folder                            all on
//   Next        folderPath = the chosen folder joined with the record's
//               name (the chosen folder when there is none); the picker
//               hides, the local dialog runs ("ShareLocWnd" or
//               "PublishLocWnd" by isShare); Back shows the picker again
//               with its selection, anything else closes it
//
// While a picker exists, server panes made meanwhile only list (the class-
// wide FMSvrFileUIConfiguration::isJustShowFileList, set at creation and
// cleared on every way out) and start at "FMRoot". Everything runs on the
// GUI thread; server work runs on workers under the wait dialog.
#include "shell/FormController.h"
#include "shell/Neighbours.h"

#include <PathInfo.h>

#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QThread;

namespace server {
class FMSvrFileUIController;
}

namespace sharing {

class FMShareController;
class FMSvrFileManagerEx;

class FMSelectSvrPathWndController : public FormController {
public:
    explicit FMSelectSvrPathWndController(FMShareController* delegate = nullptr);
    ~FMSelectSvrPathWndController() override;

    FMShareController* delegate() const { return m_delegate; }
    void setDelegate(FMShareController* delegate) { m_delegate = delegate; }
    server::FMSvrFileUIController& svrFileUIController() const { return *m_pane; }
    const std::shared_ptr<FMSvrFileManagerEx>& fileManager() const { return m_fileManager; }

    // "newFolderAction", "deleteAction", "refreshAction", "nextAction",
    // "cancleAction".
    void action(const QString& name) override;
    // Empties the pane's outline.
    void windowWillClose() override;
    // The buttons from the first selected folder.
    void windowDidUpdate();

    void newFolderAction();
    void deleteAction();
    void refreshAction();
    void nextAction();
    void cancleAction();  // spelling kept

    // The new-folder worker (its own thread, under the wait dialog). In:
    // "ParentPath". Out: "ReturnCode" (AddFolder's code; none when it
    // stopped before the request) and, when the tree holds the new folder,
    // "NewFolder" (its PathInfo).
    static void newPathProc(QVariantMap& info);
    // The first free name among the sub-folders (their paths): the text of
    // "newFolderName", then "<base> 2", "<base> 3"..., compared without
    // regard to case and walked again after every clash.
    static QString newFolderName(const QStringList& subFolderPaths);

    // The pane whose delete prompt asks: the embedded pane unless set.
    void setDeletePromptPane(::FMSvrFileUIController* pane) { m_promptPane = pane; }

protected:
    void awakeFromNib() override;

private:
    // Server panes only list while it lives; cleared however the picker
    // goes, also when the pane fails to be made.
    class ListOnlyMode {
    public:
        ListOnlyMode();
        ~ListOnlyMode();
        ListOnlyMode(const ListOnlyMode&) = delete;
        ListOnlyMode& operator=(const ListOnlyMode&) = delete;
    };

    std::shared_ptr<FileAttributeNode> firstSelectedNode() const;
    QString firstItemPath() const;
    // Selects the row of a path when it is shown.
    void selectPath(const QString& path);
    // Takes a deleted folder out of its parent in the pane.
    void removeNode(const QString& path);

    ListOnlyMode m_listOnly;
    FMShareController* m_delegate;
    std::shared_ptr<FMSvrFileManagerEx> m_fileManager;
    std::unique_ptr<server::FMSvrFileUIController> m_pane;
    ::FMSvrFileUIController* m_promptPane = nullptr;
    QMetaObject::Connection m_selectionWatch;
};

}  // namespace sharing
