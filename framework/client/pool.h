#pragma once
// The pool of libcurl easy handles: a request checks a handle out, uses it and
// checks it in, which resets it, so that connections and name lookups are kept
// between requests. Every operation holds the pool's mutex. A handle may also
// be given back with its options (rcvr_pool_checkin_keeping): only
// rcvr_pool_checkout_keeping hands it out so; a plain checkout resets it.
#include <pthread.h>

#include "list.h"

typedef void CURL;

// One pooled handle.
struct rcvr_handle_t {
    CURL* curl;
    int free;  // 1 available, 0 taken
    int kept;  // 1: given back with its options, not reset
};

struct rcvr_pool_t {
    pthread_mutex_t* mutex;
    rcvr_list_t* list;  // of rcvr_handle_t*
    bool open;
};

// Number of handles made when a pool opens.
constexpr int kRcvrPoolOpenHandles = 18;

// rcvr_pool_new2(20).
rcvr_pool_t* rcvr_pool_new();
// A closed pool whose list starts with room for 'capacity' records; null when
// its mutex cannot be made. The first call also checks whether libcurl resolves
// names asynchronously.
rcvr_pool_t* rcvr_pool_new2(int capacity);
// Makes the 18 first handles; true only when the pool opened now.
bool rcvr_pool_open(rcvr_pool_t* pool);
// The first free handle that was reset (else the first free one, reset now),
// or a new one while the list has room; false (and a null handle) when every
// handle is taken or the pool is closed.
bool rcvr_pool_checkout(rcvr_pool_t* pool, CURL** curl);
// A free handle as it was given back, not reset: with `preferKept` the first
// given back with its options, else the first that was reset (either kind when
// the other has none free), or a new one while the list has room. *kept tells
// whether it holds options it was given back with.
bool rcvr_pool_take(rcvr_pool_t* pool, CURL** curl, bool preferKept, bool* kept);
// Resets the handle and makes it free again; false when it is not the pool's.
bool rcvr_pool_checkin(rcvr_pool_t* pool, CURL* curl);
// Makes the handle free again with its options, not reset; false when it is
// not the pool's.
bool rcvr_pool_checkin_keeping(rcvr_pool_t* pool, CURL* curl);
// Cleans up every handle; the pool is closed afterwards.
bool rcvr_pool_close(rcvr_pool_t* pool);
// Closes the pool when open and frees it.
void rcvr_pool_del(rcvr_pool_t* pool);

// Resets a handle to libcurl's defaults plus the options every handle of the
// program carries (no signals: the program is multi-threaded).
void rcvr_curl_reset(CURL* curl);
// True when libcurl lacks asynchronous name resolution.
bool rcvr_curl_lacks_async_dns();
