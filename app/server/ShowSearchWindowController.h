#pragma once
// The results window of the server pane's search ("ShowSearchWindowController"):
// one row per hit, a double-click picks one for the pane to open.
//
// Its life, one per search:
//   made on the GUI thread, given the folder searched (setSearchPath)
//   --> addSearchInfoToArray on the search's worker, one row per hit (rows
//       kept in a plain list under a lock; bShowDlg set by the first)
//   --> showInWindow on the GUI thread once the worker has ended: the table's
//       model is built from the rows, the window runs modally over the main
//       window until a double-click picks a row (selectedPath, bFolder) or
//       the window is closed (nothing picked: selectedPath stays nil)
//
// The table holds one row selected at all times (never none, never more).
// Row dictionaries hold "NameKind" (the hit's last path component),
// "ParentPath", "PathKind" (the folder word, or the extension, a blank and
// the file word), "ModifyTime" ("yyyy-MM-dd HH:mm:ss", local time) and
// "SizeSort" (the size, qint64), and "ServiceName" (whether the service
// named the hit with a name it takes, SearchResultInfo::bServiceName).
#include "shell/FormController.h"

#include <SearchResultInfo.h>

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>

class QAbstractItemModel;
class QItemSelectionModel;

namespace server {

class ShowSearchWindowController : public FormController {
public:
    // init: no rows, nothing picked.
    ShowSearchWindowController();
    ~ShowSearchWindowController() override;

    void setSearchPath(const QString& path);
    QString searchPath() const;
    // Any thread: one row for the hit (its folderPath is the item's path).
    void addSearchInfoToArray(const SearchResultInfo& info);
    QList<QVariantMap> searchResultArray() const;
    bool bShowDlg() const { return m_bShowDlg.load(); }

    // GUI thread: shows the rows and runs the window until a pick or close.
    void showInWindow();
    // The pick: the item's server path (nil when none) and whether it is a
    // folder.
    QString selectedPath() const { return m_selectedPath; }
    bool bFolder() const { return m_bFolder; }
    // Whether the pick's name is one the service takes (true when none).
    bool bServiceName() const { return m_bServiceName; }

    void action(const QString& name) override;
    // The first selected row is picked and the window closes; nothing
    // without a selected row.
    void doubleClickRow();
    void closeWindow();
    void selectTableViewRow();
    void didEndSheet(int returnCode);

    // The cell hook of the table, by column key and row: the name cell's
    // image (Qt::DecorationRole: the small server icon of the item) and the
    // size cell's title (Qt::DisplayRole: formatFileSize, "Zero bytes" for a
    // file of 0 bytes as in the panes); invalid for any other cell, and for a
    // row out of range. The date cells show the row's date as the panes do.
    QVariant tableView(const QString& column, int row, int role) const;

    // "" for 0 or less; then bytes ("1 byte"), KB, MB (one decimal) or GB (two), "."
    // whatever the locale; the unit words are not translated.
    static QString formatFileSize(qint64 size);
    // The size as unsigned decimal digits.
    static QString sizeToStirng(qint64 size);  // spelling kept

    // The column keys by position and their title keys.
    static const QStringList& columnKeys();
    // The table's model and selection (built at showInWindow; tests).
    QAbstractItemModel* model() const;
    QItemSelectionModel* selection() const;

protected:
    void awakeFromNib() override;

private:
    class Model;
    // The localised folder word ("stringFolder").
    static QString folderWord();
    void keepOneSelected();

    mutable std::mutex m_rowsLock;
    QList<QVariantMap> m_rows;
    std::atomic<bool> m_bShowDlg{false};
    QString m_searchPath = QStringLiteral("");
    QString m_selectedPath;
    bool m_bFolder = false;
    bool m_bServiceName = true;
    std::unique_ptr<Model> m_model;
    std::unique_ptr<QItemSelectionModel> m_selection;
};

}  // namespace server
