/*
 * Keeps the logon flags in one shared object and lets threads sleep until the status reaches a
 * value. Only a status change or wakeWaiters wakes them; the setters of the bool flags notify
 * nobody.
 */
#include "ManageLogonStatus.h"

#include "NamedLock.h"

ManageLogonStatus& ManageLogonStatus::shareManageLogonStatus() {
    static ManageLogonStatus* instance = new ManageLogonStatus;
    return *instance;
}

int ManageLogonStatus::logonStatus() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_logonStatus;
}

void ManageLogonStatus::setLogonStatus(int status) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_logonStatus = status;
    }
    // Notified after the lock is released, so a woken thread does not at once block on m_lock.
    m_changed.notify_all();
}

void ManageLogonStatus::waitForLogonStatus(int status, const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> g(m_lock);
    // The test runs before the first sleep, so a status that already matches returns at once. As
    // stop runs with m_lock held and std::mutex is not recursive, it must not call this object's
    // getters or setters.
    m_changed.wait(g, [&] { return m_logonStatus == status || stop(); });
}

// A waiter holds m_lock from its test until it sleeps. Passing through the lock first keeps the
// notification from falling into that gap and being lost.
void ManageLogonStatus::wakeWaiters() {
    { std::lock_guard<std::mutex> g(m_lock); }
    m_changed.notify_all();
}

bool ManageLogonStatus::bCheckTwoFactorAuthentication() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_bCheckTwoFactorAuthentication;
}

void ManageLogonStatus::setBCheckTwoFactorAuthentication(bool value) {
    std::lock_guard<std::mutex> g(m_lock);
    m_bCheckTwoFactorAuthentication = value;
}

bool ManageLogonStatus::bShowDescrible() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_bShowDescrible;
}

void ManageLogonStatus::setBShowDescrible(bool value) {
    std::lock_guard<std::mutex> g(m_lock);
    m_bShowDescrible = value;
}

bool ManageLogonStatus::bWaitOtherProcess() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_bWaitOtherProcess;
}

void ManageLogonStatus::setBWaitOtherProcess(bool value) {
    std::lock_guard<std::mutex> g(m_lock);
    m_bWaitOtherProcess = value;
}

bool ManageLogonStatus::firstCheckTwoFactorAuthenticationResult() {
    vlm::NamedLocker named(QStringLiteral("firstCheckTwoFactorAuthenticationResult"));
    std::lock_guard<std::mutex> g(m_lock);
    // Test and set share one hold of m_lock; with the separate getter and setter, two threads
    // could both see false.
    if (m_bCheckTwoFactorAuthentication) return false;
    m_bCheckTwoFactorAuthentication = true;
    return true;
}
