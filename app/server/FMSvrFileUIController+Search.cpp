// The server pane's search: the conditions dialog, the pages of hits on a
// worker under the wait dialog, the results window, and opening the hit the
// user picks.
//
//   searchAction (GUI thread)
//     folder: the shown folder, else the one item operated on, else "/"
//     SearchSettingDlg (modal) --> a condition, or none (cancelled)
//     a new results window (the last one goes)
//     searchProc on a worker under the wait dialog, pages 0, 1, 2... of
//       maxSearchPageSize hits each until the total is covered; rows go to
//       the window's plain list, the window's table is built after it ends
//     hits: the results window (modal) --> initSearchResult(pick)
//     none after OK: "NoSearchResult"
//
// A picked folder is opened level by level with the levels walked on the
// back list; a picked file opens its folder and then takes the road of a
// double-click on it (its copy in the local cache: downloaded, compared with
// the server's, the conflict dialog, opened and locked).
#include "server/FMSvrFileManager.h"
#include "server/FMSvrFileUIController.h"
#include "server/SearchSettingDlg.h"
#include "server/ServerCachePath.h"
#include "server/ServerLog.h"
#include "server/ShowSearchWindowController.h"

#include "shell/FMLogonController.h"
#include "shell/FMLoopController.h"
#include "shell/FileManagerAppDelegate.h"
#include "shell/UnsavableNames.h"

#include <APISettings.h>
#include <Functions.h>
#include <LoadString.h>
#include <ManageDebugLog.h>
#include <NSString+ServerPath.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <SearchConditionInfo.h>
#include <SearchResultInfo.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <VLMMessagebox.h>

#include <optional>

namespace server {

namespace {

constexpr qint32 kLargestSearchPage = 3000;
const QString kFMRoot = QStringLiteral("FMRoot");

QString text(const char* key, const char* fallback = "") {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromLatin1(fallback));
}

// Hits per page: the service's setting, at most 3000 (3000 when it gives
// none, or 0).
qint32 searchPageSize() {
    const quint64 setting = APISettings::shareSettings().maxSearchPageSize();
    if (setting == 0 || setting > quint64(kLargestSearchPage)) return kLargestSearchPage;
    return qint32(setting);
}

}  // namespace

ShowSearchWindowController* FMSvrFileUIController::pShowSearchResultDlg() const { return m_pShowSearchResultDlg.get(); }

void FMSvrFileUIController::searchAction() {
    if (FileManagerAppDelegate* app = FMLogonController::delegate()) app->setForcusWndType(1);
    QString folder;
    const auto shown = currentDirectory() == kFMRoot ? nullptr : parentNode();
    if (shown) {
        folder = shown->filePath();
    } else {
        const FileAttributeNodes items = operateItems();
        folder = items.size() == 1 && items.first() ? items.first()->filePath() : QStringLiteral("/");
    }
    if (folder.isEmpty()) return;

    auto dialog = std::make_unique<SearchSettingDlg>();
    dialog->setUISelectedPath(folder);
    dialog->runModal();
    std::optional<SearchConditionInfo> condition;
    if (const SearchConditionInfo* made = dialog->getSearchConditionInfo()) condition = *made;

    m_pShowSearchResultDlg = std::make_shared<ShowSearchWindowController>();
    m_pShowSearchResultDlg->setSearchPath(dialog->UISelectedPath());
    if (condition) FMLoopController::runUnderWaitDialog([&](QThread*) { searchProc(*condition); });
    const int button = dialog->GetBntAction();
    dialog.reset();

    ShowSearchWindowController* window = m_pShowSearchResultDlg.get();
    if (!window->searchResultArray().isEmpty()) {
        if (!window->bShowDlg()) return;
        window->showInWindow();
        initSearchResult(window->selectedPath(), window->bFolder(), window->bServiceName());
    } else if (button == 0) {
        VLMMessagebox::InitWithMessage(QStringLiteral(""), text("NoSearchResult"), 0);
    }
}

void FMSvrFileUIController::searchProc(SearchConditionInfo condition) {
    LoopWork work(QThread::currentThread());
    work.begin(text("LoopSearchMsg"));
    ShowSearchWindowController* window = m_pShowSearchResultDlg.get();

    const qint32 pageSize = searchPageSize();
    condition.setIPageSize(pageSize);
    qint32 page = -1;
    qint64 remaining = 0;
    do {
        ++page;
        condition.setIPage(page);
        SearchResultInfoArray hits;
        const quint64 code = TransferApiUtil::GetSearchResultLis(&condition, &hits);
        if (code == KespNoError) {
            if (hits.isEmpty()) break;
            const qint32 total = hits.first().iTotal();
            if (page == 0 && total > pageSize) {
                // Asked from here; the presenter shows it on the GUI thread.
                const int answer = VLMMessagebox::InitWithMessage(
                    QStringLiteral(""), stringWithFormat(text("ShowSearchResult"), {total}), 2);
                if (answer == VLMMessagebox::kNo) break;
            }
            for (SearchResultInfo& hit : hits) {
                work.setMessage(hit.objPath());
                // The service names the folder that holds a hit: the row
                // takes the item's own path, files as folders.
                hit.setFolderPath(stringByAppendingSvrPathComponent(hit.objPath(), hit.objName()));
                if (window) window->addSearchInfoToArray(hit);
                // Loads the folder's record into the path tree.
                if (hit.bFolder()) isMySharedPath(hit.folderPath(), true);
                if (work.cancelled()) break;
            }
            if (page == 0) remaining = total / pageSize + (total % pageSize ? 1 : 0);
        } else {
            qCInfo(lcServer) << "search page" << page << "failed:" << code;
        }
        --remaining;
        if (work.cancelled()) break;
    } while (remaining > 0);
}

bool FMSvrFileUIController::isMySharedPath(const QString& path, bool) {
    if (Functions::IsSharePath(path)) return false;
    return TransferApiUtil::sharePathTreeController().GetFolderID(path, false) != 0;
}

void FMSvrFileUIController::initSearchResult(const QString& path, bool bFolder, bool bServiceName) {
    if (path.isNull()) return;
    {
        Locker guard(*this);
        m_backLogArray.clear();
        m_forwardLogArray.clear();
    }
    setSegments(true, false);
    showShareTable(false);

    QStringList components = svrPathComponents(path);
    if (!bFolder && !components.isEmpty()) components.removeLast();
    QString reached = QStringLiteral("");
    std::shared_ptr<FileAttributeNode> last;
    bool loadedLevel = false;
    for (const QString& component : components) {
        const QString next = reached.isEmpty() ? component : stringByAppendingSvrPathComponent(reached, component);
        const auto node = findAttributeFromContents(next, true);
        // A level the tree does not hold ends the walk where it stands.
        if (!node) break;
        {
            // Back from the first level goes to the top level.
            Locker guard(*this);
            m_backLogArray << (reached.isEmpty() ? kFMRoot : reached);
        }
        reached = next;
        last = node;
        setParentNode(node);
        bool listed = false;
        {
            // The list grows under the pane lock from the notices' threads.
            Locker guard(*this);
            listed = node->children() && !node->children()->isEmpty();
        }
        if (!listed) {
            runListing([&] { m_manager->addCurChildItems(node); });
            loadedLevel = true;
        }
    }
    if (!last) return;
    {
        Locker guard(*this);
        const auto children = last->children();
        m_currentContents = children ? *children : FileAttributeNodes();
        last->setChildCount(quint64(m_currentContents.size()));
        m_currentDirectory = reached;
    }
    bindCurrent();
    if (!loadedLevel) recurExpandItems();
    refreshPathMenu();
    showPathPermission(reached);
    removeAllSelections();
    refreshActionMenu();

    if (bFolder) return;
    // The file as a double-click opens it: through its copy in the cache. A
    // name no local file takes has no copy, and one the service refuses (a
    // "\" or another of its refused characters, stored as it stands) names
    // no file a request reaches: refused by name, as downloads refuse them.
    const QString name = svrLastPathComponent(path);
    const QString cachePath =
        bServiceName && UnsavableNames::canBeDownloadedAs(name) ? cachePathOfServerPath(path) : QString();
    if (cachePath.isNull()) {
        ManageDebugLog::shareManageDebugLog().AddLog(
            QStringLiteral("FMSvrFileUIController:initSearchResult - no cache path for %1").arg(path));
        UnsavableNames::showNamesCannotBeSaved({name});
        return;
    }
    checkCacheFile(path, cachePath);
}

}  // namespace server
