// The server pane's search: the size texts of the results window, the
// conditions dialog's checks, the pages of hits against the emulator and
// opening the hit the user picks.
#include "ServerPaneFixture.h"

#include "../queue/EnglishTables.h"
#include "../shell/ScriptedForms.h"

#include "server/EditFileConflict.h"
#include "server/MonitorOpenFileCachePath.h"
#include "server/SearchSettingDlg.h"
#include "server/ServerCachePath.h"
#include "server/ShowSearchWindowController.h"

#include "server/widgets/ServerWidgets.h"

#include "shell/FMGlobalFunction.h"
#include "shell/UnsavableNames.h"
#include "shell/WorkerDialog.h"
#include "shell/widgets/FormWindow.h"

#include <StringFormat.h>
#include <TestHome.h>
#include <ZoneGuard.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QUrlQuery>

#include <clocale>
#include <optional>

namespace {

using server::SearchSettingDlg;
using server::ShowSearchWindowController;
using vlmtest::ScriptedFormView;
using vlmtest::ZoneGuard;

// Paths under which the emulator records requests and takes delays and forced statuses. The tests
// in this file use them for both, so a fault and the count of requests always concern the same
// page.
const QString kSearch = QStringLiteral("/api/File/Search.aspx");
const QString kListing = QStringLiteral("/api/file/GetFolderFileList.aspx");
// Names by which a form gets its script and shows up in the trace, as in kSettingDlg +
// ".endModal". The real windows carry the same strings as object names, by which the layout tests
// find them.
const QString kSettingDlg = QStringLiteral("SearchSettingDlg");
const QString kResults = QStringLiteral("ShowSearchWindowController");

// Reads the string tables at the time of the call, so expectations follow the loaded texts instead
// of repeating them. The EnglishTables object of the test must therefore exist before the first
// call.
QString text(const char* key, const char* fallback = "") {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

// A form value of a request, from its query or its body.
QString param(const vlmtest::EmulatorRequest& request, const char* key) {
    // The query is looked at before the body, so a key present in both is answered from the query.
    for (const QByteArray& form : {request.query, request.body}) {
        const QUrlQuery query(QString::fromUtf8(form));
        // Presence is asked first, so a key sent with an empty value ends the search here and does
        // not fall through to the body. FullyDecoded undoes the percent escapes: "%5CHits" comes
        // back as "\Hits".
        if (query.hasQueryItem(QString::fromLatin1(key)))
            return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    }
    // A key in neither form gives a null string. Callers that turn it into a number read 0 then,
    // so a request without "page" would look like one for page 0.
    return QString();
}

// ------------------------------------------------------------ size texts

TEST(SearchSizeTextTest, SizesReadTheSameInEveryLocale) {
    // One size with the two texts made from it: text is what formatFileSize shows, digits is the
    // plain number from sizeToStirng.
    struct Case {
        qint64 size;
        const char* text;
        const char* digits;
    };
    // The rows sit on the borders between units. KB has no decimals, MB one and GB two: 1572864 /
    // 1048576 gives "1.5 MB". 1048575 is one byte short of a MB, so it stays in KB and rounds up
    // to "1024 KB". Zero and negative sizes have no text, while the digits read the value as
    // unsigned 64 bit, so -1 becomes 18446744073709551615.
    const Case cases[] = {
        {0, "", "0"},
        {-1, "", "18446744073709551615"},
        {1, "1 byte", "1"},
        {1023, "1023 bytes", "1023"},
        {1024, "1 KB", "1024"},
        {1048575, "1024 KB", "1048575"},
        {1048576, "1.0 MB", "1048576"},
        {1572864, "1.5 MB", "1572864"},
        {1073741824, "1.00 GB", "1073741824"},
        {5368709120, "5.00 GB", "5368709120"},
    };
    // Both the Qt default locale and the C numeric locale are process-wide. They are kept here and
    // put back at the end, or later tests in this process would format numbers with a comma.
    const QLocale before = QLocale();
    // A null name only asks for the current locale. The returned text may be overwritten by the
    // next setlocale call, hence the copy into a std::string.
    const std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
    std::vector<const char*> locales = {"C"};
    // A decimal comma where the system has such a locale.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            // The first name the system accepts is enough. Where none is installed, the list stays
            // at "C" and the test still checks that one.
            locales.push_back(name);
            break;
        }
    for (const char* name : locales) {
        SCOPED_TRACE(name);
        std::setlocale(LC_NUMERIC, name);
        // Both locales change together, because a number may be formatted through Qt or through
        // the C library. German stands in for the French name too, as both write a decimal comma.
        QLocale::setDefault(QString::fromLatin1(name) == QLatin1String("C") ? QLocale::c() : QLocale(QLocale::German));
        for (const Case& c : cases) {
            EXPECT_EQ(ShowSearchWindowController::formatFileSize(c.size), QString::fromUtf8(c.text)) << c.size;
            EXPECT_EQ(ShowSearchWindowController::sizeToStirng(c.size), QString::fromUtf8(c.digits)) << c.size;
        }
    }
    std::setlocale(LC_NUMERIC, numeric.c_str());
    QLocale::setDefault(before);
}

// ------------------------------------------------------ conditions dialog

class SearchSettingDlgTest : public ::testing::Test {
protected:
    // Runs a dialog on the folder with the script as the user.
    std::unique_ptr<SearchSettingDlg> run(const QString& folder, vlmtest::FormScript script) {
        // The folder and the script have to be in place before runModal, which plays the script
        // and returns when the dialog is done. The dialog is handed back because its answer and
        // its search condition are read from it afterwards, so the caller must keep it while using
        // the condition pointer.
        auto dialog = std::make_unique<SearchSettingDlg>();
        dialog->setUISelectedPath(folder);
        forms.script(kSettingDlg, std::move(script));
        dialog->runModal();
        return dialog;
    }
    // Everything the presenter has shown since the fixture was built, not just what the last
    // dialog brought.
    QStringList messages() const {
        QStringList out;
        for (const auto& s : presenter.shown()) out << s.informative;
        return out;
    }
    // Writes the two fields that a search needs, straight into the view's texts as if typed; no
    // action of the dialog is triggered by it.
    static void fill(ScriptedFormView& view, const QString& name, const QString& folder) {
        view.texts[QStringLiteral("searchName")] = name;
        view.texts[QStringLiteral("searchPath")] = folder;
    }

    // Members are built in this order and destroyed in reverse: the string tables are there before
    // the presenter, the neighbours and the forms, and go last.
    vlmtest::EnglishTables tables;
    vlmtest::ScriptedPresenter presenter;
    vlmtest::RecordingNeighbours fakes;
    vlmtest::ScriptedForms forms;
};

TEST_F(SearchSettingDlgTest, OpensWithTheFolderAndBothFiltersOff) {
    // Stays null if the script never runs. The checks inside the script would then be skipped
    // without a failure, so the test asserts it after the run.
    ScriptedFormView* seen = nullptr;
    QMap<QString, bool> enabledAfterTicks;
    auto dialog = run(QStringLiteral("/Documents"), [&](ScriptedFormView& view) {
        seen = &view;
        EXPECT_EQ(view.title, text("simpleWndTitle") + " - " + text("SearchToolTip"));
        EXPECT_EQ(view.text("searchPath"), QStringLiteral("/Documents"));
        EXPECT_EQ(view.text("okBtn"), text("OKButtonTitle"));
        EXPECT_EQ(view.text("filterSizeBtn"), text("SearchFilteBySize"));
        EXPECT_FALSE(view.isChecked("filterTimeBtn"));
        EXPECT_FALSE(view.isChecked("filterSizeBtn"));
        for (const char* field : {"fromDate", "toDate", "miniSize", "maxSize"})
            EXPECT_FALSE(view.isEnabled(QString::fromLatin1(field))) << field;
        // Both dates show today.
        EXPECT_EQ(QDateTime::fromString(view.text("fromDate"), Qt::ISODate).date(), QDate::currentDate());
        EXPECT_EQ(QDateTime::fromString(view.text("toDate"), Qt::ISODate).date(), QDate::currentDate());
        // Each box enables its own pair only.
        view.tick(QStringLiteral("filterTimeBtn"), true, QStringLiteral("filterTimeAction"));
        // This snapshot falls between the two boxes: only the time box is ticked here, so the
        // dates must be enabled and the sizes not. The ticks after it swap the two, and that final
        // state is read through seen once the dialog is done.
        for (const char* field : {"fromDate", "toDate", "miniSize", "maxSize"})
            enabledAfterTicks[QString::fromLatin1(field)] = view.isEnabled(QString::fromLatin1(field));
        view.tick(QStringLiteral("filterSizeBtn"), true, QStringLiteral("filterSizeAction"));
        view.tick(QStringLiteral("filterTimeBtn"), false, QStringLiteral("filterTimeAction"));
        view.press(QStringLiteral("cancelAction"));
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(enabledAfterTicks,
              (QMap<QString, bool>{{"fromDate", true}, {"toDate", true}, {"miniSize", false}, {"maxSize", false}}));
    // The time box was unticked last, so its fields are off again while the size fields, ticked in
    // between, stay on.
    EXPECT_FALSE(seen->isEnabled("fromDate"));
    EXPECT_TRUE(seen->isEnabled("miniSize"));
    EXPECT_TRUE(seen->isEnabled("maxSize"));
    // 1 is the answer of a dialog that was not accepted, 0 that of an accepted OK. Without an
    // accepted OK there is no condition object at all, so callers have to test the pointer.
    EXPECT_EQ(dialog->GetBntAction(), 1);
    EXPECT_EQ(dialog->getSearchConditionInfo(), nullptr);
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(SearchSettingDlgTest, OkChecksTheFieldsInOrder) {
    const QString day = QStringLiteral("2026-03-10T12:00:00");
    const QString later = QStringLiteral("2026-03-12T08:30:00");
    // One run of the dialog. For times and sizes an absent value means the box stays unticked,
    // which differs from a pair of empty strings: there the box is ticked and its fields are left
    // empty.
    struct Case {
        const char* name;
        const char* search;
        const char* folder;
        std::optional<std::pair<QString, QString>> times;  // from, to (box ticked)
        std::optional<std::pair<QString, QString>> sizes;  // min, max (box ticked)
        bool timeOffAgain;                                 // the time box unticked before OK
        bool cancelAfter;                                  // Cancel pressed after OK
        const char* message;                               // key of the message, or nullptr
        bool condition;                                    // a condition handed out
        quint64 minSize, maxSize;
    };
    // Sizes are entered in KB and handed out in bytes: "10" becomes 10 * 1024 = 10240. One empty
    // side leaves that bound at 0, both empty is refused, and the minimum must be below the
    // maximum, so 10 and 10 fails. Inverted times stop OK without a message. With the time box off
    // again the same inverted times are not looked at and the search goes through.
    const Case cases[] = {
        {"plain", "plan", "/Documents", {}, {}, false, false, nullptr, true, 0, 0},
        {"empty name", "", "/Documents", {}, {}, false, false, "SearchNameIsEmpty", false, 0, 0},
        {"empty folder", "plan", "", {}, {}, false, false, "SearchFodlerIsEmpty", false, 0, 0},
        {"sizes both empty",
         "plan",
         "/",
         {},
         std::pair{QString(""), QString("")},
         false,
         false,
         "SetSearchSize",
         false,
         0,
         0},
        {"min equals max",
         "plan",
         "/",
         {},
         std::pair{QString("10"), QString("10")},
         false,
         false,
         "SearchSizeInvalid",
         false,
         0,
         0},
        {"min above max",
         "plan",
         "/",
         {},
         std::pair{QString("11"), QString("10")},
         false,
         false,
         "SearchSizeInvalid",
         false,
         0,
         0},
        {"min only", "plan", "/", {}, std::pair{QString("10"), QString("")}, false, false, nullptr, true, 10240, 0},
        {"max only", "plan", "/", {}, std::pair{QString(""), QString("20")}, false, false, nullptr, true, 0, 20480},
        {"inverted times", "plan", "/", std::pair{later, day}, {}, false, false, nullptr, false, 0, 0},
        {"time box off again", "plan", "/", std::pair{later, day}, {}, true, false, nullptr, true, 0, 0},
        {"times", "plan", "/", std::pair{day, later}, {}, false, false, nullptr, true, 0, 0},
        {"cancel after a stopped OK",
         "plan",
         "/",
         {},
         std::pair{QString("10"), QString("10")},
         false,
         true,
         "SearchSizeInvalid",
         false,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The presenter's list grows over all the cases, so the messages of this case start at the
        // present size.
        const size_t shownBefore = presenter.shown().size();
        // An answer is queued just for the cases that expect a message, so none is left over to
        // answer a later case.
        if (c.message) presenter.answer(0);
        // The trace also lives across the cases; an endModal left from the previous one would pass
        // for this one's.
        forms.clearTrace();
        auto dialog = run(QStringLiteral("/Documents"), [&](ScriptedFormView& view) {
            fill(view, QString::fromUtf8(c.search), QString::fromUtf8(c.folder));
            if (c.times) {
                view.tick(QStringLiteral("filterTimeBtn"), true, QStringLiteral("filterTimeAction"));
                view.texts[QStringLiteral("fromDate")] = c.times->first;
                view.texts[QStringLiteral("toDate")] = c.times->second;
            }
            if (c.timeOffAgain) view.tick(QStringLiteral("filterTimeBtn"), false, QStringLiteral("filterTimeAction"));
            if (c.sizes) {
                view.tick(QStringLiteral("filterSizeBtn"), true, QStringLiteral("filterSizeAction"));
                view.texts[QStringLiteral("miniSize")] = c.sizes->first;
                view.texts[QStringLiteral("maxSize")] = c.sizes->second;
            }
            view.press(QStringLiteral("OKAction"));
            // A stopped OK leaves the dialog open, so Cancel can still be pressed. It must end as
            // a cancelled dialog, with nothing left of the refused OK.
            if (c.cancelAfter) view.press(QStringLiteral("cancelAction"));
        });
        // endModal in the trace says that the dialog was closed, not by which button. Where Cancel
        // follows OK, the closing is therefore not counted as OK's.
        const bool closedByOk = forms.trace().contains(kSettingDlg + ".endModal") && !c.cancelAfter;
        QStringList shown;
        for (size_t i = shownBefore; i < presenter.shown().size(); ++i) shown << presenter.shown()[i].informative;
        // The list is compared whole, so a second message, or one where none is expected, fails as
        // well.
        EXPECT_EQ(shown, c.message ? QStringList{text(c.message, c.message)} : QStringList());
        EXPECT_EQ(closedByOk, c.condition);
        const SearchConditionInfo* condition = dialog->getSearchConditionInfo();
        ASSERT_EQ(condition != nullptr, c.condition);
        // The answer is 1 also where OK was stopped and nobody pressed Cancel: it turns to 0 just
        // when OK is accepted.
        EXPECT_EQ(dialog->GetBntAction(), c.condition ? 0 : 1);
        if (!condition) continue;
        EXPECT_EQ(condition->strSearchName(), QString::fromUtf8(c.search));
        // The folder comes from the field, not from the path the dialog was opened with: the cases
        // that type "/" were opened on "/Documents".
        EXPECT_EQ(condition->strSearchFolderPath(), QString::fromUtf8(c.folder));
        EXPECT_EQ(condition->bFilterSize(), c.sizes.has_value());
        EXPECT_EQ(condition->minSize(), c.minSize);
        EXPECT_EQ(condition->maxSize(), c.maxSize);
        const bool timed = c.times && !c.timeOffAgain;
        EXPECT_EQ(condition->bFilterTime(), timed);
        if (timed) {
            // The clock times in the fields are dropped and the days taken whole: 12:00 on the
            // 10th becomes 00:00:00 of that day, and 08:30 on the 12th becomes 23:59:59. Files
            // changed late on the last day are thus still found.
            EXPECT_EQ(condition->modifyTimeStart(), QDateTime(QDate(2026, 3, 10), QTime(0, 0, 0)));
            EXPECT_EQ(condition->modifyTimeEnd(), QDateTime(QDate(2026, 3, 12), QTime(23, 59, 59)));
        }
        // Paging is the search's.
        EXPECT_EQ(condition->iPage(), 0);
    }
}

// The day bounds are the system zone's calendar days, also across a change
// to summer time.
TEST_F(SearchSettingDlgTest, DayBoundsFollowTheSystemZone) {
    // start and end are written with the zone's offset, so each names one instant whatever zone is
    // set while it is parsed.
    struct Case {
        const char* zone;
        QDate day;
        const char* start;  // ISO with the zone's offset
        const char* end;
    };
    // Berlin's offset changes within the day on both dates. On 29 March the day starts at +01:00
    // and ends at +02:00, so it has 23 hours; on 25 October it has 25. A bound made by adding 24
    // hours to the start would miss both. Tokyo and Sao Paulo keep one offset through the day.
    const Case cases[] = {
        {"Asia/Tokyo", QDate(2026, 3, 29), "2026-03-29T00:00:00+09:00", "2026-03-29T23:59:59+09:00"},
        {"Europe/Berlin", QDate(2026, 3, 29), "2026-03-29T00:00:00+01:00", "2026-03-29T23:59:59+02:00"},
        {"Europe/Berlin", QDate(2026, 10, 25), "2026-10-25T00:00:00+02:00", "2026-10-25T23:59:59+01:00"},
        {"America/Sao_Paulo", QDate(2026, 1, 15), "2026-01-15T00:00:00-03:00", "2026-01-15T23:59:59-03:00"},
    };
    for (const Case& c : cases) {
        // The zone holds for this pass of the loop. It has to be set before the first local
        // QDateTime is made below, since both the field's text and the dialog's bounds are worked
        // out in it.
        ZoneGuard guard(c.zone);
        SCOPED_TRACE(c.zone);
        // A local QDateTime prints without an offset, so the dialog reads the text as local time
        // in the zone under test. Noon is well away from the hour that is skipped or repeated.
        const QString noon = QDateTime(c.day, QTime(12, 0)).toString(Qt::ISODate);
        auto dialog = run(QStringLiteral("/"), [&](ScriptedFormView& view) {
            fill(view, QStringLiteral("x"), QStringLiteral("/"));
            view.tick(QStringLiteral("filterTimeBtn"), true, QStringLiteral("filterTimeAction"));
            view.texts[QStringLiteral("fromDate")] = noon;
            view.texts[QStringLiteral("toDate")] = noon;
            view.press(QStringLiteral("OKAction"));
        });
        const SearchConditionInfo* condition = dialog->getSearchConditionInfo();
        ASSERT_TRUE(condition);
        // Seconds since the epoch compare instants. Two equal clock readings with different
        // offsets would not pass here.
        EXPECT_EQ(condition->modifyTimeStart().toSecsSinceEpoch(),
                  QDateTime::fromString(QString::fromLatin1(c.start), Qt::ISODate).toSecsSinceEpoch());
        EXPECT_EQ(condition->modifyTimeEnd().toSecsSinceEpoch(),
                  QDateTime::fromString(QString::fromLatin1(c.end), Qt::ISODate).toSecsSinceEpoch());
        // The flag true asks for the end of the day. Called directly, the static function has to
        // agree with the bound the dialog made by itself.
        EXPECT_EQ(SearchSettingDlg::setSearchDate(QDateTime(c.day, QTime(12, 0)), true), condition->modifyTimeEnd());
    }
}

TEST_F(SearchSettingDlgTest, AnEndBeforeTheStartMovesToTheDayAfter) {
    struct Case {
        const char* from;
        const char* to;
        const char* expected;
    };
    // An end nine days before the start turns into the start plus one day, with the start's clock
    // time: 10 March 09:15 gives 11 March 09:15. An end equal to the start or after it is left
    // alone.
    const Case cases[] = {
        {"2026-03-10T09:15:00", "2026-03-01T09:15:00", "2026-03-11T09:15:00"},
        {"2026-03-10T09:15:00", "2026-03-10T09:15:00", "2026-03-10T09:15:00"},
        {"2026-03-10T09:15:00", "2026-04-01T00:00:00", "2026-04-01T00:00:00"},
    };
    for (const Case& c : cases) {
        QString to;
        // The correction belongs to the searchEndTime action, which a change of the end date
        // triggers. The text is copied out inside the script because the returned dialog is
        // dropped at the end of this statement.
        run(QStringLiteral("/"), [&](ScriptedFormView& view) {
            view.texts[QStringLiteral("fromDate")] = QString::fromLatin1(c.from);
            view.texts[QStringLiteral("toDate")] = QString::fromLatin1(c.to);
            view.press(QStringLiteral("searchEndTime"));
            to = view.text(QStringLiteral("toDate"));
        });
        EXPECT_EQ(QDateTime::fromString(to, Qt::ISODate), QDateTime::fromString(c.expected, Qt::ISODate)) << c.to;
    }
}

TEST_F(SearchSettingDlgTest, ThePickerInSearchModeFillsTheFolder) {
    // answer is what the picker's runModal gives back, 0 for OK and 1 for closed; picked is the
    // path it holds at that time.
    struct Case {
        const char* name;
        int answer;
        const char* picked;
        const char* folder;  // the field and UISelectedPath afterwards
    };
    // A path is taken over on OK with a non-empty path. In the second case the picker holds
    // "//bob/Music" but was closed, and in the third it was confirmed with nothing chosen: both
    // keep "/Documents".
    const Case cases[] = {
        {"picked", 0, "//bob/Music", "//bob/Music"},
        {"closed", 1, "//bob/Music", "/Documents"},
        {"OK without a folder", 0, "", "/Documents"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The trace is shared by the cases, and the check below compares the full list of calls.
        fakes.trace.clear();
        fakes.picker.answer = c.answer;
        fakes.picker.path = QString::fromUtf8(c.picked);
        QString field;
        auto dialog = run(QStringLiteral("/Documents"), [&](ScriptedFormView& view) {
            view.press(QStringLiteral("selectPathAction"));
            field = view.text(QStringLiteral("searchPath"));
        });
        // The order counts: the title and the search mode have to be set before runModal, since
        // the picker is already on its way once that is called.
        EXPECT_EQ(fakes.trace.calls(), (QStringList{"picker.title:" + text("SearchSeletedPathTitle"),
                                                    "picker.search:YES", "picker.runModal"}));
        EXPECT_EQ(field, QString::fromUtf8(c.folder));
        // The field and the path kept by the dialog must change together, or the next picker and
        // the search would start from different folders.
        EXPECT_EQ(dialog->UISelectedPath(), QString::fromUtf8(c.folder));
    }
    // Until the sync area's picker is there, the stand-in closes at once.
    Neighbours::install({});
    // The empty set installed above takes away the fake picker too, so the press reaches the
    // default one and the folder must stay as it was.
    auto dialog = run(QStringLiteral("/Documents"),
                      [](ScriptedFormView& view) { view.press(QStringLiteral("selectPathAction")); });
    EXPECT_EQ(dialog->UISelectedPath(), QStringLiteral("/Documents"));
}

// ---------------------------------------------------------- results window

TEST(SearchResultsWindowTest, RowsPickAndCellTexts) {
    vlmtest::EnglishTables tables;
    vlmtest::ScriptedForms forms;
    // One search hit as the service would report it: its full path, whether it is a folder, and
    // its size in bytes.
    struct Hit {
        const char* path;
        bool folder;
        qint64 size;
    };
    // The four paths cover the ways a path is split and its kind is named: a plain file, a folder
    // in a share, a name with two dots, and a name without an extension and with no content.
    const Hit hits[] = {
        {"/Documents/Report.txt", false, 26},
        {"//bob/Music", true, 4096},
        {"/Documents/Notes/archive.tar.gz", false, 3 * 1048576},
        {"/Documents/README", false, 0},
    };
    ShowSearchWindowController window;
    // The window has nothing to show until a hit is added; the same question is asked again after
    // the loop.
    EXPECT_FALSE(window.bShowDlg());
    window.setSearchPath(QStringLiteral("/Documents"));
    for (const Hit& h : hits) {
        SearchResultInfo info;
        info.setFolderPath(QString::fromUtf8(h.path));
        info.setBFolder(h.folder);
        info.setObjSize(h.size);
        info.setModifyTime(QDateTime(QDate(2021, 3, 5), QTime(12, 0, 1)));
        window.addSearchInfoToArray(info);
    }
    EXPECT_TRUE(window.bShowDlg());
    const QList<QVariantMap> rows = window.searchResultArray();
    ASSERT_EQ(rows.size(), 4);
    // SizeSort is the raw number of bytes and not the text in the table, so it can be compared as
    // a number when sorting.
    auto rowText = [&](int i) {
        const QVariantMap& r = rows[i];
        return QStringList{r["NameKind"].toString(), r["ParentPath"].toString(), r["PathKind"].toString(),
                           r["ModifyTime"].toString(), QString::number(r["SizeSort"].toLongLong())};
    };
    // The path is cut at its last slash, so "//bob/Music" gives "Music" in "//bob". The kind comes
    // from what follows the last dot: "archive.tar.gz" is a "gz File", README without a dot is
    // just "File", and a folder is "Folder" whatever its name.
    EXPECT_EQ(rowText(0), (QStringList{"Report.txt", "/Documents", "txt File", "2021-03-05 12:00:01", "26"}));
    EXPECT_EQ(rowText(1), (QStringList{"Music", "//bob", "Folder", "2021-03-05 12:00:01", "4096"}));
    EXPECT_EQ(rowText(2), (QStringList{"archive.tar.gz", "/Documents/Notes", "gz File", "2021-03-05 12:00:01",
                                       QString::number(3 * 1048576)}));
    EXPECT_EQ(rowText(3), (QStringList{"README", "/Documents", "File", "2021-03-05 12:00:01", "0"}));

    // Rows double-clicked in turn; the table keeps one row selected.
    struct Pick {
        int row;
        const char* path;
        bool folder;
    };
    for (const Pick& p : {Pick{1, "//bob/Music", true}, Pick{2, "/Documents/Notes/archive.tar.gz", false}}) {
        // A new controller for each pick, so the result of the first double-click cannot pass for
        // that of the second.
        ShowSearchWindowController picker;
        picker.setSearchPath(QStringLiteral("/"));
        for (const Hit& h : hits) {
            SearchResultInfo info;
            info.setFolderPath(QString::fromUtf8(h.path));
            info.setBFolder(h.folder);
            info.setObjSize(h.size);
            picker.addSearchInfoToArray(info);
        }
        forms.script(kResults, [&](ScriptedFormView& view) {
            EXPECT_EQ(view.text("searchPathTextField"), QStringLiteral("/"));
            EXPECT_EQ(view.text("closeButton"), text("StringClose"));
            QAbstractItemModel* model = view.models.value(QStringLiteral("searchTableView"));
            QItemSelectionModel* selection = view.selections.value(QStringLiteral("searchTableView"));
            ASSERT_TRUE(model && selection);
            // Columns as the checks here use them: 0 is the name, 1 the folder, 3 the size as
            // text.
            EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), text("SearchInFolder"));
            // Row 2 holds 3 * 1048576 bytes. The table has its own text for an empty file, whereas
            // formatFileSize gives an empty string for 0.
            EXPECT_EQ(model->data(model->index(2, 3)).toString(), QStringLiteral("3.0 MB"));
            EXPECT_EQ(model->data(model->index(3, 3)).toString(), QStringLiteral("Zero bytes"));  // an empty file
            // A row is selected as soon as the window opens. Clearing the selection must leave one
            // selected too, so that a double-click has a row to act on.
            EXPECT_EQ(selection->selectedRows().size(), 1);
            selection->clearSelection();
            EXPECT_EQ(selection->selectedRows().size(), 1) << "never none";
            // The double-click action is given no row; it takes the selected one. The row
            // therefore has to be selected first.
            selection->select(model->index(p.row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            view.press(QStringLiteral("doubleClickRow"));
        });
        picker.showInWindow();
        EXPECT_EQ(picker.selectedPath(), QString::fromUtf8(p.path));
        EXPECT_EQ(picker.bFolder(), p.folder);
    }
    // Closed without a pick: nothing picked.
    window.showInWindow();
    // The path must be null, not just empty, which tells a window closed without a pick from any
    // path that was set.
    EXPECT_TRUE(window.selectedPath().isNull());
    EXPECT_FALSE(window.bFolder());
}

// Sorting by a column (sizes as numbers) keeps the selected hit selected.
TEST(SearchResultsWindowTest, SortingKeepsTheSelectedHit) {
    vlmtest::EnglishTables tables;
    vlmtest::ScriptedForms forms;
    ShowSearchWindowController window;
    // The sizes are chosen so that sorting by number and by text differ. Descending by text, "900
    // bytes" would come before "20 KB" and "1.0 MB"; by number the 1048576 bytes of big.txt come
    // first and small.txt last.
    for (const auto& [path, size] :
         {std::pair{"/a/small.txt", 900}, std::pair{"/a/big.txt", 1 << 20}, std::pair{"/a/mid.txt", 20000}}) {
        SearchResultInfo info;
        info.setFolderPath(QString::fromUtf8(path));
        info.setObjSize(size);
        window.addSearchInfoToArray(info);
    }
    QStringList names;
    forms.script(kResults, [&](ScriptedFormView& view) {
        QAbstractItemModel* model = view.models.value(QStringLiteral("searchTableView"));
        QItemSelectionModel* selection = view.selections.value(QStringLiteral("searchTableView"));
        ASSERT_TRUE(model && selection);
        // Row 2 is mid.txt before the sort and row 1 after it. A selection that stuck to the row
        // number would end on small.txt, so the picked path below shows that it moved with its
        // hit.
        selection->select(model->index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        model->sort(3, Qt::DescendingOrder);
        for (int r = 0; r < model->rowCount(); ++r) names << model->data(model->index(r, 0)).toString();
        view.press(QStringLiteral("doubleClickRow"));
    });
    window.showInWindow();
    EXPECT_EQ(names, (QStringList{"big.txt", "mid.txt", "small.txt"}));
    EXPECT_EQ(window.selectedPath(), QStringLiteral("/a/mid.txt"));
}

// The program's windows: the layouts' fields and actions reach the
// controllers (dates as ISO texts, digits only in the size fields, the
// table's double-click), offscreen.
TEST(SearchWindowsTest, TheLayoutsDriveTheControllers) {
    // Widgets can be made only once a QApplication exists, so this comes before the windows are
    // installed.
    vlmtest::guiApplication();
    vlmtest::EnglishTables tables;
    vlmtest::ScriptedPresenter presenter;
    server::installSearchWindows();
    FormWindow::install();
    // Finds an open dialog by its object name. Hidden ones are passed over, as a closed window of
    // the same name may still be among the top-level widgets. Null if there is none or if it is
    // not a dialog.
    const auto visible = [](const char* name) -> QDialog* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(name) && w->isVisible()) return qobject_cast<QDialog*>(w);
        return nullptr;
    };

    SearchSettingDlg dialog;
    dialog.setUISelectedPath(QStringLiteral("/Documents"));
    QString minAfterTyping;
    QDate toAfterMove;
    // runModal blocks until the dialog closes, so the user's part is queued beforehand and runs
    // from the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        QDialog* window = visible("SearchSettingDlg");
        ASSERT_TRUE(window);
        window->findChild<QLineEdit*>("searchName")->setText(QStringLiteral("plan"));
        // The box comes first because the date fields are disabled until it is ticked. click() is
        // used as it sends the signal that a user's click sends.
        window->findChild<QAbstractButton*>("filterTimeBtn")->click();
        auto* from = window->findChild<QDateEdit*>("fromDate");
        auto* to = window->findChild<QDateEdit*>("toDate");
        ASSERT_TRUE(from && to && to->isEnabled());
        from->setDate(QDate(2026, 3, 10));
        // The field is read back right after setDate, so the correction to 11 March has to happen
        // while the change is being handled, not at OK.
        to->setDate(QDate(2026, 3, 1));  // before the start: moves to the day after
        toAfterMove = to->date();
        window->findChild<QAbstractButton*>("filterSizeBtn")->click();
        auto* min = window->findChild<QLineEdit*>("miniSize");
        // Typed key by key because setText would go past the field's validator. The "a" is turned
        // away and "12" remains.
        QTest::keyClicks(min, QStringLiteral("1a2"));
        minAfterTyping = min->text();
        window->findChild<QPushButton*>("okBtn")->click();
    });
    dialog.runModal();
    EXPECT_EQ(toAfterMove, QDate(2026, 3, 11));
    EXPECT_EQ(minAfterTyping, QStringLiteral("12"));
    const SearchConditionInfo* condition = dialog.getSearchConditionInfo();
    ASSERT_TRUE(condition);
    EXPECT_EQ(condition->strSearchName(), QStringLiteral("plan"));
    EXPECT_EQ(condition->strSearchFolderPath(), QStringLiteral("/Documents"));
    // Even after the correction the whole days are taken, from midnight on the 10th to the last
    // second of the 11th.
    EXPECT_EQ(condition->modifyTimeStart(), QDateTime(QDate(2026, 3, 10), QTime(0, 0)));
    EXPECT_EQ(condition->modifyTimeEnd(), QDateTime(QDate(2026, 3, 11), QTime(23, 59, 59)));
    EXPECT_EQ(condition->minSize(), 12u * 1024);

    ShowSearchWindowController results;
    for (const char* path : {"/a/one.txt", "/a/two.txt"}) {
        SearchResultInfo info;
        info.setFolderPath(QString::fromUtf8(path));
        results.addSearchInfoToArray(info);
    }
    QTimer::singleShot(0, [&] {
        QDialog* window = visible("ShowSearchWindowController");
        ASSERT_TRUE(window);
        auto* table = window->findChild<QTableView*>("searchTableView");
        ASSERT_TRUE(table && table->model());
        EXPECT_EQ(table->model()->rowCount(), 2);
        // A real double-click selects the row before its signal goes out. Sending the signal by
        // hand leaves that out, so the row is selected here first.
        table->selectRow(1);
        Q_EMIT table->doubleClicked(table->model()->index(1, 0));
    });
    results.showInWindow();
    EXPECT_EQ(results.selectedPath(), QStringLiteral("/a/two.txt"));
    // The view factory is shared by the whole process. Without this, later tests would open real
    // windows instead of scripted views.
    FormController::setViewFactory({});
}

// The results read at the window's first size and at a large one: the
// name, date, size and kind whole on one line, the kind no wider than its
// texts need, the folder cut in its middle where it must be.
TEST(SearchWindowsTest, TheResultsColumnsReadAtASmallAndALargeSize) {
    vlmtest::guiApplication();
    vlmtest::EnglishTables tables;
    vlmtest::ScriptedPresenter presenter;
    server::installSearchWindows();
    FormWindow::install();
    ShowSearchWindowController results;
    // One hit is long in both name and folder, one is short, and one is a folder, so that the
    // widths are tried with a text that does not fit easily and with different kinds.
    for (const char* path : {"/Documents/Company/Reports/2026/Quarterly/quarterly report of the northern region.pdf",
                             "/Projects/plan.txt", "/Projects/Drafts"}) {
        SearchResultInfo info;
        info.setFolderPath(QString::fromUtf8(path));
        info.setBFolder(QString::fromUtf8(path).endsWith("Drafts"));
        info.setObjSize(info.bFolder() ? 0 : 1'234'567);
        info.setModifyTime(QDateTime(QDate(2026, 12, 15), QTime(11, 22, 33)));
        results.addSearchInfoToArray(info);
    }
    // Counts the sizes that were checked to the end. Checks inside the timer's function say
    // nothing if it never runs or leaves early, so the test asks for both passes afterwards.
    int inspected = 0;
    QTimer::singleShot(0, [&] {
        QDialog* window = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "ShowSearchWindowController" && w->isVisible()) window = qobject_cast<QDialog*>(w);
        ASSERT_TRUE(window);
        auto* table = window->findChild<QTableView*>("searchTableView");
        ASSERT_TRUE(table && table->model());
        const QAbstractItemModel* model = table->model();
        const QFontMetrics metrics(table->font());
        // The list is built before the loop starts, so window->size() is the size at opening and
        // not one set by a later pass.
        for (const QSize size : {window->size(), QSize(1400, 700)}) {
            SCOPED_TRACE(size.width());
            window->resize(size);
            // The resize reaches the table and its columns through events; read without this, the
            // widths could still be those of the previous size.
            QCoreApplication::processEvents();
            // The header's own text may be wider than any kind in the rows, so the limit starts
            // from what the header asks for and grows with the cells.
            int kindWidest = table->horizontalHeader()->sectionSizeHint(4);
            for (int row = 0; row < model->rowCount(); ++row) {
                // Column 1, the folder, is left out: it is the one that may be cut. The others
                // must be at least as wide as their text.
                for (int column : {0, 2, 3, 4}) {
                    const QString text = model->index(row, column).data().toString();
                    EXPECT_GE(table->columnWidth(column), metrics.horizontalAdvance(text)) << text.toStdString();
                }
                // 24 pixels are allowed for margins: a kind whose text measures 60 may have a
                // column of up to 84, unless the header asks for more.
                kindWidest = qMax(kindWidest, metrics.horizontalAdvance(model->index(row, 4).data().toString()) + 24);
            }
            EXPECT_LE(table->columnWidth(4), kindWidest);
            EXPECT_EQ(table->textElideMode(), Qt::ElideMiddle);
            EXPECT_FALSE(table->wordWrap());
            ++inspected;
        }
        // Ends the modal window; showInWindow would not return otherwise.
        window->reject();
    });
    results.showInWindow();
    EXPECT_EQ(inspected, 2);
    FormController::setViewFactory({});
}

// ------------------------------------------------ against the emulator

class ServerSearchTest : public vlmtest::ServerPaneFixture {
protected:
    void SetUp() override {
        ServerPaneFixture::SetUp();
        // Ten hits to a page keep the paging tests small. The override must come before the
        // settings are read again below.
        m_emu.overrideSetting(QStringLiteral("RETURN_SEARCHPAGESIZE"), QStringLiteral("10"));
        // The base fixture may have left settings already loaded. They are dropped and fetched
        // anew, so that the client works with the page size just set, and this is done before the
        // log-on.
        APISettings::shareSettings().reset();
        ASSERT_EQ(APISettings::shareSettings().GetSettingInfo(), 0);
        logOn(m_emu.normalUser());
    }
    void TearDown() override {
        // The factory is process-wide, and a test may have put its own in. It and the emulator's
        // faults are cleared before the base takes down what they refer to.
        FMLoopController::setWindowFactory({});
        m_emu.clearFaults();
        ServerPaneFixture::TearDown();
    }
    // n files "hit<i>.txt" in the folder (service form, "\Hits").
    void placeHits(const QString& folder, int n, const QString& prefix = QStringLiteral("hit")) {
        // One local file serves as the content of all the hits, since the tests look at names and
        // folders and not at content.
        const QString local = m_home.path() + QStringLiteral("/hit.txt");
        ASSERT_TRUE(vlmtest::writeFile(local, "hit"));
        // Numbers are padded to two digits, so hit00.txt to hit20.txt sort in the order of their
        // numbers and the first and last row are known in advance.
        for (int i = 0; i < n; ++i)
            ASSERT_NE(m_emu.placeFile(QStringLiteral("ann"),
                                      folder + QStringLiteral("\\%1%2.txt").arg(prefix).arg(i, 2, 10, QLatin1Char('0')),
                                      local, QDateTime::currentDateTimeUtc()),
                      0u);
    }
    // The user's search: the name in the dialog's folder, then the results
    // window closed (pick: the row to double-click, -1 none).
    void search(const QString& name, std::optional<QString> folder = {}, int pick = -1) {
        // Both scripts have to be ready before searchAction, which runs the conditions dialog, the
        // requests and the results window in one call. rows stays empty if the results window
        // never opens.
        rows.clear();
        forms.script(kSettingDlg, [name, folder](ScriptedFormView& view) {
            view.texts[QStringLiteral("searchName")] = name;
            // Without a folder the field keeps what the pane put there, which is how the test of
            // the searched folder sees the pane's choice.
            if (folder) view.texts[QStringLiteral("searchPath")] = *folder;
            view.press(QStringLiteral("OKAction"));
        });
        forms.script(kResults, [this, pick](ScriptedFormView& view) {
            QAbstractItemModel* model = view.models.value(QStringLiteral("searchTableView"));
            if (!model) return;
            // The folder column and the name column are put together again: "/Hits" and
            // "hit00.txt" give "/Hits/hit00.txt".
            for (int r = 0; r < model->rowCount(); ++r)
                rows << model->data(model->index(r, 1)).toString() + QLatin1Char('/') +
                            model->data(model->index(r, 0)).toString();
            // Leaving the script without an action closes the window with no pick.
            if (pick < 0) return;
            view.selections.value(QStringLiteral("searchTableView"))
                ->select(model->index(pick, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            view.press(QStringLiteral("doubleClickRow"));
        });
        pane->searchAction();
        // A search without hits does not use the script of the results window. Both are removed so
        // that nothing stays behind for the next search, least of all one that refers to an old
        // pick.
        forms.clear(kSettingDlg);
        forms.clear(kResults);
    }
    // The page numbers in the order in which the requests arrived since the last clearRequests.
    QList<int> pagesAsked() {
        QList<int> pages;
        for (const auto& request : m_emu.requests(kSearch)) pages << param(request, "page").toInt();
        return pages;
    }
    // Gives the messages shown since the previous call and moves the mark on. Called with its
    // result ignored, it skips what came before.
    QStringList takeMessages() {
        QStringList out;
        const auto shown = presenter.shown();
        for (size_t i = m_seen; i < shown.size(); ++i) out << shown[i].informative;
        m_seen = shown.size();
        return out;
    }
    QString noResults() { return text("NoSearchResult"); }
    // The question names the total of all hits, not the number on the first page.
    QString question(int total) { return stringWithFormat(text("ShowSearchResult"), {total}); }

    vlmtest::ScriptedForms forms;
    QStringList rows;  // "<folder>/<name>" of the results window's rows
    // How many of the presenter's messages takeMessages has already given out.
    size_t m_seen = 0;
};

TEST_F(ServerSearchTest, PagesFollowTheTotal) {
    placeHits(QStringLiteral("\\Hits10"), 10);
    placeHits(QStringLiteral("\\Hits20"), 20);
    placeHits(QStringLiteral("\\Hits21"), 21);
    // total is the number of matches in the folder, pages the requests expected for it when the
    // question is answered with Yes.
    struct Case {
        const char* folder;
        int total;
        QList<int> pages;
    };
    // The number of pages is the total divided by ten, rounded up: 21 hits take pages 0, 1 and 2,
    // while 20 stop at page 1 with no request for an empty third. Page 0 is asked even when
    // nothing matches, since the total is learned from it.
    const Case cases[] = {
        {"/Hits10", 0, {0}},  // nothing matches "none"
        {"/Hits10", 10, {0}},
        {"/Hits20", 20, {0, 1}},
        {"/Hits21", 21, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        m_emu.clearRequests();
        takeMessages();
        // More than a page asks first; Yes goes on.
        presenter.answer(0);
        search(c.total ? QStringLiteral("hit") : QStringLiteral("none"), QString::fromLatin1(c.folder));
        EXPECT_EQ(pagesAsked(), c.pages);
        EXPECT_EQ(rows.size(), c.total);
        if (c.total) {
            // The first and last row together show that the pages were appended in order, none
            // missing at either end.
            EXPECT_EQ(rows.first(), QString::fromLatin1(c.folder) + QStringLiteral("/hit00.txt"));
            EXPECT_EQ(rows.last(),
                      QString::fromLatin1(c.folder) + QStringLiteral("/hit%1.txt").arg(c.total - 1, 2, 10, QChar('0')));
        }
        // No hits brings the no-results message, more than one page the question, and exactly ten
        // hits neither.
        EXPECT_EQ(takeMessages(), c.total == 0   ? QStringList{noResults()}
                                  : c.total > 10 ? QStringList{question(c.total)}
                                                 : QStringList());
        for (const auto& request : m_emu.requests(kSearch)) EXPECT_EQ(param(request, "pageSize"), "10");
    }
    m_emu.expectNoViolations();
}

TEST_F(ServerSearchTest, FailedPagesAndTheQuestionAnsweredNo) {
    placeHits(QStringLiteral("\\Hits"), 21);
    // Page 0 refused: the search ends with nothing, as after no hits.
    m_emu.forceStatus(kSearch, 2);
    // This answers the no-results message; the question is not reached, as the refused page gives
    // no total.
    presenter.answer(0);
    search(QStringLiteral("hit"), QStringLiteral("/Hits"));
    EXPECT_EQ(pagesAsked(), QList<int>{0});
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_EQ(takeMessages(), QStringList{noResults()});

    // Page 1 refused: skipped, page 2 still asked.
    m_emu.clearRequests();
    // The question is shown after page 0 has arrived and before page 1 is asked, so a refusal set
    // at that moment falls on page 1.
    presenter.setOnShow([this](const vlmtest::ScriptedPresenter::Shown&) { m_emu.forceStatus(kSearch, 2); });
    presenter.answer(0);
    search(QStringLiteral("hit"), QStringLiteral("/Hits"));
    // The hook would otherwise set another refusal at the question of the next search.
    presenter.setOnShow({});
    EXPECT_EQ(pagesAsked(), (QList<int>{0, 1, 2}));
    // Ten rows from page 0 and the single one from page 2 make 11; the ten of page 1 are lost
    // without a message.
    EXPECT_EQ(rows.size(), 11);
    EXPECT_EQ(rows.last(), QStringLiteral("/Hits/hit20.txt"));
    EXPECT_EQ(takeMessages(), QStringList{question(21)});

    // No to the question: nothing added, then the no-results message.
    placeHits(QStringLiteral("\\Eleven"), 11);
    m_emu.clearRequests();
    // Answers are used in the order given: 1 is the No to the question, 0 closes the no-results
    // message that follows.
    presenter.answer(1);
    presenter.answer(0);
    search(QStringLiteral("hit"), QStringLiteral("/Eleven"));
    // Page 0 was already fetched when the question came up. Its ten hits are thrown away with the
    // No, so rows stays empty.
    EXPECT_EQ(pagesAsked(), QList<int>{0});
    EXPECT_TRUE(rows.isEmpty());
    EXPECT_EQ(takeMessages(), (QStringList{question(11), noResults()}));
    m_emu.expectNoViolations();
}

// Cancel pressed while a page's rows come in: the page stops after the row
// under way and no further page is asked.
TEST_F(ServerSearchTest, CancelInTheMiddleOfAPage) {
    // Twelve folders d00 to d11, whose x.txt does not match "d", make twelve folder hits: two
    // pages, so both the rest of page 0 and the whole of page 1 can be seen to be left out.
    const QString local = m_home.path() + QStringLiteral("/x.txt");
    ASSERT_TRUE(vlmtest::writeFile(local, "x"));
    for (int i = 0; i < 12; ++i)
        ASSERT_NE(m_emu.placeFile(QStringLiteral("ann"), QStringLiteral("\\Dirs\\d%1\\x.txt").arg(i, 2, 10, QChar('0')),
                                  local, QDateTime::currentDateTimeUtc()),
                  0u);
    // The tree learns of "/Dirs" but not its folders: the first folder hit
    // lists "/Dirs" to load its record, and that listing is slow enough for
    // the cancel to come in while it runs.
    ASSERT_EQ(tree().InitSvrPathTree(), KespNoError);
    // Set after the tree was initialised, so that the delay cannot fall on a request made by that
    // call.
    m_emu.setDelay(kListing, 5000, 1);
    class CancellingView : public workerdialog::WindowlessView<LoopWndView, FMLoopWndController> {
    public:
        explicit CancellingView(FMLoopWndController& dialog)
            : WindowlessView(dialog, [&dialog] { dialog.windowDidLoad(); }), m_dialog(dialog) {}
        void setDescription(const QString& text) override {
            // The dialog describes the folder being listed, so this text marks the moment when the
            // first hit's listing is under way. Cancelling on it does not depend on how fast the
            // machine is.
            if (text == QLatin1String("/Dirs")) m_dialog.cancelAction();
        }

    private:
        FMLoopWndController& m_dialog;
    };
    FMLoopController::setWindowFactory([](FMLoopWndController& dialog) -> std::unique_ptr<LoopWndView> {
        return std::make_unique<CancellingView>(dialog);
    });
    presenter.answer(0);
    search(QStringLiteral("d"), QStringLiteral("/Dirs"));
    EXPECT_EQ(pagesAsked(), QList<int>{0});
    // The hit under way is finished and kept, and the results window still opens with it; the nine
    // others of page 0 are not added.
    EXPECT_EQ(rows, QStringList{"/Dirs/d00"});
    EXPECT_EQ(takeMessages(), QStringList{question(12)});
    m_emu.expectNoViolations();
}

// Where the search looks: the shown folder, else the one item selected at
// the top level, else "/".
TEST_F(ServerSearchTest, TheFolderSearchedFollowsThePane) {
    // What the pane shows and has selected before the search, and the folder that the dialog
    // should then offer.
    struct Case {
        const char* shown;
        const char* selected;  // nullptr: none
        const char* folder;
    };
    // "FMRoot" is the top level, whose rows include "/" for the user's own storage and "//" for
    // the shares. With nothing selected there, the search falls back to "/".
    const Case cases[] = {
        {"/Documents", nullptr, "/Documents"},
        {"FMRoot", "//", "//"},
        {"FMRoot", "/", "/"},
        {"FMRoot", nullptr, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        show(QString::fromLatin1(c.shown));
        // Changing the folder may leave a row selected, which would decide the searched folder in
        // the last case.
        pane->removeAllSelections();
        if (c.selected) {
            const int row = pane->findRowIndexByPath(QString::fromLatin1(c.selected));
            ASSERT_GE(row, 0);
            pane->selectRow(row);
        }
        m_emu.clearRequests();
        takeMessages();
        presenter.answer(0);
        search(QStringLiteral("song"));
        const auto requests = m_emu.requests(kSearch);
        ASSERT_EQ(requests.size(), 1);
        // The service writes paths with backslashes, so "//" is sent as two of them and
        // "/Documents" as "\Documents".
        EXPECT_EQ(param(requests.first(), "parentPath"),
                  QString::fromLatin1(c.folder).replace(QLatin1Char('/'), QLatin1Char('\\')));
        // Only bob's share holds a song.
        EXPECT_EQ(rows, QString::fromLatin1(c.folder) == QLatin1String("//") ? QStringList{"//bob/Music/song.mp3"}
                                                                             : QStringList());
    }
    m_emu.expectNoViolations();
}

// ------------------------------------------------------------ the pick

class SearchPickTest : public ServerSearchTest {
protected:
    void SetUp() override {
        ServerSearchTest::SetUp();
        // The current set is copied and one entry replaced, so the fakes that the base fixture
        // installed stay in use.
        Neighbours n = Neighbours::current();
        n.openFileCacheMonitor = monitor;
        Neighbours::install(n);
        monitor->checkDB();
        // Stands in for the conflict dialog: it notes the message and gives the answer with which
        // nothing is done to the file, so a test can count the prompts and find the copy
        // unchanged.
        server::setEditFileConflictPrompt([this](const QString& message) {
            prompts << message;
            return 4;
        });
    }
    void TearDown() override {
        // The prompt refers to this fixture and would outlive it, so it is taken out first. The
        // monitor follows, and the base, which owns the neighbours' fakes, comes last.
        server::setEditFileConflictPrompt(nullptr);
        Neighbours n = Neighbours::current();
        n.openFileCacheMonitor = nullptr;
        Neighbours::install(n);
        ServerSearchTest::TearDown();
    }
    // The transfers queued since the trace was last cleared, picked from all the neighbours'
    // calls.
    QStringList transfers() { return fakes.trace.calls().filter(QStringLiteral("transfer.do")); }
    void pickSong() {
        // Going back to the top level and selecting "//" makes the pane offer the shares as the
        // searched folder, and gives each pick the same starting point.
        show(QStringLiteral("FMRoot"));
        pane->removeAllSelections();
        pane->selectRow(pane->findRowIndexByPath(QStringLiteral("//")));
        search(QStringLiteral("song"), {}, 0);
    }

    // Shared with the neighbours while a test runs; TearDown takes it out of them again.
    std::shared_ptr<server::MonitorOpenFileCachePath> monitor = std::make_shared<server::MonitorOpenFileCachePath>();
    QStringList prompts;
};

TEST_F(SearchPickTest, APickedFolderOpensWithTheLevelsWalkedOnTheBackList) {
    // Starting from a folder off the path to the hit shows whether the old place stays on the back
    // list.
    show(QStringLiteral("/Projects"));
    search(QStringLiteral("Deep"), QStringLiteral("/"), 0);
    ASSERT_EQ(rows, (QStringList{"/Documents/Notes/Deep", "/Documents/Notes/Deep/deep.bin"}));
    EXPECT_EQ(pane->currentDirectory(), QStringLiteral("/Documents/Notes/Deep"));
    ASSERT_TRUE(pane->parentNode());
    EXPECT_EQ(pane->parentNode()->filePath(), QStringLiteral("/Documents/Notes/Deep"));
    EXPECT_EQ(shownPaths(), QStringList{"/Documents/Notes/Deep/deep.bin"});
    // The list holds the levels above the picked folder from the top down. "/Projects", where the
    // pane was before, is not among them.
    EXPECT_EQ(pane->backLogArray(), (QStringList{"FMRoot", "/", "/Documents", "/Documents/Notes"}));
    EXPECT_TRUE(pane->forwardLogArray().isEmpty());
    // Segment 0 is Back and 1 is Forward; after a pick there is nowhere to go forward to.
    EXPECT_TRUE(pane->isSegmentEnabled(0));
    EXPECT_FALSE(pane->isSegmentEnabled(1));
    EXPECT_TRUE(transfers().isEmpty());
    // Back goes up the walked levels.
    pane->segmentAction(0);
    EXPECT_EQ(pane->currentDirectory(), QStringLiteral("/Documents/Notes"));
    m_emu.expectNoViolations();
}

TEST_F(SearchPickTest, ClosingWithoutAPickChangesNothing) {
    show(QStringLiteral("/Projects"));
    // Taken before the search, because show() itself may already have added to the back list.
    const QStringList back = pane->backLogArray();
    const QStringList shown = shownPaths();
    search(QStringLiteral("Deep"), QStringLiteral("/"));
    EXPECT_EQ(rows.size(), 2);
    EXPECT_EQ(pane->currentDirectory(), QStringLiteral("/Projects"));
    EXPECT_EQ(pane->backLogArray(), back);
    EXPECT_EQ(shownPaths(), shown);
    EXPECT_TRUE(transfers().isEmpty());
    EXPECT_TRUE(takeMessages().isEmpty());
    m_emu.expectNoViolations();
}

// A picked file: its folder is shown, then the file opens as a double-click
// opens it, through its copy in the share tree of the cache.
TEST_F(SearchPickTest, APickedFileOpensThroughItsCachedCopy) {
    const QString song = QStringLiteral("//bob/Music/song.mp3");
    // Worked out from the path alone, with no file needed: a path in a share goes below "/shared"
    // in the cache, with the owner's name as the next folder.
    const QString file = server::cachePathOfServerPath(song);
    ASSERT_EQ(file, FMGlobalFunction::getCacheFolder() + QStringLiteral("/shared/bob/Music/song.mp3"));

    // No copy yet: downloaded into the cache for editing.
    pickSong();
    EXPECT_EQ(rows, QStringList{song});
    EXPECT_EQ(pane->currentDirectory(), QStringLiteral("//bob/Music"));
    EXPECT_EQ(pane->backLogArray(), (QStringList{"FMRoot", "//", "//bob"}));
    EXPECT_TRUE(shownPaths().contains(song));
    // The expected entry holds the transfer's kind and purpose, then the local folder and the
    // server path. The target is the folder of the cached copy, not the file itself.
    EXPECT_EQ(transfers(),
              QStringList{QStringLiteral("transfer.doDownloadFile:%1:%2:").arg(kTransferDownload).arg(kTransferOpen) +
                          QFileInfo(file).absolutePath() + QLatin1Char(':') + song});

    // A copy in step with the server's: opened.
    std::shared_ptr<PathInfo> info;
    // The first pick has listed the folder, so the tree now holds the song's record. Its size and
    // time are the measure for the local copy below.
    ASSERT_EQ(tree().FindPath(song, info, false), KespNoError);
    ASSERT_TRUE(info);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    // As many bytes as the server's file has; the content itself is of no matter to the comparison
    // made here.
    ASSERT_TRUE(vlmtest::writeFile(file, QByteArray(int(info->iSize()), 'x')));
    QFile copy(file);
    ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
    // The time is set after the content, as writing would move it to now. setFileTime needs an
    // open file, hence the opening before it.
    ASSERT_TRUE(copy.setFileTime(info->modifyTime(), QFileDevice::FileModificationTime));
    copy.close();
    // The record ties the copy to its server path and holds the same time for both sides. With the
    // file's own time equal to it too, neither side counts as changed.
    ASSERT_TRUE(monitor->addOpenRemoteFileCahcePathToDB(file, info->modifyTime(), song, info->modifyTime()));
    fakes.trace.clear();
    pickSong();
    EXPECT_TRUE(presenter.openedLocalFiles().contains(file));
    EXPECT_TRUE(transfers().isEmpty());
    EXPECT_TRUE(prompts.isEmpty());

    // An edited copy: the conflict dialog decides (here: nothing), never a
    // download over the edits.
    ASSERT_TRUE(vlmtest::writeFile(file, "edited, not uploaded yet"));
    ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
    // Ten minutes past the recorded time, while the server's file is as before: this is what an
    // edit not yet uploaded looks like.
    ASSERT_TRUE(copy.setFileTime(info->modifyTime().addSecs(600), QFileDevice::FileModificationTime));
    copy.close();
    fakes.trace.clear();
    pickSong();
    EXPECT_EQ(prompts.size(), 1);
    EXPECT_TRUE(transfers().isEmpty());
    // The user's text must survive the pick; a download would have replaced it.
    EXPECT_EQ(vlmtest::readFile(file), QByteArray("edited, not uploaded yet"));
    m_emu.expectNoViolations();
}

// A picked file whose name the service refuses, stored as it stands (each
// of its refused characters, a control character: no request reaches it,
// "\" splits it into folders the service does not have), or whose name no
// local file takes: its folder is shown and the file refused by name with
// the downloads' notice, nothing queued. A name in token form reads the
// same and is fetched.
TEST_F(SearchPickTest, APickedFileWhoseNameCannotBeSavedIsRefusedByName) {
    // Raw items are placed by the id of their folder and a bare name. A path would not do, since
    // the "\" in one of the names would be read as a separator.
    const quint64 odd = m_emu.folderId(QStringLiteral("ann"), QStringLiteral("\\Documents"));
    ASSERT_NE(odd, 0u);
    const QDateTime when = QDateTime::currentDateTimeUtc().addDays(-1);
    // Names like "pick0a:b.txt". The number and the "a" after it let each search find one file:
    // "pick1a" does not match "pick10a".
    std::vector<std::string> refused;
    for (const char* c : {":", "*", "\\", "?", "\"", "|", ">", "<", "\t", "\x7f"})
        refused.push_back(std::string("pick") + std::to_string(refused.size()) + "a" + c + "b.txt");
    // "pick10a" and 252 letters make 259 bytes, more than the 255 that common file systems take
    // for one name, though none of its characters is refused.
    refused.push_back(std::string("pick") + std::to_string(refused.size()) + "a" + std::string(252, 'n'));
    for (const std::string& name : refused)
        ASSERT_NE(m_emu.placeRawItem(QStringLiteral("ann"), odd, name, false, "evil", when), 0u);
    // Stored with "_-ColN" in place of the colon. The results show it as "tokena:b.txt", yet it
    // can be fetched, unlike pick0, whose stored name has a real colon.
    ASSERT_NE(m_emu.placeRawItem(QStringLiteral("ann"), odd, "tokena_-ColNb.txt", false, "fine", when), 0u);

    for (size_t i = 0; i < refused.size(); ++i) {
        const QString name = QString::fromStdString(refused[i]);
        // The trace uses the form made for display, as some of these names hold control
        // characters.
        SCOPED_TRACE(UnsavableNames::shownName(name).toStdString());
        show(QStringLiteral("FMRoot"));
        fakes.trace.clear();
        // Drops the messages of the previous name, so that the notice checked below is this one's.
        takeMessages();
        presenter.answer(0);  // the notice
        search(QStringLiteral("pick%1a").arg(i), QStringLiteral("/"), 0);
        // The row shows the name as it is stored, with its odd character, and not the form made
        // for the notice.
        ASSERT_EQ(rows, QStringList{QStringLiteral("/Documents/") + name});
        EXPECT_EQ(pane->currentDirectory(), QStringLiteral("/Documents"));
        // Comparing the whole list makes sure that there is one notice for the file and no second
        // message from a failed download.
        EXPECT_EQ(takeMessages(),
                  QStringList{stringWithFormat(text("msgNameCannotBeSaved"), {UnsavableNames::shownName(name)})});
        EXPECT_TRUE(transfers().isEmpty()) << transfers().join(',').toStdString();
    }

    show(QStringLiteral("FMRoot"));
    fakes.trace.clear();
    takeMessages();
    // No answer is queued before this search, as a name in token form must not bring up the
    // notice.
    search(QStringLiteral("token"), QStringLiteral("/"), 0);
    ASSERT_EQ(rows, QStringList{QStringLiteral("/Documents/tokena:b.txt")});
    EXPECT_TRUE(takeMessages().isEmpty());
    const QString copy = server::cachePathOfServerPath(QStringLiteral("/Documents/tokena:b.txt"));
    // The server path keeps the colon as shown, while the local folder is taken from the cache
    // path, whose file name may differ from it.
    EXPECT_EQ(transfers(),
              QStringList{QStringLiteral("transfer.doDownloadFile:%1:%2:").arg(kTransferDownload).arg(kTransferOpen) +
                          QFileInfo(copy).absolutePath() + QStringLiteral(":/Documents/tokena:b.txt")});
    m_emu.expectNoViolations();
}

}  // namespace
