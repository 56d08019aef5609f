#pragma once
// The rules of the wire that every request of the client follows, checked
// request by request. A breach is not refused (the service is lenient where
// the wire is): it is recorded as a violation in the request log, and client
// tests fail on it.
#include "Request.h"

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Where a page's session id travels.
enum class SessionIn {
    Address,  // API pages: the address is exactly "?sesID=<id>", the page's query is the form body
    Body,     // download streams: no query in the address, "sesID" among the body's fields
    Query,    // uploads: the page's whole query stays in the address, the body is multipart
};

// What the body of a page's request holds.
enum class BodyKind {
    Form,       // application/x-www-form-urlencoded
    Empty,      // nothing (Content-Length 0)
    Multipart,  // the client's multipart form
};

// A page's request form as the client sends it.
struct WireForm {
    WireForm(SessionIn session_ = SessionIn::Address, BodyKind body_ = BodyKind::Form,
             std::vector<std::string> fields_ = {}, std::vector<std::string> repeatable_ = {})
        : session(session_), body(body_), fields(std::move(fields_)), repeatable(std::move(repeatable_)) {}
    SessionIn session = SessionIn::Address;
    BodyKind body = BodyKind::Form;
    // Field names as the page spells them: of the body for Address and Body,
    // of the address's query for Query. Empty: the page names none.
    std::vector<std::string> fields;
    // Fields that the client sends twice on this page (the service takes the first).
    std::vector<std::string> repeatable;
};

// The client's escaping of a value: the 22 characters below replaced one
// after the other ("%" first), everything else (letters of any script as raw
// UTF-8) left as it is.
std::string wireEscape(std::string_view text);

// The session id a page of that form takes: the body's for Body (an address's
// query is itself a breach there), else the address's, then the body's.
std::string sessionIdOf(const ApiRequest& request, const WireForm& form);

// Every breach of the wire by one request to a page of that form.
std::vector<std::string> wireViolations(const ApiRequest& request, const WireForm& form);

// Breaches of the form fields of one query or body text: items without "=",
// names the page does not spell that way, values not escaped as the client
// escapes them. `where` names the text in the reasons ("body", "address").
void checkFormText(std::string_view text, const std::vector<std::string>& fields, const char* where,
                   std::vector<std::string>* out, const std::vector<std::string>& repeatable = {});

}  // namespace velmora
