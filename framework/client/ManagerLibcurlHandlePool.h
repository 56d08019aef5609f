#pragma once
// The process-wide pool of libcurl easy handles. Creating it initialises
// libcurl for the process; the pool then lives until the process ends, so that
// connections stay reusable across log-off and logon.
#include <mutex>

#include "pool.h"

class ManagerLibcurlHandlePool {
public:
    // Created on first use (with libcurl's global initialisation), never destroyed.
    static ManagerLibcurlHandlePool& shareLibcurlHandlePool();

    // A free handle of the pool; false (and null) when every handle is taken.
    // Name: spelling kept.
    bool curlHanlde_pool_checkout(CURL** curl);
    // Gives a handle back (reset); false when it is not the pool's. Name:
    // spelling kept.
    bool curHandle_pool_checkin(CURL* curl);

    // Room of the pool's list when it is made. Opening the pool makes 18
    // handles (kRcvrPoolOpenHandles); the list doubles as they arrive (3, 6,
    // 12, 24), so 6 more handles are made on demand before every handle is
    // taken, 24 in all.
    static constexpr int kInitialCapacity = 3;

private:
    ManagerLibcurlHandlePool();
    ManagerLibcurlHandlePool(const ManagerLibcurlHandlePool&) = delete;
    ManagerLibcurlHandlePool& operator=(const ManagerLibcurlHandlePool&) = delete;

    void initGlobalCurl();
    void CreateCurlHandlePool();

    rcvr_pool_t* m_pool = nullptr;
};

// libcurl's global initialisation, once per process (curl_global_init with
// CURL_GLOBAL_ALL); its clean-up runs when the process exits.
void vlmCurlGlobalInit();
