/*
 * Splits a multipart form body into its items and, separately, judges whether a request keeps to
 * one strict form. parseMultipart() walks the body from delimiter to delimiter with a single
 * position that only moves forward, and gives up at the first malformed item with a reason.
 * multipartViolation() checks the header more narrowly, then relies on a parse, either the
 * caller's or its own, for the rest. An empty result means failure from the first and no violation
 * from the second.
 */
#include "Multipart.h"

namespace velmora {
namespace {

constexpr std::string_view kTypePrefix = "multipart/form-data: boundary=";
constexpr std::string_view kDisposition = "Content-Disposition: form-data; name=\"";

// The reason is optional, so a null pointer is accepted and the text dropped.
bool fail(std::string* reason, const std::string& text) {
    if (reason) *reason = "multipart body: " + text;
    return false;
}

}  // namespace

std::optional<std::vector<MultipartItem>> parseMultipart(std::string_view contentType, std::string_view body,
                                                         std::string* reason) {
    // Read leniently (a semicolon as usual forms have it, any boundary);
    // multipartViolation() holds requests to the client's exact form.
    constexpr std::string_view kUsualPrefix = "multipart/form-data; boundary=";
    if (contentType.substr(0, kTypePrefix.size()) != kTypePrefix &&
        contentType.substr(0, kUsualPrefix.size()) != kUsualPrefix) {
        fail(reason, "Content-Type is not \"multipart/form-data: boundary=...\"");
        return std::nullopt;
    }
    // Both accepted prefixes are 30 characters long and differ only in the colon or semicolon, so
    // one length cuts either.
    const std::string_view boundary = contentType.substr(kTypePrefix.size());
    if (boundary.empty()) {
        fail(reason, "the boundary is empty");
        return std::nullopt;
    }
    const std::string delimiter = "--" + std::string(boundary);
    const std::string closing = "\r\n" + delimiter + "--\r\n";
    // The size is compared first because the subtraction would wrap around on a body shorter than
    // the closing delimiter.
    if (body.size() < closing.size() || body.substr(body.size() - closing.size()) != closing) {
        fail(reason, "it does not end with the closing delimiter");
        return std::nullopt;
    }
    // The CR LF that opens the closing delimiter stays in, so the last value ends in CR LF like
    // the others and its end is items.size() - 2. A body that is only the closing delimiter leaves
    // just CR LF here and fails the first delimiter check below.
    const std::string_view items = body.substr(0, body.size() - closing.size() + 2);  // keeps the last CR LF
    std::vector<MultipartItem> out;
    out.reserve(16);
    std::size_t pos = 0;
    while (pos < items.size()) {
        if (items.substr(pos, delimiter.size() + 2) != delimiter + "\r\n") {
            fail(reason, "an item does not begin with the delimiter");
            return std::nullopt;
        }
        pos += delimiter.size() + 2;
        if (items.substr(pos, kDisposition.size()) != kDisposition) {
            fail(reason, "an item has no \"Content-Disposition: form-data; name=\"");
            return std::nullopt;
        }
        pos += kDisposition.size();
        const std::size_t lineEnd = items.find("\r\n", pos);
        if (lineEnd == std::string_view::npos) {
            fail(reason, "an item head has no end");
            return std::nullopt;
        }
        const std::string_view line = items.substr(pos, lineEnd - pos);
        MultipartItem item;
        constexpr std::string_view kFile = "\"; filename=\"";
        // The opening quote of the name is already skipped, so a file's line reads like up";
        // filename="a.txt" and is split into "up" and "a.txt". A plain field's line is just its
        // name and the closing quote.
        const std::size_t fileAt = line.find(kFile);
        pos = lineEnd + 2;
        if (fileAt == std::string_view::npos) {
            if (line.empty() || line.back() != '"') {
                fail(reason, "an item name has no closing quote");
                return std::nullopt;
            }
            item.name = std::string(line.substr(0, line.size() - 1));
        } else {
            item.name = std::string(line.substr(0, fileAt));
            const std::string_view rest = line.substr(fileAt + kFile.size());
            if (rest.empty() || rest.back() != '"') {
                fail(reason, "item \"" + item.name + "\" has a bad head");
                return std::nullopt;
            }
            item.fileName = std::string(rest.substr(0, rest.size() - 1));
            const std::size_t typeEnd = items.find("\r\n", pos);
            constexpr std::string_view kType = "Content-Type: ";
            // Matching the prefix, which holds no CR LF, also ensures that typeEnd lies at or
            // after its end, so the length computed below cannot wrap.
            if (typeEnd == std::string_view::npos || items.substr(pos, kType.size()) != kType) {
                fail(reason, "file item \"" + item.name + "\" has no Content-Type line");
                return std::nullopt;
            }
            item.contentType = std::string(items.substr(pos + kType.size(), typeEnd - pos - kType.size()));
            pos = typeEnd + 2;
        }
        // The outer quotes are already stripped, so one found here is inside the name or file
        // name. It is only noted, not refused; multipartViolation() reports it.
        item.quoteInHead = item.name.find('"') != std::string::npos ||
                           (item.fileName && item.fileName->find('"') != std::string::npos);
        if (items.substr(pos, 2) != "\r\n") {
            fail(reason, "item \"" + item.name + "\" has no empty line after its head");
            return std::nullopt;
        }
        pos += 2;
        // A field's value runs to the next delimiter line; the file item's (the
        // last) to the closing delimiter.
        std::size_t end = item.fileName ? std::string_view::npos : items.find("\r\n" + delimiter + "\r\n", pos);
        if (end == std::string_view::npos) end = items.size() - 2;
        // Happens when the head's empty line is the very CR LF kept from the closing delimiter:
        // pos is then items.size() and end two less. An empty value with its own CR LF gives end
        // == pos and passes.
        if (end < pos) {
            fail(reason, "item \"" + item.name + "\" is cut short");
            return std::nullopt;
        }
        item.value = items.substr(pos, end - pos);
        out.push_back(std::move(item));
        pos = end + 2;
        // Asks out.back() because item has been moved from.
        if (out.back().fileName) pos = items.size();
    }
    if (out.empty()) {
        fail(reason, "it holds no item");
        return std::nullopt;
    }
    return out;
}

// A null `parsed` means that no parse was made yet, and the body is parsed here. A pointer to an
// empty optional means that the caller's parse failed, and `parseError` is returned as the
// violation.
std::optional<std::string> multipartViolation(std::string_view contentType, std::string_view body,
                                              const std::optional<std::vector<MultipartItem>>* parsed,
                                              const std::string& parseError) {
    if (contentType.substr(0, kTypePrefix.size()) != kTypePrefix)
        return "multipart body: Content-Type is not \"multipart/form-data: boundary=...\" (a colon after form-data)";
    const std::string_view boundary = contentType.substr(kTypePrefix.size());
    // The 28th character must exist and not be a hyphen: 27 hyphens and "7d9" pass, while 27 alone
    // or 28 in a row do not. Testing the size first keeps boundary[27] in range.
    if (boundary.size() < 28 || boundary.substr(0, 27) != std::string(27, '-') || boundary[27] == '-')
        return "multipart body: the boundary is not 27 hyphens and a text";
    std::string reason = parseError;
    std::optional<std::vector<MultipartItem>> own;
    if (!parsed) own = parseMultipart(contentType, body, &reason);
    // Binds to whichever result exists, without copying the items.
    const std::optional<std::vector<MultipartItem>>& items = parsed ? *parsed : own;
    if (!items) return reason;
    for (const MultipartItem& item : *items)
        if (item.quoteInHead) return "multipart body: a double quote inside the head of item \"" + item.name + "\"";
    return std::nullopt;
}

}  // namespace velmora
