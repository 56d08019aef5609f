/*
 * Copies a share record field by field under lock, since its std::mutex member rules out the
 * default copy operations.
 */
#include "ShareDetailInfo.h"

ShareDetailInfo::ShareDetailInfo(const ShareDetailInfo& other) {
    // Only the source is locked: no other thread can reach the object under construction yet.
    std::lock_guard<std::mutex> guard(other.m_propertyMutex);
    copyFields(other);
}

ShareDetailInfo& ShareDetailInfo::operator=(const ShareDetailInfo& other) {
    // Self-assignment must leave here, or the next line would lock one mutex twice.
    if (this == &other) return *this;
    // Locks both without deadlock, even while another thread assigns the opposite way.
    std::scoped_lock guard(m_propertyMutex, other.m_propertyMutex);
    copyFields(other);
    return *this;
}

// The caller holds the locks, so fields are read directly; the getters would lock again. A new
// field must be added here, or copies miss it.
void ShareDetailInfo::copyFields(const ShareDetailInfo& other) {
    m_shareID = other.m_shareID;
    m_name = other.m_name;
    m_description = other.m_description;
    m_password = other.m_password;
    m_visitNum = other.m_visitNum;
    m_createTime = other.m_createTime;
    m_modifyTime = other.m_modifyTime;
    m_users = other.m_users;
    m_catID = other.m_catID;
    m_subCatID = other.m_subCatID;
    m_pricePerfile = other.m_pricePerfile;
    m_isSearchable = other.m_isSearchable;
    m_folderID = other.m_folderID;
    m_folderTypeID = other.m_folderTypeID;
    m_permission = other.m_permission;
    m_accessTimes = other.m_accessTimes;
    m_isShare = other.m_isShare;
    m_folderPath = other.m_folderPath;
    m_retUsers = other.m_retUsers;
    m_isSendChangeNotification = other.m_isSendChangeNotification;
    m_fileIDs = other.m_fileIDs;
    m_shareFilterPath = other.m_shareFilterPath;
}
