#include "sharing/widgets/SharingWidgets.h"

#include "sharing/SharingLog.h"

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

void installSharingWidgets() { SharingWindows::install(std::make_shared<WidgetWindows>()); }

}  // namespace sharing
