/*
 * Fills the account balance page and keeps the slow request off the GUI thread. A refresh starts a
 * worker that fetches the balance, then posts the result to the GUI thread, where showBalance
 * writes the fields or a message reports the error. The view is touched on the GUI thread only,
 * and each refresh starts its own worker, so nothing here orders the results of overlapping ones.
 */
#include "AccountBalanceViewController.h"

#include "OptionPageText.h"
#include "ShellLog.h"

#include <Functions.h>
#include <MainThread.h>
#include <ResultCode.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>

#include <QPointer>
#include <QThread>

#include <cstdio>

using optionpage::text;

void AccountBalanceViewController::loadView() {
    m_view->setFieldText(QStringLiteral("maxSpaceLabel"), text("MaxSpaceLabel", QStringLiteral("Maximum Space:")));
    m_view->setFieldText(QStringLiteral("usedSpaceLabel"), text("UsedSpaceLabel", QStringLiteral("Used Space:")));
    m_view->setFieldText(QStringLiteral("maxDownloadBytesLabel"),
                         text("MaxDownloadBytesLabel", QStringLiteral("Maximum Download Bytes:")));
    m_view->setFieldText(QStringLiteral("usedDownloadBytesLabel"),
                         text("UsedDownloadBytesLabel", QStringLiteral("Used Download Bytes:")));
    m_view->setFieldText(QStringLiteral("cashBalanceLabel"), text("CashBalanceLabel", QStringLiteral("Cash Balance:")));
}

void AccountBalanceViewController::refresh() {
    // Detached: the thread deletes itself when it ends and never belongs to
    // the page, which may close first; what it shows goes through the page's
    // QPointer on the GUI thread.
    QPointer<AccountBalanceViewController> page(this);
    // The page's pointer goes on to the GUI thread's call and is dropped
    // there, never on the worker (see SelectSyncSvrPathViewController).
    QThread* thread = QThread::create([page = std::move(page)]() mutable {
        AccountBalance balance;
        const quint64 code = TransferApiUtil::GetAccountBalance(balance);
        // The balance and code are captured by value, because the worker's locals may be gone when
        // the call runs.
        vlm::postToMainThread([page = std::move(page), balance, code] {
            // The page can close while the request is under way; the result, errors included, is
            // then dropped silently.
            if (!page) return;
            // Three outcomes: success shows the figures, a needed two-factor logon shows no
            // message here, and other codes are put into words for the user.
            if (code == KespNoError)
                page->showBalance(balance);
            else if (code != KespReLogonNeedsTwoFactor)
                optionpage::message(TransferApiUtil::stringWithReturnCode(code));
        });
    });
    // Arranged before the start, so that even a thread that ends at once is cleaned up.
    vlm::deleteThreadWhenFinished(thread);
    thread->start();
}

// Multiplying before dividing keeps the precision: for a maximum of 15, 135 / 10 gives 13, so 14
// is above and 13 is not, whereas 15 / 10 * 9 would give 9. With a maximum of 0, a use of 1
// already counts as above.
bool AccountBalanceViewController::isAboveNineTenths(quint64 used, quint64 maximum) { return maximum * 9 / 10 < used; }

// Two decimals, with a minus sign after the dollar sign: 12.5 becomes "$12.50".
QString AccountBalanceViewController::cashText(double cash) {
    return stringWithFormat(QStringLiteral("$%.2f"), {cash});
}

void AccountBalanceViewController::showBalance(const AccountBalance& balance) {
    if (!m_view) return;
    const quint64 usedSpace = balance.GetUsedSpace();
    m_view->setFieldText(QStringLiteral("maxSpaceField"), Functions::FormatSizeToString(balance.maxSpace()));
    m_view->setFieldText(QStringLiteral("usedSpaceField"), Functions::FormatSizeToString(usedSpace));
    m_view->setFieldText(QStringLiteral("maxDownloadBytesField"),
                         Functions::FormatSizeToString(balance.maxDownloadBytes()));
    m_view->setFieldText(QStringLiteral("usedDownloadBytesField"),
                         Functions::FormatSizeToString(balance.downloadBytesUsed()));
    m_view->setFieldText(QStringLiteral("cashBalanceField"), cashText(balance.cashBalance()));
    // The flag is written in both directions, so a field that was red turns normal again once use
    // has dropped.
    m_view->setFieldRed(QStringLiteral("usedSpaceField"), isAboveNineTenths(usedSpace, balance.maxSpace()));
    m_view->setFieldRed(QStringLiteral("usedDownloadBytesField"),
                        isAboveNineTenths(balance.downloadBytesUsed(), balance.maxDownloadBytes()));
    // A balance of exactly zero is not red.
    m_view->setFieldRed(QStringLiteral("cashBalanceField"), balance.cashBalance() < 0);
}

// Clears red even from values over their limit; the next showBalance decides the colours anew.
void AccountBalanceViewController::darkModeChanged() {
    if (m_view)
        for (const char* field : {"usedSpaceField", "usedDownloadBytesField", "cashBalanceField"})
            m_view->setFieldRed(QString::fromLatin1(field), false);
    std::fputs("Dark mode changed\n", stderr);
    std::fflush(stderr);
}
