/*
 * Connects the sharing windows to their widget forms and makes them the program's current windows.
 * Installation registers a layout and a run function under each name; later SharingWindows::run
 * reaches WidgetWindows, which looks the name up and calls the function. For "ShareLocWnd" that
 * function is a lambda leading to FormSharingWindows::runForm, while "SelectSvrPathWnd" goes to
 * runFolderPicker. The registry is shared without a lock, so it is to be used on the GUI thread.
 */
#include "sharing/widgets/SharingWidgets.h"

#include "server/widgets/FMSvrFileUIView.h"
#include "sharing/FMSelectSvrPathWndController.h"
#include "sharing/SharingForms.h"
#include "sharing/SharingLog.h"
#include "sharing/widgets/ShareListView.h"
#include "shell/widgets/FormWindow.h"
#include "ui_ContactWnd.h"
#include "ui_EditPublishWnd.h"
#include "ui_EditShareWnd.h"
#include "ui_PublishLocWnd.h"
#include "ui_PublishSuccess.h"
#include "ui_PublishSvrWnd.h"
#include "ui_SelectShareWnd.h"
#include "ui_SelectSvrPathWnd.h"
#include "ui_ShareLocWnd.h"
#include "ui_ShareSuccess.h"
#include "ui_ShareSvrWnd.h"

#include <QDialog>
#include <QHash>
#include <QLayout>

#include <memory>

namespace sharing {

namespace {

QHash<QString, SharingWindowRun>& registered() {
    static auto* windows = new QHash<QString, SharingWindowRun>;
    return *windows;
}

class WidgetWindows : public SharingWindows {
public:
    WindowAnswer runModal(const QString& window, FMShareController& delegate, const QVariantMap& properties) override {
        // Takes a copy of the function, so a registration made while the modal window is open
        // cannot disturb the call. An unknown name gives an empty function, caught by the test
        // below.
        const SharingWindowRun run = registered().value(window);
        if (!run) {
            qCDebug(lcSharing).noquote() << QStringLiteral("window %1 is not there yet").arg(window);
            return WindowAnswer();
        }
        return run(delegate, properties);
    }
};

// The picker's window holds the server pane's own view over the picker's
// pane, in its "svrFileUIController" frame; the view goes before the pane.
WindowAnswer runFolderPicker(FMShareController& delegate) {
    FMSelectSvrPathWndController picker(&delegate);
    // Declared after the picker, so that it is also destroyed first if the scope is left by an
    // exception.
    std::unique_ptr<server::FMSvrFileUIView> paneView;
    // When the view is not a dialog, or has no frame of that name, the picker still runs, just
    // without the pane's view.
    if (auto* dialog = dynamic_cast<QDialog*>(&picker.view()))
        if (auto* frame = dialog->findChild<QWidget*>(QStringLiteral("svrFileUIController"))) {
            paneView = std::make_unique<server::FMSvrFileUIView>(picker.svrFileUIController(), frame);
            if (frame->layout()) frame->layout()->addWidget(paneView.get());
        }
    picker.runModal();
    paneView.reset();
    // The chosen folder is not part of the answer; the window table has it in the delegate's
    // fields.
    return WindowAnswer();
}

}  // namespace

// A second registration under the same name replaces the first.
void registerSharingWindow(const QString& window, SharingWindowRun run) { registered().insert(window, std::move(run)); }

void installSharingWidgets() {
    // The dialogs are form windows laid out by this library's Designer files.
    FormWindow::registerForm(QStringLiteral("ShareSvrWnd"), [](QDialog* d) { Ui::ShareSvrWnd().setupUi(d); });
    FormWindow::registerForm(QStringLiteral("PublishSvrWnd"), [](QDialog* d) { Ui::PublishSvrWnd().setupUi(d); });
    FormWindow::registerForm(QStringLiteral("ShareLocWnd"), [](QDialog* d) { Ui::ShareLocWnd().setupUi(d); });
    FormWindow::registerForm(QStringLiteral("PublishLocWnd"), [](QDialog* d) { Ui::PublishLocWnd().setupUi(d); });
    FormWindow::registerForm(QStringLiteral("SelectSvrPathWnd"), [](QDialog* d) { Ui::SelectSvrPathWnd().setupUi(d); });
    // Must come before the loop below, which skips names already present. Otherwise the picker
    // would run through runForm, which creates no pane view.
    registerSharingWindow(QStringLiteral("SelectSvrPathWnd"),
                          [](FMShareController& delegate, const QVariantMap&) { return runFolderPicker(delegate); });
    FormWindow::registerForm(QStringLiteral("EditShareWnd"), [](QDialog* d) { Ui::EditShareWnd().setupUi(d); });
    FormWindow::registerForm(QStringLiteral("EditPublishWnd"), [](QDialog* d) { Ui::EditPublishWnd().setupUi(d); });
    FormWindow::registerForm(QStringLiteral("SelectShareWnd"), [](QDialog* d) { Ui::SelectShareWnd().setupUi(d); });
    FormWindow::registerForm(QStringLiteral("ContactWnd"), [](QDialog* d) { Ui::ContactWnd().setupUi(d); });
    FormWindow::registerForm(QStringLiteral("ShareSuccess"), [](QDialog* d) { Ui::ShareSuccess().setupUi(d); });
    FormWindow::registerForm(QStringLiteral("PublishSuccess"), [](QDialog* d) { Ui::PublishSuccess().setupUi(d); });
    for (const QString& window : FormSharingWindows::windows())
        if (!registered().contains(window))
            registerSharingWindow(window, [window](FMShareController& delegate, const QVariantMap& properties) {
                // The name is captured by value, since the loop's reference does not outlive its
                // iteration.
                return FormSharingWindows::runForm(window, delegate, properties);
            });
    // Comes after the registrations, so the windows become reachable only once their names can be
    // found.
    SharingWindows::install(std::make_shared<WidgetWindows>());
    installShareListView();
}

}  // namespace sharing
