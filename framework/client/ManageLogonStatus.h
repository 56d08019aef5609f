#pragma once
// Logon flags that the application watches: status 1 means that a renewed
// logon needs two-factor confirmation, so the application logs the user off.
// Every flag is read and written under the instance's lock.
#include <condition_variable>
#include <functional>
#include <mutex>

class ManageLogonStatus {
public:
    // Created on first use, never destroyed.
    static ManageLogonStatus& shareManageLogonStatus();

    int logonStatus() const;  // 0 normal, 1 log the user off
    void setLogonStatus(int status);
    bool bCheckTwoFactorAuthentication() const;
    void setBCheckTwoFactorAuthentication(bool value);
    bool bShowDescrible() const;  // spelling kept
    void setBShowDescrible(bool value);
    bool bWaitOtherProcess() const;
    void setBWaitOtherProcess(bool value);

    // True (and the two-factor check flag raised) only for the first caller
    // while the flag is down.
    bool firstCheckTwoFactorAuthenticationResult();

    // Sleeps until the status is `status` or `stop` answers true. `stop` is
    // asked under the instance's lock whenever the status is set and after
    // every wakeWaiters (whoever raises what it reads calls that).
    void waitForLogonStatus(int status, const std::function<bool()>& stop);
    void wakeWaiters();

private:
    ManageLogonStatus() = default;
    ManageLogonStatus(const ManageLogonStatus&) = delete;
    ManageLogonStatus& operator=(const ManageLogonStatus&) = delete;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    int m_logonStatus = 0;
    bool m_bCheckTwoFactorAuthentication = false;
    bool m_bShowDescrible = false;
    bool m_bWaitOtherProcess = false;
};
