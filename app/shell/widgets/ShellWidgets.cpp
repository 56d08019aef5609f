#include "shell/widgets/ShellWidgets.h"

#include "shell/FMGlobalFunction.h"
#include "shell/widgets/FeedbackWindow.h"
#include "shell/widgets/FormWindow.h"
#include "shell/widgets/LoopWnd.h"
#include "shell/widgets/OptionXibWindow.h"
#include "shell/widgets/ProgressWnd.h"
#include "shell/widgets/SubscriptionWnd.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

void installShellWidgets() {
    LoopWnd::install();
    ProgressWnd::install();
    FormWindow::install();
    SubscriptionWnd::install();
    FeedbackWindow::install();
    OptionXibWindow::install();
    FMGlobalFunction::setPasteboardFileURLsReader([] {
        QList<QUrl> urls;
        const QClipboard* clipboard = QGuiApplication::clipboard();
        const QMimeData* data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
        if (!data || !data->hasUrls()) return urls;
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) urls << url;
        return urls;
    });
}
