#pragma once
// The conditions of a server search ("SearchSettingDlg"): the name, the
// folder (typed, or picked with the server-folder picker), and optionally a
// modification-time range and a size range in KB.
//
// Its life, one per search: made, given the folder (setUISelectedPath), run
// modally; then the caller reads the condition (getSearchConditionInfo) and
// the button that closed it (GetBntAction) before letting it go.
//
// OK checks the fields in order; a check that fails shows its message (or,
// for a time range the wrong way round, nothing) and leaves the dialog open.
// Each OK that passes the name and folder checks makes a new condition. A
// dialog closed by Cancel, or by its window's close box, hands out no
// condition, whatever an earlier OK made.
//
// The date pickers' values are ISO 8601 texts in the view ("fromDate",
// "toDate"), read as local times.
#include "shell/FormController.h"

#include <SearchConditionInfo.h>

#include <QDateTime>
#include <QString>

#include <memory>
#include <mutex>

namespace server {

class SearchSettingDlg : public FormController {
public:
    SearchSettingDlg();
    ~SearchSettingDlg() override;

    // The folder to search in (atomic: the caller's and the picker's).
    void setUISelectedPath(const QString& path);
    QString UISelectedPath() const;
    // The condition of the last OK; null before one and when the dialog was
    // cancelled.
    const SearchConditionInfo* getSearchConditionInfo() const;
    // The button that closed the dialog: 0 OK, 1 Cancel.
    int GetBntAction() const { return m_nType; }

    void action(const QString& name) override;
    // The close box counts as Cancel.
    void windowWillClose() override;

    void OKAction();
    void cancelAction();
    // The server-folder picker in search mode; a folder picked goes into the
    // folder field and UISelectedPath.
    void selectPathAction();
    // Each box enables or disables its pair of fields.
    void filterTimeAction();
    void filterSizeAction();
    // A to date earlier than the from date becomes the from date plus a day.
    void searchEndTime();
    // Puts the path into the folder field.
    void currentSelectedServerPath(const QString& path);
    // The date's day (Gregorian calendar, the system time zone) at 00:00:00,
    // or at 23:59:59 when bFromDate is set.
    static QDateTime setSearchDate(const QDateTime& date, bool bFromDate);

protected:
    void awakeFromNib() override;

private:
    QDateTime dateOf(const char* field) const;

    int m_nType = 0;
    std::unique_ptr<SearchConditionInfo> m_pSearchInfo;
    mutable std::mutex m_pathLock;
    QString m_UISelectedPath;
};

}  // namespace server
