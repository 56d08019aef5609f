/*
 * Keeps the account data, the session fields and the password fields of one customer in a single
 * object that has one mutex for its properties. The same type carries values in both directions:
 * it describes the current customer and serves as input to account changes.
 */
#pragma once
// The logged-on customer; also the argument of the account-editing calls.
#include "RecordProperty.h"

#include <QString>

// stateID and countryID are unsigned here and given 0, while ContactInfo has them signed and given
// -1. Code that copies an address between the two types has to translate the unset value, since -1
// put into a quint64 becomes 18446744073709551615.
class CustomerInfo {
    VLM_ATOMIC_PROPERTY(QString, sesID, setSesID, QStringLiteral(""))
    VLM_ATOMIC_PROPERTY(QString, userName, setUserName, QStringLiteral(""))
    VLM_ATOMIC_PROPERTY(QString, password, setPassword, QStringLiteral(""))
    VLM_ATOMIC_PROPERTY(QString, email, setEmail, QStringLiteral(""))
    VLM_ATOMIC_PROPERTY(QString, firstName, setFirstName, QStringLiteral(""))
    VLM_ATOMIC_PROPERTY(QString, lastName, setLastName, QStringLiteral(""))
    VLM_ATOMIC_PROPERTY(QString, addressLine1, setAddressLine1, QStringLiteral(""))
    VLM_ATOMIC_PROPERTY(QString, addressLine2, setAddressLine2, QStringLiteral(""))
    VLM_ATOMIC_PROPERTY(QString, city, setCity, QStringLiteral(""))
    VLM_ATOMIC_PROPERTY(QString, zip, setZip, QStringLiteral(""))
    VLM_ATOMIC_PROPERTY(QString, homePhoneNumber, setHomePhoneNumber, QStringLiteral(""))
    VLM_ATOMIC_PROPERTY(QString, cellPhoneNumber, setCellPhoneNumber, QStringLiteral(""))
    VLM_ATOMIC_PROPERTY(QString, errInfo, setErrInfo)
    VLM_ATOMIC_PROPERTY(QString, userType, setUserType)
    VLM_ATOMIC_PROPERTY(QString, groupBackupURL, setGroupBackupURL)
    VLM_ATOMIC_PROPERTY(quint64, customerID, setCustomerID, 0)
    VLM_ATOMIC_PROPERTY(quint64, referralID, setReferralID, 0)
    VLM_ATOMIC_PROPERTY(quint64, stateID, setStateID, 0)
    VLM_ATOMIC_PROPERTY(quint64, site, setSite, 0)
    VLM_ATOMIC_PROPERTY(quint64, countryID, setCountryID, 0)
    VLM_ATOMIC_PROPERTY(QString, deviceID, setDeviceID, QStringLiteral(""))
    VLM_ATOMIC_PROPERTY(QString, securityKey, setSecurityKey, QStringLiteral(""))
    VLM_ATOMIC_PROPERTY(QString, oldPassword, setOldPassword, QStringLiteral(""))

private:
    // Mutable so that it can be locked from const member functions; it also rules out copying the
    // object.
    mutable std::mutex m_propertyMutex;
};
