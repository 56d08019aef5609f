// The search's two windows are the shell's form windows, laid out by this
// library's Designer files: the conditions dialog (its size fields take
// digits only) and the results window (a sheet over the main window).
#include "server/widgets/ServerWidgets.h"

#include "shell/widgets/FormWindow.h"
#include "shell/widgets/OnlyIntegerValueFormatter.h"
#include "ui_SearchSettingDlg.h"
#include "ui_ShowSearchWindowController.h"

#include <QLineEdit>

namespace server {

void installSearchWindows() {
    FormWindow::registerForm(QStringLiteral("SearchSettingDlg"), [](QDialog* dialog) {
        Ui::SearchSettingDlg().setupUi(dialog);
        for (const char* field : {"miniSize", "maxSize"})
            if (auto* entry = dialog->findChild<QLineEdit*>(QString::fromLatin1(field)))
                entry->setValidator(new OnlyIntegerValueFormatter(entry));
    });
    FormWindow::registerForm(QStringLiteral("ShowSearchWindowController"),
                             [](QDialog* dialog) { Ui::ShowSearchWindowController().setupUi(dialog); });
}

}  // namespace server
