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
    bool curlHanlde_pool_checkout(CURL** curl);
    // Gives a handle back (reset); false when it is not the pool's.
    bool curHandle_pool_checkin(CURL* curl);

    // Capacity of the pool: 18 handles made at once, 6 more on demand.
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
