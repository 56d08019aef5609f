/*
 * Runs the feedback window and passes its comment on to support. runModal copies the factory under
 * the lock, builds the window and blocks until it closes; sendAction and cancelAction work on that
 * window through m_view, which is set only during the run.
 */
#include "shell/FeedbackWindowController.h"

#include "shell/FMGlobalFunction.h"

#include <LoadString.h>
#include <VLMMessagebox.h>

#include <mutex>

namespace {

std::mutex g_factoryLock;
FeedbackWindowFactory g_factory;

QString text(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }

}  // namespace

void FeedbackWindowController::setWindowFactory(FeedbackWindowFactory factory) {
    std::lock_guard<std::mutex> hold(g_factoryLock);
    g_factory = std::move(factory);
}

void FeedbackWindowController::runModal() {
    FeedbackWindowFactory factory;
    {
        std::lock_guard<std::mutex> hold(g_factoryLock);
        factory = g_factory;
    }
    if (!factory) return;
    std::unique_ptr<FeedbackWindowView> view = factory(*this);
    if (!view) return;
    m_view = view.get();
    awakeFromNib(*view);
    view->runModal();
    // Cleared before the local unique_ptr destroys the window it points to.
    m_view = nullptr;
}

void FeedbackWindowController::awakeFromNib(FeedbackWindowView& view) {
    view.setWindowTitle(text("FeedbackDlgTitle"));
    view.setDescription(text("SendSupportDesc"));
}

void FeedbackWindowController::sendAction() {
    if (!m_view) return;
    const QString comment = m_view->comment();
    // Only a zero-length comment is turned back; one made of spaces is sent.
    if (comment.isEmpty()) {
        VLMMessagebox::InitWithMessage(QStringLiteral(""), text("FeedbackCommentNotEmpty"), 0);
        return;
    }
    FMGlobalFunction::sendEventLogsToSupport(comment);
    m_view->endModalCloseView();
}

void FeedbackWindowController::cancelAction() {
    if (m_view) m_view->endModalCloseView();
}
