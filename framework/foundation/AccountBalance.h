/*
 * Holds an account's figures as properties and works out from them the space used and the space
 * left. GetFreeSpace builds on GetUsedSpace, so files and messages count against one limit,
 * maxSpace.
 */
#pragma once
// Space and money of the logged-on account.
#include "RecordProperty.h"

#include <QDateTime>
#include <QString>

// The two methods read m_fileSpaceUsed, m_msgSpaceUsed and m_maxSpace directly, so those names
// must stay in step with the property names given to VLM_PROPERTY. Results are not cached: a
// changed figure shows in the next call.
class AccountBalance {
    VLM_PROPERTY(quint64, customerID, setCustomerID, 0)
    VLM_PROPERTY(double, cashBalance, setCashBalance, 0)
    VLM_PROPERTY(double, svcCouponBalance, setSvcCouponBalance, 0)
    VLM_PROPERTY(double, prodCouponBalance, setProdCouponBalance, 0)
    VLM_PROPERTY(QString, userType, setUserType)
    VLM_PROPERTY(quint64, fileSpaceUsed, setFileSpaceUsed, 0)
    VLM_PROPERTY(quint64, maxSpace, setMaxSpace, 0)
    VLM_PROPERTY(quint64, msgSpaceUsed, setMsgSpaceUsed, 0)
    VLM_PROPERTY(quint64, maxDownloadBytes, setMaxDownloadBytes, 0)
    VLM_PROPERTY(quint64, downloadBytesUsed, setDownloadBytesUsed, 0)
    VLM_PROPERTY(QDateTime, lastLogonDate, setLastLogonDate)
    VLM_PROPERTY(quint64, logonTimes, setLogonTimes, 0)
    VLM_PROPERTY(quint64, shareLogonTimes, setShareLogonTimes, 0)
    VLM_PROPERTY(quint64, accountRating, setAccountRating, 0)
    VLM_PROPERTY(quint64, points, setPoints, 0)
    VLM_PROPERTY(quint64, numFiles, setNumFiles, 0)
    VLM_PROPERTY(quint64, numEmails, setNumEmails, 0)
    VLM_PROPERTY(double, creditLine, setCreditLine, 0)
    VLM_PROPERTY(quint64, limitUploadNumber, setLimitUploadNumber, 0)
    VLM_PROPERTY(QString, strMaxSpaceDescr, setStrMaxSpaceDescr)
    VLM_PROPERTY(QString, strUseMaxSpaceDescr, setStrUseMaxSpaceDescr)
    VLM_PROPERTY(QString, strMaxDownloadBytesDescr, setStrMaxDownloadBytesDescr)
    VLM_PROPERTY(QString, strUseMaxDownloadBytesDescr, setStrUseMaxDownloadBytesDescr)

public:
    // Bytes used by files and messages together.
    quint64 GetUsedSpace() const { return m_fileSpaceUsed + m_msgSpaceUsed; }
    // Bytes left; 0 when the account is over its limit.
    quint64 GetFreeSpace() const {
        const quint64 used = GetUsedSpace();
        // The values are unsigned, so the test must come before the subtraction: with 70 + 50 used
        // of 100, 100 - 120 would wrap to a huge number. A limit of 0 gives 0 as well.
        return used >= m_maxSpace ? 0 : m_maxSpace - used;
    }
};
