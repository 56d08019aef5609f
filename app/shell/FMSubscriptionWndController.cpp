/*
 * Shows the quota prompt and records which button ended it. runModal builds a window with the
 * installed factory, fills it from the account balance and blocks in its modal run; the button
 * actions arrive during that run, set their flag and close the window through m_view. The flags
 * start false and are not reset by runModal, so each prompt needs its own controller.
 */
#include "shell/FMSubscriptionWndController.h"

#include "shell/Neighbours.h"

#include <AccountBalance.h>
#include <Functions.h>
#include <LoadString.h>
#include <TransferApiUtil.h>

#include <mutex>

namespace {

// Guards g_factory, which is shared by all controllers.
std::mutex g_factoryLock;
SubscriptionWndFactory g_factory;

QString text(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }

}  // namespace

void FMSubscriptionWndController::setWindowFactory(SubscriptionWndFactory factory) {
    std::lock_guard<std::mutex> hold(g_factoryLock);
    g_factory = std::move(factory);
}

void FMSubscriptionWndController::runModal() {
    SubscriptionWndFactory factory;
    {
        // Only the copy is made under the lock. The factory call and the modal run come after it
        // is released, so neither blocks setWindowFactory.
        std::lock_guard<std::mutex> hold(g_factoryLock);
        factory = g_factory;
    }
    if (!factory) return;
    std::unique_ptr<SubscriptionWndView> view = factory(*this);
    if (!view) return;
    // A borrowed pointer: the local unique_ptr owns the window. It is cleared after the run,
    // before the window is destroyed, so a late action finds null.
    m_view = view.get();
    awakeFromNib(*view);
    view->runModal();
    m_view = nullptr;
}

bool FMSubscriptionWndController::isUsedOverNineTenths(quint64 limit, quint64 used) {
    // In 128 bits: limit * 9 must not wrap for the largest limits.
    return static_cast<unsigned __int128>(limit) * 9 / 10 < used;
}

void FMSubscriptionWndController::awakeFromNib(SubscriptionWndView& view) {
    // Before the balance's first fetch there is none: every figure reads 0.
    const std::shared_ptr<const AccountBalance> held = FMTransferController::shareTransferController().accountBalance();
    // One copy supplies both limit and used, so the two figures belong to the same balance.
    const AccountBalance balance = held ? *held : AccountBalance();
    const bool allowSubscribe = TransferApiUtil::shareTransferApiUtil().isAllowSubscribe();

    quint64 limit = 0;
    quint64 used = 0;
    view.setWindowTitle(text("subscriptionWndTitle"));
    if (m_isDownload) {
        limit = balance.maxDownloadBytes();
        used = balance.downloadBytesUsed();
        view.setFieldText(QStringLiteral("msgTextField"),
                          text(allowSubscribe ? "msgDownloadSubscription" : "msgMoreBytesForSubuser"));
        view.setFieldText(QStringLiteral("maxSpaceDesc"), text("maxDownloadBytes"));
        view.setFieldText(QStringLiteral("usedSpaceDesc"), text("usedDownloadBytes"));
        view.setFieldText(QStringLiteral("thisOperationSpaceDesc"), text("downBytesForOperation"));
    } else {
        limit = balance.maxSpace();
        used = balance.GetUsedSpace();  // files and messages
        view.setFieldText(QStringLiteral("msgTextField"),
                          text(allowSubscribe ? "msgUploadSubscription" : "msgMoreStorgeSubuser"));
        view.setFieldText(QStringLiteral("maxSpaceDesc"), text("maximumSpace"));
        view.setFieldText(QStringLiteral("usedSpaceDesc"), text("usedSpace"));
        view.setFieldText(QStringLiteral("thisOperationSpaceDesc"), text("spaceForOperation"));
    }
    view.setFieldText(QStringLiteral("maxSpace"), Functions::FormatSizeToString(limit));
    view.setFieldText(QStringLiteral("usedSpace"), Functions::FormatSizeToString(used));
    view.setFieldText(QStringLiteral("thisOperationSpace"), Functions::FormatSizeToString(m_needBytes));
    view.setUsedValueRed(isUsedOverNineTenths(limit, used));
}

void FMSubscriptionWndController::purchaseAction() {
    // Records the click itself, whatever becomes of the page.
    m_isClickedSubscribe = true;
    Functions::OpenURLLink(QStringLiteral("/Secure/Subscribe.aspx"), true);
    if (m_view) m_view->closeWindow();
}

// Sets no flag, so the caller can tell a plain cancel from the other two buttons.
void FMSubscriptionWndController::cancelAction() {
    if (m_view) m_view->closeWindow();
}

void FMSubscriptionWndController::cancleAllAction() {
    m_isClickedCancelAll = true;
    if (m_view) m_view->closeWindow();
}
