// The search's two windows are the shell's form windows, laid out by this
// library's Designer files: the conditions dialog (its size fields take
// digits only) and the results window (a sheet over the main window).
#include "server/widgets/ServerWidgets.h"

#include "shell/widgets/FormWindow.h"
#include "shell/widgets/OnlyIntegerValueFormatter.h"
#include "ui_SearchSettingDlg.h"
#include "ui_ShowSearchWindowController.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>

namespace server {

namespace {

// The results' columns (name, folder, modified, size, kind): each as wide as
// its texts, but the folder, which takes what is left and loses the middle
// of a long path (names too keep both ends); one line per row.
void fitResultColumns(QTableView& table) {
    table.setWordWrap(false);
    table.setTextElideMode(Qt::ElideMiddle);
    QHeaderView* header = table.horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The sections come with the model.
    QObject::connect(header, &QHeaderView::sectionCountChanged, header, [header](int, int count) {
        constexpr int kFolderColumn = 1;
        if (count > kFolderColumn) header->setSectionResizeMode(kFolderColumn, QHeaderView::Stretch);
    });
}

}  // namespace

void installSearchWindows() {
    FormWindow::registerForm(QStringLiteral("SearchSettingDlg"), [](QDialog* dialog) {
        Ui::SearchSettingDlg().setupUi(dialog);
        for (const char* field : {"miniSize", "maxSize"})
            if (auto* entry = dialog->findChild<QLineEdit*>(QString::fromLatin1(field)))
                entry->setValidator(new OnlyIntegerValueFormatter(entry));
    });
    FormWindow::registerForm(QStringLiteral("ShowSearchWindowController"), [](QDialog* dialog) {
        Ui::ShowSearchWindowController().setupUi(dialog);
        if (auto* table = dialog->findChild<QTableView*>(QStringLiteral("searchTableView"))) fitResultColumns(*table);
    });
}

}  // namespace server
