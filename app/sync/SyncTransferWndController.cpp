/*
 * Turns the state of a running pass into ready-made texts and numbers and hands them to the view,
 * which only has to display them. A refresh takes three steps: the task overload copies the
 * counters into a snapshot, computeRefresh formats them, and the snapshot overload posts the
 * result to the GUI thread. m_bShow gates this path at both ends, so setBShow(true) must come
 * before the first refresh and closing shuts the path again. The free functions at the end keep
 * one replaceable maker, through which a pass gets its window without knowing the widgets.
 */
#include "sync/SyncTransferWndController.h"

#include "sync/SyncLog.h"
#include "sync/SyncTask.h"

#include <Functions.h>
#include <LoadString.h>
#include <MainThread.h>
#include <NotificationCenter.h>
#include <StringFormat.h>

#include <QMetaObject>

namespace foldersync {

SyncTransferWndController::SyncTransferWndController(SyncTransferWndView* view, QObject* parent)
    : QObject(parent), m_view(view) {}

SyncTransferWndController::~SyncTransferWndController() {
    vlm::NotificationCenter::defaultCenter().removeObserver(this);
}

void SyncTransferWndController::awakeFromNib() {
    m_view->setWindowTitle(getStr(K("simpleWndTitle")));
    initControlsTitle();
    // Shows what setScanMsg stored before this call; a text set later appears only through a
    // refresh.
    SyncTransferWndRefresh status;
    status.statusText = scanMSG();
    status.statusChanged = true;
    status.scanning = true;
    m_view->applyRefresh(status);
    QPointer<SyncTransferWndController> self(this);
    vlm::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(vlm::kCloseChildWindowsNotification), this,
                                                         [self](const QString&, QObject*) {
                                                             if (self) self->handleCloseChildWindowsNotification();
                                                         });
}

// The path caption starts as the upload one; refreshes replace it through filePathNote once a
// direction is known.
void SyncTransferWndController::initControlsTitle() {
    m_view->setCaptions(getStr(K("SyncUploadPath")), getStr(K("ShowSyncFileSizeHead")),
                        getStr(K("ShowSyncTimeLeftHead")), getStr(K("ShowSyncRateHead")),
                        getStr(K("ShowSyncTotalSizeHead")), getStr(K("ShowSyncStatusHead")), getStr(K("StringClose")));
}

void SyncTransferWndController::setScanMsg(const QString& text) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_scanMSG = getStr(text);
}

QString SyncTransferWndController::scanMSG() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_scanMSG;
}

SyncTransferWndRefresh SyncTransferWndController::computeRefresh(const SyncTransferSnapshot& s) {
    SyncTransferWndRefresh out;
    if (s.scanning) {
        out.scanning = true;
        out.statusText = getStr(s.scanMsg);
        out.statusChanged = true;
        return out;
    }
    // Whole percent, rounded down: 1500 of 4000 bytes gives 37. An empty pass stays at 0 instead
    // of dividing by zero.
    const quint64 passPercent = s.totalSize == 0 ? 0 : s.sentSize * 100 / s.totalSize;
    quint64 remaining = 0;
    if (s.hasProgress) {
        out.filePercent = int(s.filePercent);
        out.filePath = s.upload ? s.localPath : s.svrPath;
        out.fileSize = Functions::FormatSizeToString(s.thisSize);
        // The sizes are unsigned, so a sent count above the file's size must give 0 here, not wrap
        // round to a huge remainder.
        remaining = s.thisSize > s.fileSentSize ? s.thisSize - s.fileSentSize : 0;
    } else {
        out.filePath = QStringLiteral("");
        out.fileSize = QStringLiteral("");
    }
    const qint64 speed = s.hasProgress ? s.speed : 0;
    // With neither flag set the note stays null and the window keeps its caption; with both set,
    // upload wins because it is assigned last.
    if (s.download) out.filePathNote = getStr(K("SyncDownloadPath"));
    if (s.upload) out.filePathNote = getStr(K("SyncUploadPath"));
    // Time left at the present speed: 7384000 bytes at 1000 per second give 7384 seconds, passed
    // on as 2, 3 and 4 (hours, minutes, seconds). No speed or nothing left gives three zeros.
    const quint64 seconds = speed > 0 && remaining > 0 ? remaining / quint64(speed) : 0;
    const QString timeFormat = K("TimeFormat");
    out.fileTimeLeft = timeFormat.isEmpty()
                           ? QStringLiteral("")
                           : stringWithFormat(timeFormat, {seconds / 3600, (seconds % 3600) / 60, seconds % 60});
    const QString rate = K("IDS_STRRATE");
    out.transferRate = rate.isEmpty()
                           ? QStringLiteral("")
                           : stringWithFormat(rate, {Functions::FormatSizeToString(quint64(qMax<qint64>(speed, 0)))});
    // Unlike time and rate, which go blank without a format, the sizes and the counts below then
    // leave their flag off, so the window keeps its old text.
    const QString sizes = K("IDS_STRESTIMATETIME");
    if (!sizes.isEmpty()) {
        out.transferSizeInfo = stringWithFormat(
            sizes, {Functions::FormatSizeToString(s.sentSize), Functions::FormatSizeToString(s.totalSize)});
        out.transferSizeChanged = true;
    }
    const QString counts = K("SyncTransferCount");
    if (!counts.isEmpty()) {
        out.statusText = stringWithFormat(counts, {s.doneCount, s.totalCount, s.failedCount});
        out.statusChanged = true;
    }
    out.taskPercent = double(passPercent);
    return out;
}

void SyncTransferWndController::refreshPrgBarInfo(SyncTask* task) {
    if (!task || !bShow()) return;
    SyncTaskPrgbarStatus& status = task->pPrgbarStatus();
    SyncTransferSnapshot s;
    s.totalSize = quint64(qMax<qint64>(status.totalSize(), 0));
    s.sentSize = quint64(qMax<qint64>(status.getHadSentSize(), 0));
    // The shared pointer keeps the progress object alive while it is read, even if its transfer
    // ends and is unregistered meanwhile.
    if (const SyncTaskPrgbarStatus::Progress shown = status.getPrgbarObject()) {
        s.hasProgress = true;
        s.filePercent = shown->percent();
        s.localPath = shown->localPath();
        s.svrPath = shown->svrPath();
        s.thisSize = shown->thisSize();
        s.fileSentSize = shown->sentSize();
        s.speed = shown->nowSpeed();
    }
    s.upload = task->bTransferUpload();
    s.download = task->bTransferDownload();
    s.scanning = task->bScanSyncPath();
    s.scanMsg = task->scanMsg();
    s.doneCount = status.getCurrentHadTransferFileCount();
    s.totalCount = task->totoalTransferFileCount();
    s.failedCount = status.getCurrentTransferErrorFileCount();
    refreshPrgBarInfo(s);
}

void SyncTransferWndController::refreshPrgBarInfo(const SyncTransferSnapshot& snapshot) {
    if (!bShow()) return;
    const SyncTransferWndRefresh refresh = computeRefresh(snapshot);
    // Handed over through the platform's post, which also tells the thread
    // sanitizer of the hand-over (Qt's own queue is invisible to it).
    QPointer<SyncTransferWndController> self(this);
    vlm::postToMainThread([self, refresh] {
        // Tested again because the window may have closed, or the controller gone, between the
        // post and this run.
        if (self && self->bShow()) self->m_view->applyRefresh(refresh);
    });
}

// The flag drops first, so that a refresh already queued cannot fill the cleared fields again.
// onClosed runs last, when the controller no longer needs the view.
void SyncTransferWndController::endModalAndCloseView() {
    m_bShow = false;
    reInit();
    m_view->closeView();
    if (onClosed) onClosed();
}

void SyncTransferWndController::reInit() { m_view->clearFields(); }

namespace {
std::mutex g_makerMutex;
// Call with g_makerMutex held. The object is never deleted, so it stays usable while other statics
// are destroyed at exit; until a maker is installed it holds an empty function.
SyncTransferWindowMaker& maker() {
    static SyncTransferWindowMaker* installed = new SyncTransferWindowMaker;
    return *installed;
}
}  // namespace

void setSyncTransferWindowMaker(SyncTransferWindowMaker make) {
    std::lock_guard<std::mutex> guard(g_makerMutex);
    maker() = std::move(make);
}

SyncTransferWndController* showSyncTransferWindow(const QString& scanMessage) {
    SyncTransferWindowMaker make;
    {
        // Only the copy is made under the lock: the maker runs outside it, so it may take its time
        // or install another maker without a deadlock.
        std::lock_guard<std::mutex> guard(g_makerMutex);
        make = maker();
    }
    return make ? make(scanMessage) : nullptr;
}

}  // namespace foldersync
