#pragma once
// Pages of the service. Each page family registers its pages from its own file
// in pages/; the dispatcher (Service.cpp) applies the faults, the session rule
// and the compression, and writes the reply.
#include "Reply.h"
#include "Request.h"
#include "Store.h"
#include "WireRules.h"

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

namespace velmora {

class Service;

enum class SessionRule {
    None,         // no session needed (settings, logon, redirect)
    Required,     // a live, confirmed session; else RETURN_STATUS=1
    Unconfirmed,  // a live session, confirmed or still waiting for two-factor
};

struct PageContext {
    Service& service;
    Store& store;
    const ApiRequest& request;
    std::optional<Session> session;  // set for Required and Unconfirmed pages
    std::optional<User> user;        // the session's user
    std::uint64_t seq = 0;           // of the request in the log
    // The form the reply will be compressed into, when it will be: a page
    // with a long reply may compress it as it grows (Reply::compressAs).
    std::optional<Compression> compression;
};

// A breach of the wire that only the page can see (it needs the catalogue):
// added to the request's log entry and to the violations. The page still serves.
void recordViolation(PageContext& ctx, const std::string& reason);

// Which listener answers a page. The client asks the settings page and the
// redirect on the host it was given (the working host) and every other page
// on the web-application host that the redirect names: a second listener.
enum class PageHost { WebApp, Working };

// What a streaming page sends: a text header, then bytes of a file from an
// offset (at the bandwidth cap when one is set), the header and the first
// bytes in one write. A failure is sent instead as a reply in the reply
// grammar (`failureText`: a text of the page's own, sent as it is).
struct StreamReply {
    std::optional<Reply> failure;
    std::string failureText;
    std::string header;
    std::string file;  // the file to send from, unless `fd` is set
    int fd = -1;       // an open descriptor, closed by the dispatcher
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    // Shaping for tests: the first write holds only `splitAt` bytes and the
    // rest follows after `splitPauseMs`; only `sendLength` bytes of the file
    // are sent (a complete HTTP reply, then the connection closes); the HTTP status.
    std::int64_t splitAt = -1;
    int splitPauseMs = 0;
    std::optional<std::uint64_t> sendLength;
    int httpStatus = 200;
};

// An API page: answers in the reply grammar, or streams (`stream` set). Its
// request form (`wire`) is what the strictness check holds requests to. A
// page whose wire body is Multipart gets its body raw in ctx.request.rawBody
// (see PartFiles for writing it outside the store's lock).
struct ApiPage {
    SessionRule rule = SessionRule::Required;
    bool compressible = false;  // compressed when the client sends velmorazip=true
    std::function<Reply(PageContext&)> handler;
    WireForm wire;
    PageHost host = PageHost::WebApp;
    bool neverCompress = false;  // not even when every reply is compressed
    std::function<StreamReply(PageContext&)> stream;
};

// A web page (GET in a browser or web view): HTML, on the web-application host.
struct WebPage {
    std::function<std::string(PageContext&, int* httpStatus)> handler;
    // A plain page a browser is sent to (help, the home page, account
    // pages): it answers on either host, as the service's own site does.
    bool anyHost = false;
};

// The request form of an API page whose address is "?sesID=<id>" and whose
// query travels as the form body: its fields plus the source fragment
// ("srcID", "refID") that the client appends to every such page.
inline WireForm apiForm(std::initializer_list<const char*> fields) {
    WireForm form;
    for (const char* f : fields) form.fields.emplace_back(f);
    form.fields.emplace_back("srcID");
    form.fields.emplace_back("refID");
    return form;
}

inline ApiPage apiPage(SessionRule rule, std::function<Reply(PageContext&)> handler, WireForm wire,
                       PageHost host = PageHost::WebApp) {
    ApiPage page;
    page.rule = rule;
    page.handler = std::move(handler);
    page.wire = std::move(wire);
    page.host = host;
    return page;
}

class PageRegistry {
public:
    void addApi(const std::string& path, ApiPage page);
    // A path ending in "*" answers every longer path that begins with the
    // rest (the longest such prefix wins; an exact path wins over any).
    void addWeb(const std::string& path, WebPage page);
    const ApiPage* api(const std::string& path) const;  // path without regard to case
    const WebPage* web(const std::string& path) const;

private:
    std::map<std::string, ApiPage> m_api;
    std::map<std::string, WebPage> m_web;
};

// Statuses the pages share.
namespace status {
constexpr int Ok = 0;
constexpr int NotLoggedOn = 1;
constexpr int Failed = 2;
}  // namespace status

void registerSessionPages(PageRegistry& registry);   // pages/SessionPages.cpp
void registerAccountPages(PageRegistry& registry);   // pages/AccountPages.cpp
void registerFolderPages(PageRegistry& registry);    // pages/FolderPages.cpp
void registerTransferPages(PageRegistry& registry);  // pages/TransferPages.cpp
void registerFileOpPages(PageRegistry& registry);    // pages/FileOpPages.cpp
void registerSharePages(PageRegistry& registry);     // pages/SharePages.cpp
void registerContactPages(PageRegistry& registry);   // pages/ContactPages.cpp
void registerSearchPages(PageRegistry& registry);    // pages/SearchPages.cpp
void registerLockPages(PageRegistry& registry);      // pages/LockPages.cpp
void registerWebPages(PageRegistry& registry);       // pages/WebPages.cpp

// Where a service path leads for one user (own storage or the // view).
struct Resolved {
    enum Kind { Missing, Item, ShareRoot, ShareOwner } kind = Missing;
    velmora::Item item;         // for Item (also inside a share)
    std::uint64_t shareId = 0;  // non-zero inside a share
    std::uint64_t shareFolderId = 0;
    std::string shareName;
    double permission = 7.0;    // the user's level on the item
    std::uint64_t ownerId = 0;  // for ShareOwner
    std::vector<std::string> components;
    bool shareView = false;
    // An older version of a file, reached by its archive path: `item` is the
    // version (its id names its bytes, contentPath(item.id)), `versionOf` the file.
    bool archived = false;
    std::uint64_t versionOf = 0;
};
Resolved resolvePath(Store& store, const User& user, const ServicePath& path);
// The item's path as the user sees it, in service form.
std::string servicePathOf(Store& store, const Resolved& base, const velmora::Item& item);

}  // namespace velmora
