// The handle pool: its list, the checkout limits, the reset on checkin, a
// request that finds the shared pool exhausted, and what the pool's end leaves.
#include <CurlWrapper.h>
#include <ManagerLibcurlHandlePool.h>
#include <TestHome.h>
#include <list.h>
#include <pool.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <LocalHttpServer.h>

using vlmtest::LocalHttpServer;

// The list holds the pointers it is given, in push order: get and pop answer the very addresses
// that were pushed, not copies of the integers.
TEST(RcvrList, GrowsByDoublingAndPopsFromTheEnd) {
    rcvr_list_t* list = rcvr_list_new(0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(rcvr_list_capacity(list), 1);
    int values[5] = {1, 2, 3, 4, 5};
    // Capacity expected after each push. The list asked for 0 slots starts with 1; the third push
    // finds 2 slots full and doubles to 4, the fourth still fits, the fifth doubles to 8.
    const int capacities[5] = {1, 2, 4, 4, 8};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(rcvr_list_push(list, &values[i]));
        EXPECT_EQ(rcvr_list_capacity(list), capacities[i]) << "after push " << i + 1;
    }
    EXPECT_EQ(rcvr_list_size(list), 5);
    EXPECT_EQ(rcvr_list_get(list, 0), &values[0]);
    EXPECT_EQ(rcvr_list_get(list, 4), &values[4]);
    // Five elements in eight slots: index 5 lies inside the capacity but past the size, and get
    // must go by the size.
    EXPECT_EQ(rcvr_list_get(list, 5), nullptr);
    for (int i = 4; i >= 0; --i) EXPECT_EQ(rcvr_list_pop(list), &values[i]);
    EXPECT_EQ(rcvr_list_pop(list), nullptr);
    rcvr_list_del(list);
}

TEST(RcvrPool, EighteenMadeAtOpenSixMoreOnDemandThenNone) {
    curl_global_init(CURL_GLOBAL_ALL);
    rcvr_pool_t* pool = rcvr_pool_new2(3);
    ASSERT_NE(pool, nullptr);
    CURL* handle = nullptr;
    // Checkout needs rcvr_pool_open first; a new pool is closed.
    EXPECT_FALSE(rcvr_pool_checkout(pool, &handle)) << "a closed pool hands out nothing";

    ASSERT_TRUE(rcvr_pool_open(pool));
    EXPECT_FALSE(rcvr_pool_open(pool)) << "opening twice";
    EXPECT_EQ(rcvr_list_size(pool->list), 18);
    // Room for the 18 handles made at open and the 6 that may be added later.
    EXPECT_EQ(rcvr_list_capacity(pool->list), 24);

    std::vector<CURL*> taken;
    std::set<CURL*> premade;
    // Notes the handles made at open while none is out, so that the loop below can tell them from
    // those made on demand. The list's entries are rcvr_handle_t records; the CURL handle is their
    // curl field.
    for (int i = 0; i < 18; ++i) premade.insert(static_cast<rcvr_handle_t*>(rcvr_list_get(pool->list, i))->curl);
    for (int i = 0; i < 24; ++i) {
        ASSERT_TRUE(rcvr_pool_checkout(pool, &handle)) << "checkout " << i + 1;
        ASSERT_NE(handle, nullptr);
        // The first 18 checkouts must use up the handles made at open, in whatever order; the ones
        // after that must be new.
        EXPECT_EQ(premade.count(handle) == 1, i < 18) << "checkout " << i + 1;
        // A checkout does not remove the record from the list, so the size stays 18 while the
        // first handles go out. From checkout 19 on each new handle adds a record: i = 18 gives
        // 19, i = 23 gives 24.
        EXPECT_EQ(rcvr_list_size(pool->list), i < 18 ? 18 : i + 1);
        taken.push_back(handle);
    }
    EXPECT_EQ(std::set<CURL*>(taken.begin(), taken.end()).size(), 24u);

    // Starts as a non-null value, so the null below proves that a failed checkout overwrites the
    // caller's pointer.
    handle = reinterpret_cast<CURL*>(0x1);
    EXPECT_FALSE(rcvr_pool_checkout(pool, &handle)) << "the 25th";
    EXPECT_EQ(handle, nullptr);

    // A handle that is not the pool's changes nothing.
    CURL* foreign = curl_easy_init();
    EXPECT_FALSE(rcvr_pool_checkin(pool, foreign));
    // All 24 are still out; had the refused checkin freed a record, this checkout would succeed.
    EXPECT_FALSE(rcvr_pool_checkout(pool, &handle));
    curl_easy_cleanup(foreign);

    // A handle given back is the next one handed out.
    ASSERT_TRUE(rcvr_pool_checkin(pool, taken[20]));
    ASSERT_TRUE(rcvr_pool_checkout(pool, &handle));
    EXPECT_EQ(handle, taken[20]);
    // Reuse adds no record.
    EXPECT_EQ(rcvr_list_size(pool->list), 24);

    // All 24 handles are out again at this point; close succeeds all the same and empties the
    // list.
    EXPECT_TRUE(rcvr_pool_close(pool));
    EXPECT_EQ(rcvr_list_size(pool->list), 0);
    EXPECT_FALSE(rcvr_pool_checkout(pool, &handle));
    EXPECT_FALSE(rcvr_pool_close(pool));
    rcvr_pool_del(pool);
}

namespace {
// libcurl fails the transfer when a write callback returns another number than it was given, so
// the full size is reported although the data is dropped.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }
}  // namespace

// Two requests go over one handle. The first sets address, header and body, the second only the
// address and the write callback, so whatever else reaches the server the second time was left
// over.
TEST(RcvrPool, CheckinForgetsThePreviousRequestsOptions) {
    LocalHttpServer server(LocalHttpServer::answer(200, "ok"));
    curl_global_init(CURL_GLOBAL_ALL);
    rcvr_pool_t* pool = rcvr_pool_new2(1);
    ASSERT_TRUE(rcvr_pool_open(pool));
    CURL* handle = nullptr;
    ASSERT_TRUE(rcvr_pool_checkout(pool, &handle));

    const QByteArray url = "http://" + server.hostPort() + "/first";
    // libcurl keeps a pointer to this list and does not copy it. It is therefore freed only after
    // the transfer and after the checkin that makes the handle forget it.
    curl_slist* headers = curl_slist_append(nullptr, "X-Previous: 1");
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "a=1");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
    ASSERT_EQ(curl_easy_perform(handle), CURLE_OK);
    ASSERT_TRUE(rcvr_pool_checkin(pool, handle));
    curl_slist_free_all(headers);

    CURL* again = nullptr;
    ASSERT_TRUE(rcvr_pool_checkout(pool, &again));
    // The checks after this mean something only if it is the same handle.
    ASSERT_EQ(again, handle);
    EXPECT_EQ(curl_easy_perform(again), CURLE_URL_MALFORMAT) << "the address is gone";

    // Only a new address: no header, no body, the default write callback.
    const QByteArray second = "http://" + server.hostPort() + "/second";
    curl_easy_setopt(again, CURLOPT_URL, second.constData());
    curl_easy_setopt(again, CURLOPT_WRITEFUNCTION, discard);
    ASSERT_EQ(curl_easy_perform(again), CURLE_OK);
    const auto requests = server.requests();
    // Two and not three: the attempt without an address failed before anything was sent.
    ASSERT_EQ(requests.size(), 2u);
    // CURLOPT_POSTFIELDS had turned the first request into a POST; GET shows that the method went
    // back as well.
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_FALSE(requests[1].hasHeader("X-Previous"));
    EXPECT_TRUE(requests[1].body.isEmpty());
    rcvr_pool_del(pool);
}

// A handle given back with its options goes out so only to a taker that asks
// for it; a plain checkout (every road but the API requests') gets it reset,
// even when it is the only free one.
TEST(RcvrPool, KeptOptionsReachOnlyTheTakerThatAsksForThem) {
    LocalHttpServer server(LocalHttpServer::answer(200, "ok"));
    curl_global_init(CURL_GLOBAL_ALL);
    rcvr_pool_t* pool = rcvr_pool_new2(1);
    ASSERT_TRUE(rcvr_pool_open(pool));
    // Takes the handles made at open, so that the ones given back below are the only free ones.
    std::vector<CURL*> taken(kRcvrPoolOpenHandles);
    for (CURL*& handle : taken) ASSERT_TRUE(rcvr_pool_checkout(pool, &handle));
    CURL* kept = taken[5];
    const QByteArray url = "http://" + server.hostPort() + "/kept";
    curl_easy_setopt(kept, CURLOPT_URL, url.constData());
    curl_easy_setopt(kept, CURLOPT_WRITEFUNCTION, discard);
    ASSERT_TRUE(rcvr_pool_checkin_keeping(pool, kept));
    ASSERT_TRUE(rcvr_pool_checkin(pool, taken[9]));

    // Starts true so that the false expected below must have been written by the call.
    bool wasKept = true;
    CURL* handle = nullptr;
    // The third argument says whether the taker accepts a handle with its options still set; the
    // last one reports whether it got such a handle.
    ASSERT_TRUE(rcvr_pool_take(pool, &handle, false, &wasKept));
    EXPECT_EQ(handle, taken[9]) << "a taker that keeps nothing gets a reset handle first";
    EXPECT_FALSE(wasKept);
    ASSERT_TRUE(rcvr_pool_take(pool, &handle, true, &wasKept));
    EXPECT_EQ(handle, kept);
    EXPECT_TRUE(wasKept);
    // Nothing was set since the take, so only the kept address can make this succeed.
    EXPECT_EQ(curl_easy_perform(handle), CURLE_OK) << "its options as given back";
    ASSERT_TRUE(rcvr_pool_checkin_keeping(pool, handle));

    // Now the kept handle is the only free one.
    ASSERT_TRUE(rcvr_pool_checkout(pool, &handle));
    // The pool resets the free handle and hands it out rather than passing it over.
    EXPECT_EQ(handle, kept);
    EXPECT_EQ(curl_easy_perform(handle), CURLE_URL_MALFORMAT) << "reset: the address is gone";
    ASSERT_TRUE(rcvr_pool_checkin(pool, handle));
    ASSERT_TRUE(rcvr_pool_take(pool, &handle, true, &wasKept));
    // Accepting kept options does not promise them. A taker must look at this flag to know whether
    // it has to set everything itself.
    EXPECT_FALSE(wasKept) << "given back reset";
    EXPECT_EQ(server.requestCount(), 1);
    rcvr_pool_del(pool);
}

TEST(ManagerLibcurlHandlePool, RequestStillWorksWhenEveryPooledHandleIsTaken) {
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    LocalHttpServer server(LocalHttpServer::answer(200, "<P>RETURN_STATUS=0</P>\r\n"));
    ManagerLibcurlHandlePool& pool = ManagerLibcurlHandlePool::shareLibcurlHandlePool();
    std::vector<CURL*> taken;
    CURL* handle = nullptr;
    while (pool.curlHanlde_pool_checkout(&handle)) taken.push_back(handle);
    // A range, because this is the process's shared pool and not one made for the test; the bounds
    // are the opening count and the limit seen above.
    EXPECT_GE(taken.size(), 18u);
    EXPECT_LE(taken.size(), 24u);

    // No pooled handle is free, so the request can only succeed on a handle of its own.
    const QString reply = CurlWrapper::GetURLReturnValue("http://" + server.hostPort() + "/api/x.aspx?a=1");
    EXPECT_EQ(reply, "<P>RETURN_STATUS=0</P>\r\n");
    EXPECT_FALSE(pool.curlHanlde_pool_checkout(&handle)) << "the private handle did not join the pool";

    // The pool outlives this test, so its handles must go back for later users in the process.
    for (CURL* h : taken) EXPECT_TRUE(pool.curHandle_pool_checkin(h));
}

namespace {

// What the pool's end leaves, checked in a child process: the pool is the
// process's own and cannot come back. An empty text when all holds.
std::string afterThePoolsEnd() {
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    LocalHttpServer server(LocalHttpServer::answer(200, "<P>RETURN_STATUS=0</P>\r\n"));
    ManagerLibcurlHandlePool& pool = ManagerLibcurlHandlePool::shareLibcurlHandlePool();
    // Taken before the end, to see what becomes of a handle that is out when the pool goes.
    CURL* held = nullptr;
    if (!pool.curlHanlde_pool_checkout(&held) || !held) return "no handle before the end";

    pool.deallocManagerLibcurlHandlePool();
    pool.deallocManagerLibcurlHandlePool();  // again: nothing more happens
    if (pool.hasPool()) return "the pool is still there";
    // Non-null at first, so that the check sees whether the failed checkout cleared it.
    CURL* none = reinterpret_cast<CURL*>(1);
    if (pool.curlHanlde_pool_checkout(&none) || none) return "a checkout still answered a handle";

    // The handle that was out is still whole for its request.
    const QByteArray url = "http://" + server.hostPort() + "/api/x.aspx";
    curl_easy_setopt(held, CURLOPT_URL, url.constData());
    // The plus sign turns the lambda into a plain function pointer. curl_easy_setopt takes
    // variable arguments and would not convert a closure object itself.
    curl_easy_setopt(
        held, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    if (curl_easy_perform(held) != CURLE_OK) return "the handle out failed its request";
    // Even after its end the pool must recognise a handle it gave out, and accept it exactly once.
    if (!pool.curHandle_pool_checkin(held)) return "the handle out was not taken back";
    if (pool.curHandle_pool_checkin(held)) return "a handle was taken back twice";

    // Requests go on private handles.
    for (int i = 0; i < 30; ++i) {
        // Thirty requests are more than the 24 handles a pool may hold, so private handles must
        // not be counted against that limit.
        const QString reply = CurlWrapper::GetURLReturnValue("http://" + server.hostPort() + "/api/x.aspx?a=1");
        if (reply != "<P>RETURN_STATUS=0</P>\r\n") return "a request failed: " + reply.toStdString();
    }
    return std::string();
}

}  // namespace

TEST(ManagerLibcurlHandlePoolDeathTest, AfterItsEndCheckoutsFailAndRequestsUsePrivateHandles) {
    // This style runs the test binary afresh for the child instead of only forking, so the child
    // does not start from a copy of a process with threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so the shared pool of the parent stays usable.
    // Success needs both exit code 0 and the text on stderr; on failure the returned reason is
    // printed instead and appears in the test's output. std::_Exit skips static destructors and
    // exit handlers, so they cannot change the exit code.
    EXPECT_EXIT(
        {
            const std::string failure = afterThePoolsEnd();
            std::fprintf(stderr, "%s\n", failure.empty() ? "pool end: all held" : failure.c_str());
            std::fflush(stderr);
            std::_Exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "pool end: all held");
}
