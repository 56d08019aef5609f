/*
 * Holds one contact as a set of named fields beside a single mutex, and defines the shared-pointer
 * list in which contacts are handed around.
 */
#pragma once
// One address-book contact.
#include "RecordProperty.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <memory>

class ContactInfo {
    // The ID fields are given values with all bits set: 18446744073709551615 for the unsigned
    // ones, -1 for the signed stateID and countryID. 0 therefore stays free as an ordinary ID.
    VLM_ATOMIC_PROPERTY(quint64, contactID, setContactID, ~quint64(0))
    VLM_ATOMIC_PROPERTY(QString, email, setEmail)
    VLM_ATOMIC_PROPERTY(QString, firstName, setFirstName)
    VLM_ATOMIC_PROPERTY(QString, lastName, setLastName)
    VLM_ATOMIC_PROPERTY(QString, addressLine1, setAddressLine1)
    VLM_ATOMIC_PROPERTY(QString, addressLine2, setAddressLine2)
    VLM_ATOMIC_PROPERTY(QString, city, setCity)
    VLM_ATOMIC_PROPERTY(QString, zip, setZip)
    VLM_ATOMIC_PROPERTY(qint64, stateID, setStateID, -1)
    VLM_ATOMIC_PROPERTY(qint64, countryID, setCountryID, -1)
    VLM_ATOMIC_PROPERTY(QString, homePhoneNumber, setHomePhoneNumber)
    VLM_ATOMIC_PROPERTY(QString, cellPhoneNumber, setCellPhoneNumber)
    VLM_ATOMIC_PROPERTY(QString, workPhoneNumber, setWorkPhoneNumber)
    VLM_ATOMIC_PROPERTY(QString, companyName, setCompanyName)
    VLM_ATOMIC_PROPERTY(QString, createTime, setCreateTime)
    VLM_ATOMIC_PROPERTY(QString, note, setNote)
    VLM_ATOMIC_PROPERTY(quint64, photoID, setPhotoID, ~quint64(0))

private:
    // Mutable so that const member functions can lock it. A mutex member also makes the class
    // non-copyable, so contacts are shared by pointer.
    mutable std::mutex m_propertyMutex;
};

// The contacts of a group, in reply order.
using ContactInfoArray = QList<std::shared_ptr<ContactInfo>>;

Q_DECLARE_METATYPE(std::shared_ptr<ContactInfo>)
