/*
 * Shows the customer's profile and sends edited names and the home number back to the service.
 * refresh fetches the profile on a worker thread and posts the result to the GUI thread, where
 * showInfo makes it the page's current record and fills the fields. saveChange compares the fields
 * with that record, puts the differences into it and sends it, so both methods rely on m_info
 * being the last profile shown.
 */
#include "MyProfileViewController.h"

#include "OptionPageText.h"

#include <MainThread.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <QPointer>
#include <QThread>

using optionpage::keyText;
using optionpage::message;
using optionpage::text;

namespace {
const QString kFirstName = QStringLiteral("firstNameField");
const QString kLastName = QStringLiteral("lastNameField");
const QString kHomeNumber = QStringLiteral("homeNumberField");
}  // namespace

// Starts with an empty record, so that saveChange has an object to work on even before the first
// profile arrives.
MyProfileViewController::MyProfileViewController() : m_info(std::make_shared<CustomerInfo>()) {}

void MyProfileViewController::loadView() {
    m_view->setFieldText(QStringLiteral("userNameLabel"), text("stringUserName", QStringLiteral("User Name:")));
    m_view->setFieldText(QStringLiteral("userTypeLabel"), text("UserTypeLabel", QStringLiteral("User Type:")));
    m_view->setFieldText(QStringLiteral("emailAddressLabel"),
                         text("EmailAddressLabel", QStringLiteral("Email Address:")));
    m_view->setFieldText(QStringLiteral("firstNameLabel"), text("FirstNameLabel", QStringLiteral("First Name:")));
    m_view->setFieldText(QStringLiteral("lastNameLabel"), text("LastNameLabel", QStringLiteral("Last Name:")));
    m_view->setFieldText(QStringLiteral("homeNumberLabel"), text("HomeNumberLabel", QStringLiteral("Home Number:")));
}

void MyProfileViewController::refresh() {
    QPointer<MyProfileViewController> page(this);
    // The page's pointer goes on to the GUI thread's call and is dropped
    // there, never on the worker (see SelectSyncSvrPathViewController).
    QThread* thread = QThread::create([page = std::move(page)]() mutable {
        auto info = std::make_shared<CustomerInfo>();
        info->setSesID(TransferApiUtil::shareTransferApiUtil().sessionID());
        const quint64 code = TransferApiUtil::GetCustomerInfo(info.get());
        // The record is shared with the posted call, since the worker's own reference goes when
        // its function returns.
        vlm::postToMainThread([page = std::move(page), info, code] {
            // The page may have been destroyed during the request; the result is then dropped
            // without a message.
            if (!page) return;
            if (code == KespNoError)
                page->showInfo(info);
            else if (code != KespReLogonNeedsTwoFactor)
                message(TransferApiUtil::stringWithReturnCode(code));
        });
    });
    // Arranged before the start, so that even a worker that finishes at once is covered.
    vlm::deleteThreadWhenFinished(thread);
    thread->start();
}

void MyProfileViewController::showInfo(std::shared_ptr<CustomerInfo> info) {
    // The record is taken over even when there is no view to fill.
    m_info = std::move(info);
    if (!m_view) return;
    m_view->setFieldText(QStringLiteral("userNameField"), m_info->userName());
    m_view->setFieldText(QStringLiteral("emailAddressField"), m_info->email());
    m_view->setFieldText(kFirstName, m_info->firstName());
    m_view->setFieldText(kLastName, m_info->lastName());
    m_view->setFieldText(kHomeNumber, m_info->homePhoneNumber());
    const QString userType = TransferApiUtil::stringWithUserType(QString());
    // A null type leaves the field's present text standing.
    if (!userType.isNull()) m_view->setFieldText(QStringLiteral("userTypeField"), userType);
}

void MyProfileViewController::saveChange() {
    bool changed = false;
    // Compares one field with its stored value and, if they differ, writes it through the given
    // setter and marks the record as changed.
    auto take = [&](const QString& field, const QString& stored, void (CustomerInfo::*set)(const QString&)) {
        const QString typed = m_view->fieldText(field);
        if (typed.compare(stored, Qt::CaseInsensitive) == 0) return;
        (m_info.get()->*set)(typed);
        changed = true;
    };
    take(kFirstName, m_info->firstName(), &CustomerInfo::setFirstName);
    take(kLastName, m_info->lastName(), &CustomerInfo::setLastName);
    take(kHomeNumber, m_info->homePhoneNumber(), &CustomerInfo::setHomePhoneNumber);
    // Nothing differs, so no request is made and no message appears.
    if (!changed) return;
    const quint64 code = TransferApiUtil::CreateUpdateUser(m_info.get());
    if (code != KespNoError) {
        const QString errInfo = m_info->errInfo();
        // The error text left in the record is preferred; the general text for the code stands in
        // when it is empty.
        message(errInfo.isEmpty() ? TransferApiUtil::stringWithReturnCode(code) : errInfo);
        return;
    }
    message(keyText("CustomerInfoChanged"));
}
