#include "sharing/widgets/SharingWidgets.h"

#include "sharing/SharingForms.h"
#include "sharing/SharingLog.h"
#include "shell/widgets/FormWindow.h"
#include "ui_ContactWnd.h"
#include "ui_PublishSuccess.h"
#include "ui_PublishSvrWnd.h"
#include "ui_ShareSuccess.h"
#include "ui_ShareSvrWnd.h"

#include <QHash>

namespace sharing {

namespace {

QHash<QString, SharingWindowRun>& registered() {
    static auto* windows = new QHash<QString, SharingWindowRun>;
    return *windows;
}

class WidgetWindows : public SharingWindows {
public:
    WindowAnswer runModal(const QString& window, FMShareController& delegate, const QVariantMap& properties) override {
        const SharingWindowRun run = registered().value(window);
        if (!run) {
            qCDebug(lcSharing).noquote() << QStringLiteral("window %1 is not there yet").arg(window);
            return WindowAnswer();
        }
        return run(delegate, properties);
    }
};

}  // namespace

void registerSharingWindow(const QString& window, SharingWindowRun run) { registered().insert(window, std::move(run)); }

void installSharingWidgets() {
    // The dialogs are form windows laid out by this library's Designer files.
    FormWindow::registerForm(QStringLiteral("ShareSvrWnd"), [](QDialog* d) { Ui::ShareSvrWnd().setupUi(d); });
    FormWindow::registerForm(QStringLiteral("PublishSvrWnd"), [](QDialog* d) { Ui::PublishSvrWnd().setupUi(d); });
    FormWindow::registerForm(QStringLiteral("ContactWnd"), [](QDialog* d) { Ui::ContactWnd().setupUi(d); });
    FormWindow::registerForm(QStringLiteral("ShareSuccess"), [](QDialog* d) { Ui::ShareSuccess().setupUi(d); });
    FormWindow::registerForm(QStringLiteral("PublishSuccess"), [](QDialog* d) { Ui::PublishSuccess().setupUi(d); });
    for (const QString& window : FormSharingWindows::windows())
        if (!registered().contains(window))
            registerSharingWindow(window, [window](FMShareController& delegate, const QVariantMap& properties) {
                return FormSharingWindows::runForm(window, delegate, properties);
            });
    SharingWindows::install(std::make_shared<WidgetWindows>());
}

}  // namespace sharing
