// The texts a user reads in the program's window and the windows it opens,
// driven as a user drives them: an item's Kind in every way it is shown,
// publishing a file, the sync task list (its title, its columns, its Event
// Log button with and without a desktop program for the log), the Arrange By
// orders of the server pane's action menu, and what stays of a user's texts
// after a log-off.
#include "ProgramSyncTask.h"
#include "ProgramWindowFixture.h"

#include "browser/FileTreeModel.h"
#include "shell/FMGlobalFunction.h"
#include "shell/SyncTaskInfo.h"
#include "sync/ManageSyncTask.h"
#include "sync/SyncTaskStates.h"

#include <Emulator.h>
#include <ResultCode.h>
#include <ScopedEnv.h>
#include <StringFormat.h>
#include <TestHome.h>

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>

namespace {

using vlmtest::ProgramWindowTest;
using vlmtest::writeFile;

QString text(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }

class WindowTextsTest : public ProgramWindowTest {
protected:
    QString transferStatus() const { return transferView()->statusTextField()->text(); }

    // Opens the sync task list with the transfer pane's sync button and runs
    // `act` in it; the window is closed with its Close button afterwards.
    void inTaskList(const std::function<void(QDialog*)>& act) {
        bool ran = false;
        atModal(QStringLiteral("ManagerSyncTask"), [&](QWidget* w) {
            auto* dialog = qobject_cast<QDialog*>(w);
            act(dialog);
            ran = true;
            QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("closeButton")), Qt::LeftButton);
        });
        QTest::mouseClick(button(transferView(), "syncRotateBtn"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return ran && !QApplication::activeModalWidget(); }, 20000));
    }

    // The texts of the window's labels, by name, and its title.
    QMap<QString, QString> windowTexts() const {
        QMap<QString, QString> texts{{QStringLiteral("window title"), window().windowTitle()}};
        for (const QLabel* label : window().findChildren<QLabel*>())
            if (!label->objectName().isEmpty()) texts.insert(label->objectName(), label->text());
        return texts;
    }
    // The window at the size it opens with, logged on, its local pane in a
    // folder "many" of 40 folders (more rows than the pane shows) and a
    // notes.txt of 1,000 bytes (a size as wide as a pane shows one).
    QString manyFolder() const { return m_home.path() + QStringLiteral("/many"); }
    void openManyAtFirstSize() {
        window().resize(m_firstSize);
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(QDir().mkpath(manyFolder() + QStringLiteral("/folder %1").arg(i)));
        ASSERT_TRUE(writeFile(manyFolder() + QStringLiteral("/notes.txt"), QByteArray(1000, 'n')));
        ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
        ASSERT_NO_FATAL_FAILURE(openLocalFolder(QStringLiteral("many")));
    }

    static QString describe(const QMap<QString, QString>& texts) {
        QStringList lines;
        for (auto it = texts.cbegin(); it != texts.cend(); ++it) lines << it.key() + QStringLiteral(": ") + it.value();
        return lines.join(QLatin1Char('\n'));
    }
};

// A file uploaded in this session and the same file after its folder is
// listed again read the same Kind, in the row and in Get Info: its
// extension, a blank, "File".
TEST_F(WindowTextsTest, AFilesKindReadsTheSameWhereverItIsShown) {
    const QString work = m_home.path() + QStringLiteral("/work");
    ASSERT_TRUE(writeFile(work + QStringLiteral("/a.txt"), "alpha"));
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    ASSERT_NO_FATAL_FAILURE(openServerFolder(QStringLiteral("Projects")));
    ASSERT_NO_FATAL_FAILURE(openLocalFolder(QStringLiteral("work")));
    const QString kind = QStringLiteral("txt ") + text("stringFile");
    const auto rowKind = [this](const QString& name) {
        return row(serverTree(), name).siblingAtColumn(browser::FileTreeModel::KindColumn).data().toString();
    };
    click(localTree(), QStringLiteral("a.txt"));
    ASSERT_TRUE(dragSelected(localTree(), serverTree()));
    ASSERT_TRUE(waitFor([&] { return row(serverTree(), QStringLiteral("a.txt")).isValid(); }, 20000));
    EXPECT_EQ(rowKind(QStringLiteral("a.txt")), kind);
    // Get Info of the row.
    QString infoKind;
    atModal(QStringLiteral("FileInfo"), [&](QWidget* w) {
        infoKind = w->findChild<QLabel*>(QStringLiteral("kind"))->text();
        w->close();
    });
    EXPECT_EQ(chooseFromMenu(rightClickOn(serverTree(), QStringLiteral("a.txt")), {"getInfoAction"}), 1);
    EXPECT_TRUE(waitFor([&] { return !infoKind.isNull(); }));
    EXPECT_EQ(infoKind, kind);
    // Into a folder and back: the rows come from a new listing.
    ASSERT_NO_FATAL_FAILURE(openFolder(
        serverTree(), [this] { return serverPane().currentDirectory(); }, QStringLiteral("Drafts")));
    QTest::mouseClick(button(serverView(), "backSegment"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return serverPane().currentDirectory() == QLatin1String("/Projects"); }));
    ASSERT_TRUE(waitFor([&] { return row(serverTree(), QStringLiteral("a.txt")).isValid(); }));
    EXPECT_EQ(rowKind(QStringLiteral("a.txt")), kind);
    EXPECT_EQ(rowKind(QStringLiteral("plan.txt")), kind);
}

// In the recycle bin a deleted file reads the Kind of the name it had, not
// that of the name the bin keeps it under.
TEST_F(WindowTextsTest, AFileInTheRecycleBinReadsTheKindOfItsName) {
    const QString local = m_home.path() + QStringLiteral("/source");
    ASSERT_TRUE(writeFile(local, "bytes"));
    const struct {
        const char* name;
        QString kind;
    } cases[] = {
        {"figures.csv", QStringLiteral("csv ") + text("stringFile")},
        {"backup.tar.gz", QStringLiteral("gz ") + text("stringFile")},
        {"README", text("stringFile")},
    };
    for (const auto& c : cases)
        ASSERT_NE(m_emu.placeFile(m_emu.normalUser().name, QStringLiteral("\\Projects\\") + QLatin1String(c.name),
                                  local, QDateTime::currentDateTimeUtc()),
                  0u);
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    ASSERT_NO_FATAL_FAILURE(openServerFolder(QStringLiteral("Projects")));
    for (const auto& c : cases) {
        const QString name = QLatin1String(c.name);
        ASSERT_TRUE(waitFor([&] { return row(serverTree(), name).isValid(); })) << c.name;
        m_presenter.answer(0);  // Yes
        ASSERT_EQ(chooseFromMenu(rightClickOn(serverTree(), name), {"deleteAction"}), 1) << c.name;
        ASSERT_TRUE(waitFor([&] { return !row(serverTree(), name).isValid(); })) << c.name;
    }
    ASSERT_NO_FATAL_FAILURE(openServerFolder(QStringLiteral("Recycle Bin")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QModelIndex deleted;
        ASSERT_TRUE(waitFor([&] {
            for (const QString& shown : rowNames(serverTree()))
                if (shown.startsWith(QLatin1String(c.name) + QStringLiteral("_DeletedItem")))
                    deleted = row(serverTree(), shown);
            return deleted.isValid();
        })) << rowNames(serverTree()).join('|').toStdString();
        EXPECT_EQ(deleted.siblingAtColumn(browser::FileTreeModel::KindColumn).data().toString(), c.kind);
    }
}

// A file of one byte reads "1 byte" and an empty file "Zero bytes", in both
// panes and in the search results, whose dates read as the panes' do.
TEST_F(WindowTextsTest, SmallFilesSizesAndSearchDatesReadAsThePanesShowThem) {
    const QString work = m_home.path() + QStringLiteral("/work");
    const struct {
        const char* name;
        QByteArray bytes;
        const char* size;
    } cases[] = {
        {"sized one.txt", "1", "1 byte"},
        {"sized empty.txt", "", "Zero bytes"},
        {"sized two.txt", "22", "2 bytes"},
    };
    const QDateTime modified(QDate(2026, 12, 17), QTime(12, 33, 44), Qt::UTC);
    for (const auto& c : cases) {
        const QString name = QLatin1String(c.name);
        ASSERT_TRUE(writeFile(work + QLatin1Char('/') + name, c.bytes));
        ASSERT_NE(m_emu.placeFile(m_emu.normalUser().name, QStringLiteral("\\Projects\\") + name,
                                  work + QLatin1Char('/') + name, modified),
                  0u);
    }
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    ASSERT_NO_FATAL_FAILURE(openServerFolder(QStringLiteral("Projects")));
    ASSERT_NO_FATAL_FAILURE(openLocalFolder(QStringLiteral("work")));
    const auto cell = [](QTreeView* tree, const QString& name, int column) {
        return row(tree, name).siblingAtColumn(column).data().toString();
    };
    QMap<QString, QString> paneDates;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QLatin1String(c.name);
        for (QTreeView* tree : {localTree(), serverTree()}) {
            ASSERT_TRUE(waitFor([&] { return row(tree, name).isValid(); }));
            EXPECT_EQ(cell(tree, name, browser::FileTreeModel::SizeColumn), QLatin1String(c.size));
        }
        paneDates.insert(name, cell(serverTree(), name, browser::FileTreeModel::DateModifiedColumn));
        EXPECT_FALSE(paneDates.value(name).isEmpty());
    }

    // The same files found by a search of the folder.
    atModal(QStringLiteral("SearchSettingDlg"), [](QWidget* w) {
        w->findChild<QLineEdit*>(QStringLiteral("searchName"))->setText(QStringLiteral("sized"));
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("okBtn")), Qt::LeftButton);
    });
    QMap<QString, QStringList> found;  // name -> date, size
    atModal(QStringLiteral("ShowSearchWindowController"), [&](QWidget* w) {
        const QAbstractItemModel* model = w->findChild<QTableView*>(QStringLiteral("searchTableView"))->model();
        for (int r = 0; r < model->rowCount(); ++r)
            found.insert(model->index(r, 0).data().toString(),
                         {model->index(r, 2).data().toString(), model->index(r, 3).data().toString()});
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("closeButton")), Qt::LeftButton);
    });
    EXPECT_EQ(chooseFromMenu(actionButtonOf(serverView()), {"searchMenuItem"}), 1);
    ASSERT_TRUE(waitFor([&] { return !found.isEmpty() && !QApplication::activeModalWidget(); }, 20000));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QLatin1String(c.name);
        EXPECT_EQ(found.value(name), QStringList({paneDates.value(name), QLatin1String(c.size)}));
    }
}

// The share dialog says once how several recipients are separated.
TEST_F(WindowTextsTest, TheShareDialogNamesTheSeparatorsOnce) {
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    ASSERT_NO_FATAL_FAILURE(openServerFolder(QString()));
    ASSERT_TRUE(waitFor([this] { return row(serverTree(), QStringLiteral("Documents")).isValid(); }));
    QStringList saying;
    bool seen = false;
    atModal(QStringLiteral("ShareSvrWnd"), [&](QWidget* w) {
        for (const QLabel* label : w->findChildren<QLabel*>())
            if (label->isVisible() && label->text().contains(QStringLiteral("\";\""))) saying << label->text();
        seen = true;
        qobject_cast<QDialog*>(w)->reject();
    });
    EXPECT_EQ(chooseFromMenu(rightClickOn(serverTree(), QStringLiteral("Documents")), {"shareAction"}), 1);
    ASSERT_TRUE(waitFor([&] { return seen && !QApplication::activeModalWidget(); }, 20000));
    EXPECT_EQ(saying.size(), 1) << saying.join('|').toStdString();
}

// At the size the window opens with, the local pane shows a folder's kind
// whole beside its dates and sizes, with a scroll bar beside its rows too.
TEST_F(WindowTextsTest, AtItsFirstSizeTheLocalPaneShowsAFoldersKindWhole) {
    ASSERT_NO_FATAL_FAILURE(openManyAtFirstSize());
    QTreeView* tree = localTree();
    ASSERT_TRUE(waitFor([&] { return tree->verticalScrollBar()->isVisible(); }));
    const QModelIndex kind = row(tree, QStringLiteral("folder 0")).siblingAtColumn(browser::FileTreeModel::KindColumn);
    ASSERT_FALSE(kind.data().toString().isEmpty());
    const int needed = tree->sizeHintForIndex(kind).width();
    QHeaderView* header = tree->header();
    EXPECT_TRUE(waitFor([&] { return header->sectionSize(browser::FileTreeModel::KindColumn) >= needed; }))
        << header->sectionSize(browser::FileTreeModel::KindColumn) << " < " << needed << " at "
        << tree->viewport()->width() << " in " << window().width() << " (" << localView()->width() << ")";
}

// At the size the window opens with, both panes show whole what a user looks
// for first: beside a folder's rows (a scroll bar too), a text file's kind
// and its name in the local pane, and the server pane's shared root by its
// name.
TEST_F(WindowTextsTest, AtItsFirstSizeAFilesKindAndTheSharedRootShowWhole) {
    ASSERT_NO_FATAL_FAILURE(openManyAtFirstSize());
    if (serverPane().currentDirectory() != QLatin1String("FMRoot")) {
        ASSERT_NO_FATAL_FAILURE(choosePath(serverView(), QStringLiteral("FMRoot")));
    }
    const QString sharedRoot = text("stringShareRoot").replace(QStringLiteral("%@"), QStringLiteral("Velmora"));
    ASSERT_TRUE(waitFor([&] { return row(serverTree(), sharedRoot).isValid(); }))
        << rowNames(serverTree()).join('|').toStdString();
    ASSERT_TRUE(waitFor([&] { return localTree()->verticalScrollBar()->isVisible(); }));

    // A cell shows its text whole when the room the view gives it (past the
    // tree's indentation) is what the cell asks for its icon and text.
    struct Cell {
        const char* what;
        QTreeView* tree;
        QModelIndex index;
    };
    const QModelIndex notes = row(localTree(), QStringLiteral("notes.txt"));
    ASSERT_TRUE(notes.isValid());
    const Cell cells[] = {
        {"the text file's kind", localTree(), notes.siblingAtColumn(browser::FileTreeModel::KindColumn)},
        {"the text file's name", localTree(), notes},
        {"the shared root's name", serverTree(), row(serverTree(), sharedRoot)},
    };
    ASSERT_TRUE(QMimeDatabase().mimeTypeForFile(manyFolder() + QStringLiteral("/notes.txt")).comment() ==
                cells[0].index.data().toString())
        << cells[0].index.data().toString().toStdString();
    for (const Cell& cell : cells) {
        SCOPED_TRACE(cell.what);
        const auto shown = [&] { return cell.tree->visualRect(cell.index).width(); };
        const int needed = cell.tree->sizeHintForIndex(cell.index).width();
        QHeaderView* header = cell.tree->header();
        QStringList columns;
        for (int c = 0; c < header->count(); ++c) columns << QString::number(header->sectionSize(c));
        EXPECT_TRUE(waitFor([&] { return shown() >= needed; }))
            << shown() << " < " << needed << " for \"" << cell.index.data().toString().toStdString() << "\"; columns "
            << columns.join(' ').toStdString() << " in " << cell.tree->viewport()->width() << " of a window of "
            << window().width();
    }
}

// Publishing a file: its dialog names no folder, and the result window shows
// both of its addresses whole.
TEST_F(WindowTextsTest, PublishingAFileNamesNoFolderAndShowsItsAddressesWhole) {
    // A name as long as users give them.
    const QString name = QStringLiteral("Quarterly figures of the northern region, final version.txt");
    const QString local = m_home.path() + QStringLiteral("/source.txt");
    ASSERT_TRUE(writeFile(local, "figures"));
    ASSERT_NE(m_emu.placeFile(m_emu.normalUser().name, QStringLiteral("\\Projects\\") + name, local,
                              QDateTime::currentDateTimeUtc()),
              0u);
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    ASSERT_NO_FATAL_FAILURE(openServerFolder(QStringLiteral("Projects")));
    ASSERT_TRUE(waitFor([&] { return row(serverTree(), name).isValid(); }));

    QString title;
    QStringList dialogTexts;
    atModal(QStringLiteral("PublishSvrWnd"), [&](QWidget* w) {
        title = w->windowTitle();
        for (const QLabel* label : w->findChildren<QLabel*>()) dialogTexts << label->text();
        w->findChild<QCheckBox*>(QStringLiteral("agreeButton"))->setChecked(true);
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("OKButtton")), Qt::LeftButton);
    });
    struct Address {
        QString text;
        int shown = 0;   // the label's width
        int needed = 0;  // the text's
        bool inside = false;
    };
    QList<Address> addresses;
    atModal(QStringLiteral("PublishSuccess"), [&](QWidget* w) {
        for (const char* field : {"hintLable2", "hintLable4"}) {
            const QLabel* label = w->findChild<QLabel*>(QLatin1String(field));
            Address a;
            a.text = label->text();
            a.shown = label->contentsRect().width();
            a.needed = label->fontMetrics().horizontalAdvance(a.text);
            a.inside = label->mapTo(w, QPoint(label->width(), 0)).x() <= w->width();
            addresses << a;
        }
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("cancelBtn")), Qt::LeftButton);
    });
    EXPECT_EQ(chooseFromMenu(rightClickOn(serverTree(), name), {"publishAction"}), 1);
    ASSERT_TRUE(waitFor([&] { return addresses.size() == 2 && !QApplication::activeModalWidget(); }, 20000));

    EXPECT_EQ(title, text("publishSvrWndTilte"));
    for (const QString& shown : QStringList{title} + dialogTexts)
        EXPECT_FALSE(shown.contains(QStringLiteral("folder"), Qt::CaseInsensitive)) << shown.toStdString();
    for (const Address& a : addresses) {
        SCOPED_TRACE(a.text.toStdString());
        EXPECT_FALSE(a.text.isEmpty());
        EXPECT_GE(a.shown, a.needed);
        EXPECT_TRUE(a.inside);
    }
    ASSERT_EQ(addresses.size(), 2);
    EXPECT_TRUE(addresses[1].text.startsWith(addresses[0].text));
}

// The sync task list is titled as what it is (its text key is shared with
// the editor of one task), and when it opens each column is as wide as its
// head and its texts, all of them in view (the window grows for them, on a
// screen of 800 pixels here).
TEST_F(WindowTextsTest, TheSyncTaskListShowsItsTitleAndWholeColumns) {
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    ASSERT_TRUE(vlmtest::addSyncTask(m_home.path() + QStringLiteral("/synced"), QStringLiteral("/Documents/Synced")));
    QString title;
    QStringList cut;
    int scroll = -1;
    ASSERT_NO_FATAL_FAILURE(inTaskList([&](QDialog* w) {
        title = w->windowTitle();
        auto* table = w->findChild<QTableView*>(QStringLiteral("myTableView"));
        ASSERT_EQ(table->model()->rowCount(), 1);
        for (int c = 0; c < table->model()->columnCount(); ++c) {
            const int needed = std::max(static_cast<QAbstractItemView*>(table)->sizeHintForColumn(c),
                                        table->horizontalHeader()->sectionSizeHint(c));
            if (table->columnWidth(c) < needed)
                cut << QStringLiteral("%1 (%2 < %3)")
                           .arg(table->model()->headerData(c, Qt::Horizontal).toString())
                           .arg(table->columnWidth(c))
                           .arg(needed);
        }
        scroll = table->horizontalScrollBar()->maximum();
    }));
    EXPECT_EQ(title, text("ManageSyncViewTitle"));
    EXPECT_FALSE(title.startsWith(QStringLiteral("Edit"))) << title.toStdString();
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(scroll, 0);
}

// The Event Log button: on a desktop where no program opens the log's type,
// a message says so and names the log's file; once a program is set for it,
// the log is handed to it, without a message.
TEST_F(WindowTextsTest, TheEventLogButtonTellsWhereTheLogIsWhenNoProgramOpensIt) {
    // The desktop's applications are the test home's alone; the system's
    // MIME types stay.
    QTemporaryDir system;
    ASSERT_TRUE(system.isValid());
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/share/mime"), system.path() + QStringLiteral("/mime")));
    vlmtest::ScopedEnv dataDirs("XDG_DATA_DIRS", system.path().toUtf8());
    vlmtest::ScopedEnv configDirs("XDG_CONFIG_DIRS", system.path().toUtf8());
    vlmtest::ScopedEnv desktop("XDG_CURRENT_DESKTOP", QByteArray());
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    ASSERT_TRUE(vlmtest::addSyncTask(m_home.path() + QStringLiteral("/synced"), QStringLiteral("/Documents/Synced")));
    FMGlobalFunction::recordEventLogInfo(QStringLiteral("a line of the event log"));
    const QString log = FMGlobalFunction::getSyncTaskEventLogFilePath();
    ASSERT_TRUE(waitFor([&] { return QFileInfo(log).size() > 0; }));
    const QString type = QMimeDatabase().mimeTypeForFile(log).name();
    ASSERT_FALSE(type.isEmpty());
    const auto clickEventLog = [&] {
        ASSERT_NO_FATAL_FAILURE(inTaskList([](QDialog* w) {
            auto* eventLog = w->findChild<QPushButton*>(QStringLiteral("eventLogButton"));
            ASSERT_TRUE(eventLog->isVisible() && eventLog->isEnabled());
            QTest::mouseClick(eventLog, Qt::LeftButton);
        }));
    };

    m_presenter.answer(0);  // OK
    ASSERT_NO_FATAL_FAILURE(clickEventLog());
    ASSERT_EQ(m_presenter.shown().size(), 1u);
    const auto told = m_presenter.shown().front();
    EXPECT_TRUE(told.message.contains(QFileInfo(log).fileName())) << told.message.toStdString();
    EXPECT_TRUE(told.informative.contains(log)) << told.informative.toStdString();
    EXPECT_TRUE(m_presenter.openedLocalFiles().isEmpty());

    // A program for the log's type.
    ASSERT_TRUE(writeFile(
        m_home.dataHome() + QStringLiteral("/applications/vlm-test-log-reader.desktop"),
        "[Desktop Entry]\nType=Application\nName=Log Reader\nExec=true %f\nMimeType=" + type.toUtf8() + ";\n"));
    ASSERT_TRUE(writeFile(m_home.configHome() + QStringLiteral("/mimeapps.list"),
                          "[Default Applications]\n" + type.toUtf8() + "=vlm-test-log-reader.desktop\n"));
    ASSERT_NO_FATAL_FAILURE(clickEventLog());
    EXPECT_EQ(m_presenter.shown().size(), 1u);
    EXPECT_EQ(m_presenter.openedLocalFiles(), QStringList{log});
}

// The server pane's action menu gives the Arrange By orders in a submenu of
// their own, as its context menu does, and an order chosen there sorts the
// rows.
TEST_F(WindowTextsTest, ArrangeByOfTheActionMenuIsASubmenu) {
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    ASSERT_NO_FATAL_FAILURE(openServerFolder(QString()));
    const QStringList items = menuItems(actionButtonOf(serverView()));
    const QStringList orders = {"arrangeByNameMenuItem", "arrangeByDateModifiedMenuItem", "arrangeByKindMenuItem",
                                "arrangeBySizeMenuItem"};
    for (const QString& order : orders) {
        EXPECT_TRUE(items.contains(QStringLiteral("arrangeByMenuItem>") + order)) << order.toStdString();
        EXPECT_FALSE(items.contains(order)) << order.toStdString();
    }
    EXPECT_EQ(chooseFromMenu(actionButtonOf(serverView()), {"arrangeByMenuItem", "arrangeBySizeMenuItem"}), 1);
    EXPECT_TRUE(waitFor([this] {
        return serverTree()->header()->sortIndicatorSection() == browser::FileTreeModel::SizeColumn;
    })) << serverTree()->header()->sortIndicatorSection();
}

// A log-off leaves none of the user's texts in the window: every label reads
// as at the start again, the sync message of the transfer pane's status line
// too, and the next user does not meet it.
TEST_F(WindowTextsTest, ALogOffLeavesNoneOfTheUsersTexts) {
    // The window after a log-off that followed nothing of the user's.
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    ASSERT_NO_FATAL_FAILURE(logOffByConnectButton());
    ASSERT_TRUE(waitFor([this] { return statusLine() == QLatin1String("Please log on."); }));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const QMap<QString, QString> loggedOff = windowTexts();

    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    const QString local = m_home.path() + QStringLiteral("/synced");
    const QString server = QStringLiteral("/Documents/Synced");
    const auto task = vlmtest::addSyncTask(local, server);
    ASSERT_TRUE(task);
    const QString ended = QStringLiteral("Synchronization of %1 with %2 ended.").arg(server, local);
    ASSERT_TRUE(task->startBackupSyncTask());
    ASSERT_TRUE(waitFor([&] { return transferStatus() == ended; }, 20000)) << transferStatus().toStdString();
    ASSERT_TRUE(waitFor([&] { return !task->IsSyncTaskWorking(); }));

    ASSERT_NO_FATAL_FAILURE(logOffByConnectButton());
    EXPECT_TRUE(waitFor([&] { return windowTexts() == loggedOff; }, 5000))
        << describe(windowTexts()).toStdString() << "\n--- after the first log-off:\n"
        << describe(loggedOff).toStdString();

    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.secondUser()));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const QMap<QString, QString> next = windowTexts();
    for (auto it = next.cbegin(); it != next.cend(); ++it)
        EXPECT_FALSE(it.value().contains(server)) << it.key().toStdString() << ": " << it.value().toStdString();
}

}  // namespace
