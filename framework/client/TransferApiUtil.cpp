#include "TransferApiUtil.h"

TransferApiUtil& TransferApiUtil::shareTransferApiUtil() {
    static TransferApiUtil* instance = new TransferApiUtil;
    return *instance;
}

QString TransferApiUtil::userType() const {
    std::lock_guard<std::mutex> g(m_sessionMutex);
    return m_userType;
}

void TransferApiUtil::setUserType(const QString& type) {
    std::lock_guard<std::mutex> g(m_sessionMutex);
    m_userType = type;
}

QString TransferApiUtil::currentProductName() const {
    std::lock_guard<std::mutex> g(m_sessionMutex);
    return m_currentProductName;
}

void TransferApiUtil::setCurrentProductName(const QString& name) {
    std::lock_guard<std::mutex> g(m_sessionMutex);
    m_currentProductName = name;
}
