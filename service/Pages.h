#pragma once
// Pages of the service. Each page family registers its pages from its own file
// in pages/; the dispatcher (Service.cpp) applies the faults, the session rule
// and the compression, and writes the reply.
#include "Reply.h"
#include "Request.h"
#include "Store.h"

#include <functional>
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
};

// An API page: answers in the reply grammar.
struct ApiPage {
    SessionRule rule = SessionRule::Required;
    bool compressible = false;  // compressed when the client sends velmorazip=true
    std::function<Reply(PageContext&)> handler;
};

// A web page (GET in a browser or web view): HTML.
struct WebPage {
    std::function<std::string(PageContext&, int* httpStatus)> handler;
};

class PageRegistry {
public:
    void addApi(const std::string& path, ApiPage page);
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

void registerSessionPages(PageRegistry& registry);  // pages/SessionPages.cpp
void registerFolderPages(PageRegistry& registry);   // pages/FolderPages.cpp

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
};
Resolved resolvePath(Store& store, const User& user, const ServicePath& path);
// The item's path as the user sees it, in service form.
std::string servicePathOf(Store& store, const Resolved& base, const velmora::Item& item);

}  // namespace velmora
