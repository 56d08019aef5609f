/*
 * Shows a controller's file versions in a modal dialog and passes the user's clicks back to it.
 * State flows one way: the controller signals a change, and showState or fillTable then reads
 * everything afresh from it, so the window keeps no copy of rows, selection or button states.
 * Table selection and the three buttons go the other way, as calls on the controller. The order is
 * construct, windowDidLoad, exec, because the signals must be connected before the load reports
 * its rows.
 */
#include "server/widgets/FileHistoryWindow.h"

#include "ui_FileHistoryViewController.h"

#include "shell/FileAttributeNode.h"

#include <LoadString.h>
#include <NSString+ServerPath.h>
#include <NotificationCenter.h>
#include <StringFormat.h>

#include <QHeaderView>

namespace server {

namespace {

QString text(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }

// Leaving out Qt::ItemIsEditable keeps a double click from opening an editor on the cell. The
// caller hands the item to setItem, and the table then owns and deletes it.
QTableWidgetItem* cell(const QString& value) {
    auto* item = new QTableWidgetItem(value);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

}  // namespace

// The controller is kept by reference and must outlive the window. Its file path must be set by
// now, since the title is built from it here and nowhere else.
FileHistoryWindow::FileHistoryWindow(FileHistoryViewController& controller, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::FileHistoryViewController>()), m_controller(controller) {
    m_ui->setupUi(this);
    setWindowTitle(stringWithFormat(text("FileHistoryWindowTitle"), {svrLastPathComponent(controller.filePath())}));
    m_ui->rollbackButton->setText(text("HistoryRollbackButton"));
    m_ui->downloadButton->setText(text("HistoryDownloadButton"));
    m_ui->settingButton->setText(text("HistorySettingButton"));
    m_ui->noFilesTextField->setText(text("HistoryNoVersions"));
    QTableWidget* table = m_ui->historyTableView;
    table->setColumnCount(4);
    table->setHorizontalHeaderLabels({text("HistoryColumnVersion"), text("HistoryColumnModified"),
                                      text("HistoryColumnSize"), text("HistoryColumnUser")});
    table->verticalHeader()->hide();
    // Each value on one line, its column as wide as its texts; the user's
    // name takes the rest.
    table->setWordWrap(false);
    // setSectionResizeMode with a column number needs that section to exist, so the column count
    // is set first. Columns 0 to 2 fit their texts and column 3 is the stretched last section.
    for (int column = 0; column < 3; ++column)
        table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    // The table draws with the palette's base colour, which the desktop's
    // appearance sets and changes.
    table->setAutoFillBackground(true);
    table->setBackgroundRole(QPalette::Base);

    connect(&m_controller, &FileHistoryViewController::changed, this, &FileHistoryWindow::showState);
    connect(&m_controller, &FileHistoryViewController::rowsChanged, this, &FileHistoryWindow::fillTable);
    connect(&m_controller, &FileHistoryViewController::closeRequested, this, &QDialog::accept);
    connect(table, &QTableWidget::itemSelectionChanged, this, [this] {
        // A selected row can yield several items, one for each cell, and the first is enough to
        // tell the row. An empty selection is reported as -1, the same "no row" that fillTable
        // tests for.
        const QList<QTableWidgetItem*> selected = m_ui->historyTableView->selectedItems();
        m_controller.selectTableViewRow(selected.isEmpty() ? -1 : selected.first()->row());
    });
    connect(m_ui->rollbackButton, &QPushButton::clicked, this, [this] { m_controller.rollbackAction(); });
    connect(m_ui->downloadButton, &QPushButton::clicked, this, [this] { m_controller.downloadAction(); });
    connect(m_ui->settingButton, &QPushButton::clicked, this, [this] { m_controller.settingAction(); });
    vlm::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(vlm::kCloseChildWindowsNotification), this,
                                                         [this](const QString&, QObject*) {
                                                             // The notice can come while the dialog is built but
                                                             // not yet shown, or already closed; only a visible
                                                             // one is rejected, which ends its exec.
                                                             if (isVisible()) reject();
                                                         });
    // Brings the texts and buttons in line with the controller before its first signal. The table
    // is not filled here; its rows come with rowsChanged.
    showState();
}

// The observer's lambda holds this, so it must be gone before the window is. The destructor is
// defined here because unique_ptr needs the complete Ui class, which the header only declares.
FileHistoryWindow::~FileHistoryWindow() { vlm::NotificationCenter::defaultCenter().removeObserver(this); }

void FileHistoryWindow::windowDidLoad() { m_controller.windowDidLoad(); }

void FileHistoryWindow::showState() {
    m_ui->settingTextField->setText(m_controller.settingText());
    // A null title means the controller has none of its own, and the text set in the constructor
    // stays. An empty title that is not null would blank the button.
    if (!m_controller.settingButtonTitle().isNull()) m_ui->settingButton->setText(m_controller.settingButtonTitle());
    // Without the settings button the two others stand in three equal gaps
    // (the three spacers share the width).
    m_ui->settingButton->setHidden(m_controller.settingButtonHidden());
    m_ui->noFilesTextField->setHidden(m_controller.noFilesHidden());
    m_ui->rollbackButton->setEnabled(m_controller.rollbackEnabled());
    m_ui->downloadButton->setEnabled(m_controller.downloadEnabled());
}

// Rebuilds the whole table from the controller's rows and then restores its selection. Negative
// sizes are raised to 0 before the cast, since -1 as quint64 would read as 18446744073709551615
// bytes.
void FileHistoryWindow::fillTable() {
    const QList<FileHistoryInfo>& rows = m_controller.rows();
    QTableWidget* table = m_ui->historyTableView;
    // Clearing and reselecting would emit itemSelectionChanged, and its handler would write a
    // passing state such as -1 back into the controller. Blocking lasts to the end of the method,
    // so it covers selectRow too.
    const QSignalBlocker block(table);
    // Deletes the old items but keeps the header labels, which are set only once, in the
    // constructor.
    table->clearContents();
    table->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const FileHistoryInfo& info = rows[r];
        table->setItem(r, 0, cell(QString::number(info.versionID)));
        table->setItem(r, 1, cell(info.modifyTime));
        // The size as the panes show it.
        table->setItem(r, 2, cell(FileAttributeNode::formatFileSize(quint64(qMax<qint64>(info.filesize, 0)))));
        table->setItem(r, 3, cell(info.modifyUser));
    }
    const int selected = m_controller.selectedRow();
    if (selected >= 0) table->selectRow(selected);
}

QLabel* FileHistoryWindow::settingTextField() const { return m_ui->settingTextField; }
QLabel* FileHistoryWindow::noFilesTextField() const { return m_ui->noFilesTextField; }
QPushButton* FileHistoryWindow::rollbackButton() const { return m_ui->rollbackButton; }
QPushButton* FileHistoryWindow::downloadButton() const { return m_ui->downloadButton; }
QPushButton* FileHistoryWindow::settingButton() const { return m_ui->settingButton; }
QTableWidget* FileHistoryWindow::historyTableView() const { return m_ui->historyTableView; }

// The window lives on the stack: exec returns when it closes, and it is destroyed before the
// caller's controller can go.
void runFileHistoryWindow(FileHistoryViewController& controller) {
    FileHistoryWindow window(controller);
    window.windowDidLoad();
    window.exec();
}

}  // namespace server
