/*
 * Lends libcurl easy handles to callers and takes them back. Each handle sits in a record that
 * stays in the pool's list while the pool is open; taking and giving back just change the record's
 * free and kept marks, under the pool's mutex. A pool is made closed and must be opened before a
 * handle can be taken. Checkout goes through take and both checkins go through giveBack; resets
 * asked for by callers happen outside the lock.
 */
#include "pool.h"

#include "ClientLog.h"

#include <curl/curl.h>

#include <cassert>
#include <cstdlib>
#include <mutex>

namespace {

std::once_flag g_dnsCheckOnce;
// Written once inside call_once and read after it, so a reader sees the finished result without a
// lock.
bool g_lacksAsyncDns = false;

void checkAsyncDns() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || !(info->features & CURL_VERSION_ASYNCHDNS)) {
        g_lacksAsyncDns = true;
        qCWarning(lcClient, "warning: libcurl is built without async DNS support");
    }
}

// Holds the pool's mutex for a scope. Locking can fail, so users test locked() before touching the
// pool, and the destructor unlocks only what was locked.
class PoolLock {
public:
    explicit PoolLock(rcvr_pool_t* pool) : m_mutex(pool->mutex), m_locked(pthread_mutex_lock(m_mutex) == 0) {}
    ~PoolLock() {
        if (m_locked) pthread_mutex_unlock(m_mutex);
    }
    bool locked() const { return m_locked; }

private:
    pthread_mutex_t* m_mutex;
    bool m_locked;
};

rcvr_handle_t* newRecord() {
    auto* record = static_cast<rcvr_handle_t*>(std::malloc(sizeof(rcvr_handle_t)));
    if (!record) return nullptr;
    record->curl = curl_easy_init();
    if (!record->curl) {  // never keep a record that has no handle
        std::free(record);
        return nullptr;
    }
    rcvr_curl_reset(record->curl);
    record->free = 1;
    record->kept = 0;
    return record;
}

}  // namespace

bool rcvr_curl_lacks_async_dns() {
    std::call_once(g_dnsCheckOnce, checkAsyncDns);
    return g_lacksAsyncDns;
}

void rcvr_curl_reset(CURL* curl) {
    if (!curl) return;
    curl_easy_reset(curl);
    // Signals would hit an arbitrary thread of the process, whatever resolver
    // libcurl has; every handle of the program goes without them.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

rcvr_pool_t* rcvr_pool_new() { return rcvr_pool_new2(20); }

rcvr_pool_t* rcvr_pool_new2(int capacity) {
    rcvr_curl_lacks_async_dns();
    auto* pool = static_cast<rcvr_pool_t*>(std::malloc(sizeof(rcvr_pool_t)));
    if (!pool) return nullptr;
    pool->mutex = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
    if (!pool->mutex || pthread_mutex_init(pool->mutex, nullptr) != 0) {
        std::free(pool->mutex);
        std::free(pool);
        return nullptr;
    }
    pool->list = rcvr_list_new(capacity);
    if (!pool->list) {
        pthread_mutex_destroy(pool->mutex);
        std::free(pool->mutex);
        std::free(pool);
        return nullptr;
    }
    pool->open = false;
    return pool;
}

bool rcvr_pool_open(rcvr_pool_t* pool) {
    assert(pool);
    if (!pool) return false;
    PoolLock lock(pool);
    if (!lock.locked() || pool->open) return false;
    for (int i = 0; i < kRcvrPoolOpenHandles; ++i) {
        rcvr_handle_t* record = newRecord();
        // Running short here is no failure: the pool opens with the handles it got, and
        // rcvr_pool_take makes more later while the list has room.
        if (!record) break;
        if (!rcvr_list_push(pool->list, record)) {
            if (record->curl) curl_easy_cleanup(record->curl);
            std::free(record);
            break;
        }
    }
    pool->open = true;
    return true;
}

bool rcvr_pool_take(rcvr_pool_t* pool, CURL** curl, bool preferKept, bool* kept) {
    assert(pool && curl && kept);
    if (!pool || !curl || !kept) return false;
    *curl = nullptr;
    *kept = false;
    PoolLock lock(pool);
    if (!lock.locked() || !pool->open) return false;
    const int count = rcvr_list_size(pool->list);
    rcvr_handle_t* chosen = nullptr;
    for (int i = 0; i < count; ++i) {
        auto* record = static_cast<rcvr_handle_t*>(rcvr_list_get(pool->list, i));
        if (!record->free) continue;
        // The first free record stands in when none is of the wanted kind. With three records that
        // are taken, kept and reset, preferKept false notes the second, then settles on the third.
        if (!chosen) chosen = record;
        if ((record->kept != 0) == preferKept) {
            chosen = record;
            break;
        }
    }
    // The list does not grow here, so its capacity caps the handles: with 20 slots and 18 handles
    // made on opening, two more can be made and a 21st taken at the same time is refused. A
    // smaller list has been doubled while opening: 5 slots became 10, then 20.
    if (!chosen && count < rcvr_list_capacity(pool->list)) {
        rcvr_handle_t* record = newRecord();
        if (!record) return false;
        if (!rcvr_list_push(pool->list, record)) {
            if (record->curl) curl_easy_cleanup(record->curl);
            std::free(record);
            return false;
        }
        chosen = record;
    }
    if (!chosen) return false;
    chosen->free = 0;
    *kept = chosen->kept != 0;
    chosen->kept = 0;
    *curl = chosen->curl;
    return true;
}

bool rcvr_pool_checkout(rcvr_pool_t* pool, CURL** curl) {
    assert(pool && curl);
    if (!pool || !curl) return false;
    bool kept = false;
    if (!rcvr_pool_take(pool, curl, false, &kept)) return false;
    // Given back with another request's options: reset now that the handle
    // is the caller's, outside the pool's lock.
    if (kept) rcvr_curl_reset(*curl);
    return true;
}

namespace {

// Finds the record by its handle pointer, so a handle from elsewhere, or any handle once the pool
// is closed, gives false and changes no record.
bool giveBack(rcvr_pool_t* pool, CURL* curl, bool kept) {
    PoolLock lock(pool);
    if (!lock.locked() || !pool->open) return false;
    const int count = rcvr_list_size(pool->list);
    for (int i = 0; i < count; ++i) {
        auto* record = static_cast<rcvr_handle_t*>(rcvr_list_get(pool->list, i));
        if (record->curl == curl) {
            record->free = 1;
            record->kept = kept ? 1 : 0;
            return true;
        }
    }
    return false;
}

}  // namespace

bool rcvr_pool_checkin(rcvr_pool_t* pool, CURL* curl) {
    assert(pool && curl);
    if (!pool || !curl) return false;
    // The handle is still the caller's: reset before the pool's lock, which
    // every request of every thread takes twice.
    rcvr_curl_reset(curl);
    return giveBack(pool, curl, false);
}

bool rcvr_pool_checkin_keeping(rcvr_pool_t* pool, CURL* curl) {
    assert(pool && curl);
    if (!pool || !curl) return false;
    return giveBack(pool, curl, true);
}

bool rcvr_pool_close(rcvr_pool_t* pool) {
    assert(pool);
    if (!pool) return false;
    PoolLock lock(pool);
    if (!lock.locked() || !pool->open) return false;
    // Pop returns null when the list is empty, which ends the loop. Records still taken are
    // cleaned up too, so their users must have finished with the handles.
    while (auto* record = static_cast<rcvr_handle_t*>(rcvr_list_pop(pool->list))) {
        if (record->curl) curl_easy_cleanup(record->curl);
        std::free(record);
    }
    pool->open = false;
    return true;
}

void rcvr_pool_del(rcvr_pool_t* pool) {
    assert(pool);
    if (!pool) return;
    // Closing takes the mutex, so it comes before the mutex is destroyed; it also frees the
    // records, which rcvr_list_del does not. No other thread may be using the pool by now.
    rcvr_pool_close(pool);
    pthread_mutex_destroy(pool->mutex);
    std::free(pool->mutex);
    rcvr_list_del(pool->list);
    std::free(pool);
}
