#pragma once
// The process-wide pool of libcurl easy handles. Creating it initialises
// libcurl for the process; the pool then lives until the process ends, so that
// connections stay reusable across log-off and logon, unless
// deallocManagerLibcurlHandlePool() takes it down.
#include <mutex>
#include <unordered_set>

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
    // The API requests' pair: a handle they gave back keeps its options, and
    // only checkoutKeeping hands it out so (*kept true; the caller knows which
    // options it holds); the checkout above resets it first. false (and null)
    // as the pair above.
    bool checkoutKeeping(CURL** curl, bool* kept);
    bool checkinKeeping(CURL* curl);

    // Takes the pool down for the rest of the process: its free handles are
    // cleaned up at once; a handle out with a running request stays with it
    // and is cleaned up when it is given back. From then on every checkout
    // answers false, so requests go on private handles, cleaned up after each
    // request. libcurl's global state stays until the process exits: later
    // requests still need it, and its global clean-up must not run while
    // another thread has a request running.
    //
    // The program does not call it at log-off: downloads and uploads may
    // still be ending then, and every request after it would open its own
    // connection. Whether the server pane's log-off calls it once its
    // transfers have ended is that pane's decision. Calling it again does
    // nothing.
    void deallocManagerLibcurlHandlePool();
    // True until deallocManagerLibcurlHandlePool().
    bool hasPool() const;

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
    void ClearCurlHandlePool();
    // Gives a handle back to the pool (reset, or with its options when
    // keepOptions), or cleans up one checked out before the pool was cleared.
    bool checkin(CURL* curl, bool keepOptions);

    // Guards m_pool and m_orphans: a checkout or checkin never meets a pool
    // being taken down.
    mutable std::mutex m_ctxLock;
    rcvr_pool_t* m_pool = nullptr;
    // Handles that were out when the pool went down.
    std::unordered_set<CURL*> m_orphans;
};

// libcurl's global initialisation, once per process (curl_global_init with
// CURL_GLOBAL_ALL); its clean-up runs when the process exits.
void vlmCurlGlobalInit();
