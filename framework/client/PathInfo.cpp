/*
 * Copies a record and reads or changes its size, file count and folder count together. The work is
 * done under the record's own mutex, so another thread that takes it never meets totals of which
 * only one or two have changed.
 */
#include "PathInfo.h"

namespace {

// The values are unsigned, so a plain 3 - 5 would wrap to a huge number; this gives 0.
quint64 lessOrZero(quint64 value, quint64 taken) { return value > taken ? value - taken : 0; }

}  // namespace

// A field added to the class must be copied here too, or copies keep its default. Only the source
// is locked: no other thread knows the new object yet, and it starts with a mutex of its own.
PathInfo::PathInfo(const PathInfo& other) {
    std::lock_guard<std::mutex> guard(other.m_propertyMutex);
    m_path = other.m_path;
    m_mapPath = other.m_mapPath;
    m_fileMD5Code = other.m_fileMD5Code;
    m_name = other.m_name;
    m_modifyTime = other.m_modifyTime;
    m_createdTime = other.m_createdTime;
    m_lastRefreshDate = other.m_lastRefreshDate;
    m_bFolder = other.m_bFolder;
    m_bShow = other.m_bShow;
    m_permissionID = other.m_permissionID;
    m_folderType = other.m_folderType;
    m_iSize = other.m_iSize;
    m_iPathID = other.m_iPathID;
    m_iCreateID = other.m_iCreateID;
    m_iShareID = other.m_iShareID;
    m_iFiles = other.m_iFiles;
    m_iFolders = other.m_iFolders;
    m_fileFormat = other.m_fileFormat;
}

void PathInfo::addToTotals(quint64 size, quint64 files, quint64 folders) {
    std::lock_guard<std::mutex> guard(m_propertyMutex);
    m_iSize += size;
    m_iFiles += files;
    m_iFolders += folders;
}

void PathInfo::subtractFromTotals(quint64 size, quint64 files, quint64 folders) {
    std::lock_guard<std::mutex> guard(m_propertyMutex);
    m_iSize = lessOrZero(m_iSize, size);
    m_iFiles = lessOrZero(m_iFiles, files);
    m_iFolders = lessOrZero(m_iFolders, folders);
}

PathInfo::Totals PathInfo::totals() const {
    std::lock_guard<std::mutex> guard(m_propertyMutex);
    return {m_iSize, m_iFiles, m_iFolders};
}

void PathInfo::setTotals(const Totals& totals) {
    std::lock_guard<std::mutex> guard(m_propertyMutex);
    m_iSize = totals.size;
    m_iFiles = totals.files;
    m_iFolders = totals.folders;
}
