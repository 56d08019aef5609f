#pragma once
// Parsing of what the client sends: form bodies that are not strict
// x-www-form-urlencoded text, service paths and server dates.
#include "Multipart.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// Percent-decoding as the client's bodies need it: "%XY" with two hex digits
// becomes that byte; any other "%" stays as it is; "+" stays "+".
std::string decodeLenient(std::string_view text);

// Name/value pairs of a query or body: split at "&", each item at its first
// "="; names compared without regard to case; the first of duplicate names wins.
class Params {
public:
    static Params parse(std::string_view text);
    std::optional<std::string> find(std::string_view name) const;
    std::string value(std::string_view name, std::string_view fallback = {}) const;
    bool has(std::string_view name) const { return find(name).has_value(); }
    const std::vector<std::pair<std::string, std::string>>& items() const { return m_items; }

private:
    std::vector<std::pair<std::string, std::string>> m_items;  // decoded
};

struct ApiRequest {
    std::string method;
    std::string path;
    std::string rawQuery;
    bool hasQuery = false;  // the address holds a "?" (its query may still be empty)
    std::string rawBody;
    // A large upload body is not in rawBody: it went to a file as it arrived
    // and is mapped read-only while the request lasts (Dispatcher::handlePost).
    // spoolError is the errno when that file could not take it whole.
    std::string_view spooledBody;
    int spoolError = 0;
    std::string remoteAddr;
    std::vector<std::pair<std::string, std::string>> headers;
    Params query;
    Params body;  // parsed for form pages only
    // The items of a multipart body (upload pages), parsed once per request;
    // nullopt with the reason in multipartError when the body breaks the form.
    std::optional<std::vector<MultipartItem>> multipart;
    std::string multipartError;

    // The body's bytes, wherever they are kept.
    std::string_view bodyBytes() const { return spooledBody.data() ? spooledBody : std::string_view(rawBody); }
    // A parameter of the page: from the body, else from the address.
    std::optional<std::string> find(std::string_view name) const;
    std::string value(std::string_view name, std::string_view fallback = {}) const;
    // The address's sesID when not empty, else the body's (any letter case).
    std::string sessionId() const;
    std::string header(std::string_view name) const;
};

// "true"/"1"/"yes" in any case.
bool isTrue(std::string_view text);
// Leading unsigned decimal number; nullopt when there is none.
std::optional<std::uint64_t> parseU64(std::string_view text);
// A decimal number ("6.50", "-1", "2e3"), whatever the locale; nullopt for other text.
std::optional<double> parseDecimal(std::string_view text);
// Comma-separated unsigned ids; empty items are skipped, a bad item fails.
std::optional<std::vector<std::uint64_t>> parseIdList(std::string_view text);

// A service path ("\" separated). "\" is the user's own storage, "\\" the
// folders that others share with the user.
struct ServicePath {
    bool shareView = false;
    std::vector<std::string> components;  // names in token form
};
std::optional<ServicePath> parseServicePath(std::string_view text);
std::string joinServicePath(bool shareView, const std::vector<std::string>& components);

// The nine characters the service refuses in names, and their tokens.
std::string toTokenName(std::string_view name);
// A name in token form the service accepts (no refused character, not "." or "..").
bool validTokenName(std::string_view name);

// Server dates: "MM/dd/yyyy HH:mm:ss" in UTC.
std::string serverDate(std::int64_t secondsSinceEpoch);
std::optional<std::int64_t> parseServerDate(std::string_view text);
std::int64_t nowSeconds();

}  // namespace velmora
