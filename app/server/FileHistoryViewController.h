#pragma once
// The version-history window of a server file ("FileHistoryViewController.ui"
// shows it): the versions the service keeps, a hint on how versions are kept
// (or on the user's rights in a share), and three commands: roll the file
// back to a version, download a version into the local pane's folder, and the
// service's settings page (its subscription page for a free account).
//
//   server::FileHistoryViewController history;
//   history.setFilePath("/Projects/plan.txt");
//   history.setPermissionID(node->permission());
//   history.windowDidLoad();      // GUI thread: hint, then the versions
//                                 // fetched on a worker under the wait dialog
//   ... selectTableViewRow(1); rollbackAction(); downloadAction(); ...
//   history.bClickedSettingButton(), history.bUpgrade()   // read by the pane
//
// The window is the view: it shows the texts and the rows and follows
// changed(); closeRequested() ends its modal run (the settings button).
//
// Buttons of the selected row by the opener's permission: below 3 none, 3 to
// 6 download, 7 and more download and, unless the row is the newest version
// (its number equals the row count), rollback. No row selected: none.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QThread;

namespace server {

// One stored version of a server file.
struct FileHistoryInfo {
    qint64 versionID = 0;
    quint64 fileID = 0;  // the stored version's own id (the service's ids are unsigned), sent back on rollback
    qint64 filesize = 0;
    qint64 permissionID = 0;
    QString modifyTime;  // display texts
    QString createTime;
    QString modifyUser;
    QString fileSvrPath;  // the stored version's server path (local characters)
    QString filename;     // local characters
    QString md5;
};

class FileHistoryViewController : public QObject {
    Q_OBJECT
public:
    // Texts a version takes in the reply's flat list.
    static constexpr int kTextsPerVersion = 10;

    explicit FileHistoryViewController(QObject* parent = nullptr);

    void setFilePath(const QString& path) { m_filePath = path; }
    QString filePath() const { return m_filePath; }
    void setPermissionID(int permission) { m_permissionID = permission; }
    int permissionID() const { return m_permissionID; }
    // The account is not a paid one (set at load).
    bool bUpgrade() const { return m_bUpgrade; }
    bool bClickedSettingButton() const { return m_bClickedSettingButton; }
    // The code of the last request.
    quint64 ret() const { return m_ret; }

    // GUI thread: the hint, then the versions under the wait dialog.
    void windowDidLoad();

    // What the window shows.
    QString settingText() const { return m_settingText; }
    // Null: the button keeps its own title.
    QString settingButtonTitle() const { return m_settingButtonTitle; }
    // In a share: no settings button; the two others share the width.
    bool settingButtonHidden() const { return m_settingButtonHidden; }
    bool noFilesHidden() const { return m_noFilesHidden; }
    bool rollbackEnabled() const { return m_rollbackEnabled; }
    bool downloadEnabled() const { return m_downloadEnabled; }
    const QList<FileHistoryInfo>& rows() const { return m_rows; }
    int selectedRow() const { return m_selectedRow; }

    // The table's selection (-1: none).
    void selectTableViewRow(int row);
    // "ConfirmRollback" first; then the file takes the selected version's
    // bytes, the list is fetched again and the file's folder refreshed.
    void rollbackAction();
    // The selected version into the local pane's folder under the file's own
    // name, as a download of task mode 7; an existing local file of that
    // name is replaced only after "replaceHint" is answered Yes.
    void downloadAction();
    // The settings or subscription page (with automatic logon); the run ends.
    void settingAction();

    // Rows of a flat reply list, complete groups of ten only.
    static QList<FileHistoryInfo> rowsOfReply(const QStringList& values);
    // The display text of a server date ("06/01/2020 17:30:00"); empty when
    // it does not read.
    static QString displayTime(const QString& serverDate);
    // A name that stays one entry of a local folder (not "", "." or "..", no
    // "/" and no NUL).
    static bool isSafeLocalName(const QString& name);

Q_SIGNALS:
    // Texts or button states changed.
    void changed();
    // The rows were rebuilt (after a fetch).
    void rowsChanged();
    // The modal run is to end.
    void closeRequested();

private:
    // Worker bodies under the wait dialog.
    void fetchProc(QThread* self);
    void rollbackProc(QThread* self, quint64 fileID);
    void getFileHistory();
    // After a fetch: rows (only for a code of 0), the no-versions text and
    // the buttons.
    void reloadTableView();
    void refreshButtonState();
    const FileHistoryInfo* selectedInfo() const;

    QString m_filePath;
    int m_permissionID = 0;
    bool m_bUpgrade = false;
    bool m_bNeedGetFileHisotry = false;  // spelling kept
    bool m_bClickedSettingButton = false;
    quint64 m_ret = 0;
    // Written by the worker while the GUI thread waits in the dialog.
    QStringList m_fileHistoryArray;
    QString m_settingText = QStringLiteral("");
    QString m_settingButtonTitle;
    bool m_settingButtonHidden = false;
    bool m_noFilesHidden = true;
    bool m_rollbackEnabled = false;
    bool m_downloadEnabled = false;
    QList<FileHistoryInfo> m_rows;
    int m_selectedRow = -1;
};

// Runs the history window modally over the controller (the widgets install
// it; GUI thread). Without one the pane opens nothing.
using HistoryWindowRunner = void (*)(FileHistoryViewController& controller);
void setHistoryWindowRunner(HistoryWindowRunner runner);
HistoryWindowRunner historyWindowRunner();

}  // namespace server
