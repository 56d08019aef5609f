#pragma once
// The emulator's request handling, shared by both listeners: the wire check
// and the request log, the listener a page belongs to, the fault plan, the
// session rule, the page itself, compression and the shaping of the reply
// (cut, bandwidth cap, streams).
#include "Controls.h"
#include "Pages.h"

#include <httplib.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace velmora {

class Service;

enum class Listener { Working, WebApp };

// Test control pages under "/__emulator/": (method, path) -> handler.
using ControlHandler = std::function<void(const httplib::Request&, httplib::Response&)>;
using ControlPages = std::map<std::pair<std::string, std::string>, ControlHandler>;
void registerControlPages(Service& service, ControlPages& pages);      // pages/ControlPages.cpp
void registerTransferControls(Service& service, ControlPages& pages);  // pages/TransferPages.cpp
// POST /__emulator/file/place, which reads its body as it arrives.
void placeFileFromBody(Service& service, const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader);  // pages/TransferPages.cpp
// Controls of operations, locks and the outbox.
void registerOperationControls(Service& service, ControlPages& pages);  // pages/OperationControls.cpp

class Dispatcher {
public:
    Dispatcher(Service& service, const PageRegistry& pages, const ControlPages& controls);

    // Before the library reads a body: refuses a body it could only read
    // until the peer closes (no Content-Length), and hides the peer's
    // Content-Type from the library's own form parsing.
    httplib::Server::HandlerResponse preRouting(Listener where, const httplib::Request& req, httplib::Response& res);
    void handle(Listener where, const httplib::Request& req, httplib::Response& res);
    // A POST: its body is read into a buffer that the worker keeps from one
    // request to the next, then handled. A form body (any page but the upload
    // and stream pages) above 1 MiB is answered with HTTP 413 instead and
    // recorded as a violation ("form body of N bytes"). An upload body above
    // 8 MiB is written to an unnamed file as it arrives and handed to the page
    // mapped from there; when that file cannot take it (a full disk), the page
    // answers with its own failure.
    void handlePost(Listener where, const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader);

private:
    void serve(Listener where, const httplib::Request& req, httplib::Response& res, std::string_view spooled,
               int spoolError);
    void refuseLargeForm(Listener where, const httplib::Request& req, httplib::Response& res, std::uint64_t length,
                         const httplib::ContentReader& reader);
    void serveApi(Listener where, const ApiPage& page, PageContext& ctx, const FaultPlan& plan, httplib::Response& res);
    // Applies the session rule; false (with the reply set) when the page may not run.
    bool admit(const ApiPage& page, PageContext& ctx);

    Service& m_service;
    const PageRegistry& m_pages;
    const ControlPages& m_controls;
};

}  // namespace velmora
