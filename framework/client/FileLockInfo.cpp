/*
 * Stamps a new record's three dates from one UTC reading.
 */
#include "FileLockInfo.h"

FileLockInfo::FileLockInfo() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_lockDate = now;
    m_expireationDate = now;
    m_startingLockTime = now;
}
