#pragma once
// The client of the service: one process-wide instance holds the session
// (session id, user, customer id, host, user agent, SSL switch); its static
// members are the service's API calls.
#include <QString>
#include <mutex>

class TransferApiUtil {
public:
    static TransferApiUtil& shareTransferApiUtil();

    // ---- Session fields (copies, read and written under the session mutex) ----
    QString userType() const;
    void setUserType(const QString& type);
    QString currentProductName() const;
    void setCurrentProductName(const QString& name);

    // ---- Texts of result codes, user types and permission levels
    //      (TransferApiUtil+CommonFunction.cpp) ----
    static QString stringWithReturnCode(quint64 code);
    // Null for an unknown letter, and for an empty letter when no user type is known.
    static QString stringWithUserType(const QString& userType);
    static QString stringWithPermission(float permission);

private:
    TransferApiUtil() = default;
    TransferApiUtil(const TransferApiUtil&) = delete;
    TransferApiUtil& operator=(const TransferApiUtil&) = delete;

    mutable std::mutex m_sessionMutex;
    QString m_userType;
    QString m_currentProductName;
};
