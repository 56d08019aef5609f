/*
 * Keeps the digest text and its thread under separate locks, so setMD5 can run while a caller
 * waits in a join.
 */
#include "ManageUploadMD5.h"

ManageUploadMD5::~ManageUploadMD5() { waitingMD5ThreadFinish(); }

QString ManageUploadMD5::getMD5() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_strMD5;
}

void ManageUploadMD5::setMD5(const QString& md5) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_strMD5 = md5;
}

void ManageUploadMD5::setCurrentThread(std::thread&& thread) {
    std::lock_guard<std::mutex> guard(m_threadLock);
    // Assigning over a joinable std::thread would terminate the program.
    if (m_md5Thread.joinable()) m_md5Thread.join();
    m_md5Thread = std::move(thread);
}

void ManageUploadMD5::waitingMD5ThreadFinish() {
    std::lock_guard<std::mutex> guard(m_threadLock);
    // False once joined, so the destructor may repeat the call.
    if (m_md5Thread.joinable()) m_md5Thread.join();
}
