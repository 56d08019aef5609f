/*
 * Runs the search form and turns its fields into a SearchConditionInfo. awakeFromNib fills the
 * view, action passes the view's named actions to the methods, and OKAction checks the fields and
 * builds the condition. The view's texts are what OKAction reads; m_UISelectedPath only seeds the
 * folder field and remembers a picked folder. m_nType records how the dialog ended and decides
 * whether getSearchConditionInfo hands anything out, so callers should ask once the dialog has
 * closed.
 */
#include "server/SearchSettingDlg.h"

#include "shell/Neighbours.h"

#include <LoadString.h>

#include <QTimeZone>

namespace server {

namespace {

// Names of the view's fields. dateOf is given the two date names as literals, so a change here has
// to be made there as well.
const QString kSearchName = QStringLiteral("searchName");
const QString kSearchPath = QStringLiteral("searchPath");
const QString kMiniSize = QStringLiteral("miniSize");
const QString kMaxSize = QStringLiteral("maxSize");
const QString kFilterTimeBtn = QStringLiteral("filterTimeBtn");
const QString kFilterSizeBtn = QStringLiteral("filterSizeBtn");
const QString kFromDate = QStringLiteral("fromDate");
const QString kToDate = QStringLiteral("toDate");

// Local time in whole seconds and without an offset, the form that dateOf reads back as local
// time.
QString dateText(const QDateTime& date) { return date.toLocalTime().toString(Qt::ISODate); }

}  // namespace

SearchSettingDlg::SearchSettingDlg() : FormController(QStringLiteral("SearchSettingDlg")) {}

SearchSettingDlg::~SearchSettingDlg() = default;

void SearchSettingDlg::setUISelectedPath(const QString& path) {
    std::lock_guard<std::mutex> guard(m_pathLock);
    m_UISelectedPath = path;
}

QString SearchSettingDlg::UISelectedPath() const {
    std::lock_guard<std::mutex> guard(m_pathLock);
    return m_UISelectedPath;
}

// The dialog keeps ownership: the pointer ends with the dialog or with the next OK that gets past
// the name and folder checks.
const SearchConditionInfo* SearchSettingDlg::getSearchConditionInfo() const {
    // A condition made by an OK that a check stopped stays behind when the
    // user then cancels: it is not handed out.
    return m_nType == 1 ? nullptr : m_pSearchInfo.get();
}

void SearchSettingDlg::awakeFromNib() {
    m_nType = 0;
    // Taken once, so that both date fields start out equal and the range is not the wrong way
    // round.
    const QString now = dateText(QDateTime::currentDateTime());
    view().setText(kFromDate, now);
    view().setText(kToDate, now);
    view().setText(kSearchPath, UISelectedPath());
    view().setWindowTitle(text("simpleWndTitle") + QStringLiteral(" - ") + text("SearchToolTip"));
    view().setText(QStringLiteral("inputSearchDescription"), text("SearchName"));
    view().setText(QStringLiteral("serverSearchDescription"), text("SearchFolder"));
    view().setText(QStringLiteral("modifyTimeFromDescription"), text("FormWithSpace"));
    view().setText(QStringLiteral("modifyTimeToDescription"), text("StringTo"));
    view().setText(QStringLiteral("minimumSizeDescription"), text("StringMinimum"));
    view().setText(QStringLiteral("maximumSizeDescription"), text("StringMaximum"));
    view().setText(kFilterTimeBtn, text("SearchFilterByTime"));
    view().setText(kFilterSizeBtn, text("SearchFilteBySize"));
    view().setText(QStringLiteral("selectServerPathBtn"), text("SelectFolder"));
    view().setText(QStringLiteral("okBtn"), text("OKButtonTitle"));
    view().setText(QStringLiteral("cancelBtn"), text("CancelButtonTitle"));
    view().setChecked(kFilterTimeBtn, false);
    view().setChecked(kFilterSizeBtn, false);
    // Both actions read their boxes, so they run after the boxes were cleared; this leaves the two
    // date and two size fields disabled at the start.
    filterTimeAction();
    filterSizeAction();
}

void SearchSettingDlg::action(const QString& name) {
    if (name == QLatin1String("OKAction"))
        OKAction();
    else if (name == QLatin1String("cancelAction"))
        cancelAction();
    else if (name == QLatin1String("selectPathAction"))
        selectPathAction();
    else if (name == QLatin1String("filterTimeAction"))
        filterTimeAction();
    else if (name == QLatin1String("filterSizeAction"))
        filterSizeAction();
    else if (name == QLatin1String("searchEndTime"))
        searchEndTime();
}

void SearchSettingDlg::windowWillClose() { m_nType = 1; }

void SearchSettingDlg::filterTimeAction() {
    const bool on = view().isChecked(kFilterTimeBtn);
    view().setEnabled(kFromDate, on);
    view().setEnabled(kToDate, on);
}

void SearchSettingDlg::filterSizeAction() {
    const bool on = view().isChecked(kFilterSizeBtn);
    view().setEnabled(kMiniSize, on);
    view().setEnabled(kMaxSize, on);
}

// A text with an offset is converted to local time. An unreadable text comes back as an invalid
// date, which callers have to test for.
QDateTime SearchSettingDlg::dateOf(const char* field) const {
    QDateTime date = QDateTime::fromString(view().text(QString::fromLatin1(field)), Qt::ISODate);
    return date.isValid() ? date.toLocalTime() : date;
}

void SearchSettingDlg::searchEndTime() {
    const QDateTime from = dateOf("fromDate");
    const QDateTime to = dateOf("toDate");
    // From the 10th at 08:00 with a to date on the 9th, the to date becomes the 11th at 08:00. The
    // step is 86400 elapsed seconds, so across a clock change the hour shifts. Equal dates stay as
    // they are.
    if (from.isValid() && to.isValid() && to < from) view().setText(kToDate, dateText(from.addSecs(86400)));
}

// The flag reads against its name: true gives the end of the day, and OKAction passes it for the
// to date. startOfDay also copes with days on which the time zone skips midnight.
QDateTime SearchSettingDlg::setSearchDate(const QDateTime& date, bool bFromDate) {
    if (!date.isValid()) return {};
    const QDate day = date.toLocalTime().date();
    if (!bFromDate) return day.startOfDay();
    return QDateTime(day, QTime(23, 59, 59));
}

void SearchSettingDlg::currentSelectedServerPath(const QString& path) { view().setText(kSearchPath, path); }

void SearchSettingDlg::selectPathAction() {
    // The picker comes from a replaceable factory; with no factory, or none made, the button does
    // nothing.
    const auto make = Neighbours::current().makeSelectSyncSvrPathWindow;
    std::unique_ptr<SelectSyncSvrPathViewController> picker = make ? make() : nullptr;
    if (!picker) return;
    picker->setHeadTitle(text("SearchSeletedPathTitle"));
    picker->setBSearch(true);
    // Any result but 0 leaves both the folder field and the stored path alone.
    if (picker->runModal() != 0) return;
    const QString path = picker->currentSelectedPath();
    if (path.isEmpty()) return;
    currentSelectedServerPath(path);
    setUISelectedPath(path);
}

void SearchSettingDlg::OKAction() {
    const QString name = view().text(kSearchName);
    if (name.isEmpty()) {
        message(text("SearchNameIsEmpty"));
        return;
    }
    // Read from the field and not from UISelectedPath, so a folder typed by hand counts.
    const QString folder = view().text(kSearchPath);
    if (folder.isEmpty()) {
        message(text("SearchFodlerIsEmpty"));
        return;
    }
    // Starting from a new object keeps filters of an earlier, stopped OK out of this one.
    m_pSearchInfo = std::make_unique<SearchConditionInfo>();
    m_pSearchInfo->setStrSearchName(name);
    if (view().isChecked(kFilterTimeBtn)) {
        const QDateTime from = dateOf("fromDate");
        const QDateTime to = dateOf("toDate");
        // The wrong way round: the user sees both dates; nothing is said.
        if (!from.isValid() || !to.isValid() || from > to) return;
        m_pSearchInfo->setBFilterTime(true);
        // Widens the range to whole days: from the 10th at 08:00 to the 12th at 08:00 becomes the
        // 10th at 00:00:00 to the 12th at 23:59:59.
        m_pSearchInfo->setModifyTimeStart(setSearchDate(from, false));
        m_pSearchInfo->setModifyTimeEnd(setSearchDate(to, true));
    } else {
        m_pSearchInfo->setBFilterTime(false);
    }
    if (view().isChecked(kFilterSizeBtn)) {
        const QString minText = view().text(kMiniSize);
        const QString maxText = view().text(kMaxSize);
        if (minText.isEmpty() && maxText.isEmpty()) {
            message(text("SetSearchSize", QStringLiteral("SetSearchSize")));
            return;
        }
        // The fields are in KB and the condition in bytes: "2" becomes 2048. An empty field
        // converts to 0.
        const quint64 minSize = minText.toULongLong() * 1024;
        const quint64 maxSize = maxText.toULongLong() * 1024;
        // Equal bounds are refused too: "5" and "5" give 5120 twice. With no maximum the
        // comparison is skipped, since its 0 would lie below any minimum.
        if (!maxText.isEmpty() && minSize >= maxSize) {
            message(text("SearchSizeInvalid", QStringLiteral("SearchSizeInvalid")));
            return;
        }
        m_pSearchInfo->setBFilterSize(true);
        m_pSearchInfo->setMaxSize(maxText.isEmpty() ? 0 : maxSize);
        m_pSearchInfo->setMinSize(minText.isEmpty() ? 0 : minSize);
    } else {
        m_pSearchInfo->setBFilterSize(false);
    }
    m_pSearchInfo->setStrSearchFolderPath(folder);
    // Set before the window closes, so that a caller coming back from the modal run finds the
    // result in place; cancelAction keeps the same order.
    m_nType = 0;
    closeWindow();
}

void SearchSettingDlg::cancelAction() {
    m_nType = 1;
    closeWindow();
}

}  // namespace server
