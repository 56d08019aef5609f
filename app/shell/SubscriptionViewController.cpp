/*
 * Writes one of three plan messages to the page; the checks run in rising priority, and a later
 * match replaces the earlier text.
 */
#include "SubscriptionViewController.h"

#include "OptionPageText.h"

#include <Functions.h>
#include <TransferApiUtil.h>

using optionpage::keyText;

void SubscriptionViewController::loadView() {
    QString message = keyText("freeSubscriptionMsg");
    if (TransferApiUtil::IsPaidUser(QString())) message = keyText("paidSubscriptionMsg");
    if (TransferApiUtil::isSubUser()) message = keyText("subuserSubscriptionMsg");
    m_view->setFieldText(QStringLiteral("subscriptionMsg"), message);
}
