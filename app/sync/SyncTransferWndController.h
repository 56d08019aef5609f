#pragma once
// The progress window of the running sync pass: the scan message while the
// trees are compared, then the file being transferred (path, size, percent,
// time left, rate) and the whole pass (bytes sent of the total, files done
// of the total and failed, the pass's bar).
//
// The logic is here (QtCore, tested without a display); the widgets of
// "SyncTransferWnd" implement SyncTransferWndView. Refreshes come from
// worker threads: each computes every value on its own thread from a
// snapshot of the task and posts the result to the GUI thread through a
// QPointer, so a worker never waits for the window and a refresh that
// arrives while the window closes is dropped.
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

namespace foldersync {

class SyncTask;

// What a pass looks like to the window at one moment.
struct SyncTransferSnapshot {
    quint64 totalSize = 0;     // bytes of the pass
    quint64 sentSize = 0;      // bytes sent so far
    bool hasProgress = false;  // a transfer is shown
    quint64 filePercent = 0;
    QString localPath;
    QString svrPath;
    quint64 thisSize = 0;      // the file's size
    quint64 fileSentSize = 0;  // its bytes sent
    qint64 speed = 0;          // bytes per second
    bool upload = false;
    bool download = false;
    bool scanning = false;
    QString scanMsg;
    qint64 doneCount = 0;
    qint64 totalCount = 0;
    qint64 failedCount = 0;
};

// The texts and values one refresh shows; a field whose flag is NO, and a
// null filePathNote, keep what the window showed.
struct SyncTransferWndRefresh {
    bool scanning = false;  // only statusText applies
    QString statusText;
    bool statusChanged = false;
    QString filePathNote;
    int filePercent = 0;
    QString filePath;
    QString fileSize;
    QString fileTimeLeft;
    QString transferRate;
    QString transferSizeInfo;
    bool transferSizeChanged = false;
    double taskPercent = 0.0;
};

// The window's controls as the controller drives them.
class SyncTransferWndView {
public:
    virtual ~SyncTransferWndView() = default;
    virtual void setWindowTitle(const QString& title) = 0;
    // Captions: the path's, size, time left, rate, total size, status; the
    // close button.
    virtual void setCaptions(const QString& path, const QString& fileSize, const QString& timeLeft, const QString& rate,
                             const QString& totalSize, const QString& status, const QString& close) = 0;
    virtual void applyRefresh(const SyncTransferWndRefresh& refresh) = 0;
    // Every value field empty, both bars at 0.
    virtual void clearFields() = 0;
    virtual void closeView() = 0;
};

class SyncTransferWndController : public QObject {
public:
    // Lives on the GUI thread; the view belongs to the caller and must
    // outlive the controller's last call.
    explicit SyncTransferWndController(SyncTransferWndView* view, QObject* parent = nullptr);
    ~SyncTransferWndController() override;

    // Title, captions, the scan message; starts listening for the shell's
    // "CloseChildWindowsNotification".
    void awakeFromNib();
    void initControlsTitle();
    static QString getStr(const QString& text) { return text.isNull() ? QStringLiteral("") : text; }
    void setScanMsg(const QString& text);
    QString scanMSG() const;
    bool bShow() const { return m_bShow.load(); }
    void setBShow(bool value) { m_bShow.store(value); }

    // From any thread (the caller keeps the controller alive across the
    // call): reads the task there, shows the result on the GUI thread.
    // Nothing while the window is not shown.
    void refreshPrgBarInfo(SyncTask* task);
    void refreshPrgBarInfo(const SyncTransferSnapshot& snapshot);
    // The values of a refresh (pure).
    static SyncTransferWndRefresh computeRefresh(const SyncTransferSnapshot& snapshot);

    // GUI thread: not shown any more, fields cleared, the view closed.
    void endModalAndCloseView();
    void closeWnd() { endModalAndCloseView(); }
    void handleCloseChildWindowsNotification() { endModalAndCloseView(); }
    void reInit();
    // Called by the view when its modal run ends (the caller releases the
    // controller afterwards).
    std::function<void()> onClosed;

private:
    SyncTransferWndView* m_view;
    std::atomic<bool> m_bShow{false};
    mutable std::mutex m_mutex;
    QString m_scanMSG{QStringLiteral("")};
    QMetaObject::Connection m_closeAll;
};

// The progress window as the widgets make it: shown (not waited for) with
// the scan message; its controller, owned by the window, is answered. Null
// while no maker is installed.
using SyncTransferWindowMaker = std::function<SyncTransferWndController*(const QString& scanMessage)>;
void setSyncTransferWindowMaker(SyncTransferWindowMaker maker);
SyncTransferWndController* showSyncTransferWindow(const QString& scanMessage);

}  // namespace foldersync
