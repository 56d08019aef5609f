/*
 * Checks how a request was put on the wire against the form its page expects, and gathers each
 * departure as a line of text instead of stopping at the first. wireViolations looks at the method
 * and headers, then branches on where the page takes its session id, which also decides whether
 * the body or the address is checked as form text. checkFormText does that part, item by item, and
 * judges a value's escaping by decoding it and escaping it again with wireEscape.
 */
#include "WireRules.h"

#include "Controls.h"
#include "Multipart.h"

#include <algorithm>
#include <set>

namespace velmora {
namespace {

// The client's replacements, in the order it applies them.
constexpr std::pair<char, const char*> kEscapes[] = {
    {'%', "%25"}, {' ', "%20"}, {'"', "%22"},  {'^', "%5E"}, {'&', "%26"}, {'$', "%24"}, {'#', "%23"}, {'@', "%40"},
    {'!', "%21"}, {'(', "%28"}, {')', "%29"},  {'[', "%5B"}, {']', "%5D"}, {'{', "%7B"}, {'}', "%7D"}, {'\'', "%27"},
    {'=', "%3D"}, {'/', "%2F"}, {'\\', "%5C"}, {'+', "%2B"}, {'`', "%60"}, {',', "%2c"},
};

// substr cuts at the end of the text, so a text shorter than the prefix just compares unequal. As
// only the start counts, a Content-Type with "; charset=utf-8" after the type still matches.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// One pass over the input, so the "%" of a code just written is never escaped again: "a b%" gives
// "a%20b%25". Bytes outside the table, those above ASCII included, are copied as they are.
std::string wireEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (char c : text) {
        const char* code = nullptr;
        for (const auto& [ch, escaped] : kEscapes)
            if (c == ch) {
                code = escaped;
                break;
            }
        if (code)
            out += code;
        else
            out += c;
    }
    return out;
}

void checkFormText(std::string_view text, const std::vector<std::string>& fields, const char* where,
                   std::vector<std::string>* out, const std::vector<std::string>& repeatable) {
    // Without this return an empty text would be reported as one empty item.
    if (text.empty()) return;
    std::set<std::string> seen;
    std::size_t start = 0;
    // "<=" lets a trailing "&" count: for "a=1&" the second round starts at 4, the text's size,
    // and finds an empty item. The next start is 5, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = text.substr(start, end - start);
        start = end + 1;
        if (item.empty()) {
            out->push_back(std::string("an empty item in the ") + where);
            continue;
        }
        // Splits at the first "="; a later raw one stays in the value and fails the escape check
        // below.
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            out->push_back(std::string("an item without \"=\" in the ") + where + " (a raw \"&\" in a value?)");
            continue;
        }
        const std::string name(item.substr(0, eq));
        const std::string_view value = item.substr(eq + 1);
        // An empty field list turns the name check off; the checks for repeats and escaping still
        // run.
        if (!fields.empty()) {
            bool exact = false;
            const std::string* other = nullptr;
            for (const std::string& f : fields) {
                if (f == name) {
                    exact = true;
                    break;
                }
                // A match in other case is only remembered, as an exact one may still follow in
                // the list; it then serves to name the page's spelling.
                if (lowerAscii(f) == lowerAscii(name)) other = &f;
            }
            if (!exact) {
                if (other)
                    out->push_back("field \"" + name + "\" is spelled \"" + *other + "\" by the page");
                else
                    out->push_back("field \"" + name + "\" is not one of the page's");
            }
        }
        // Repeats are found without regard to case, so "Page" after "page" is a second one, but
        // the name must match a repeatable entry exactly to be let off.
        if (!seen.insert(lowerAscii(name)).second &&
            std::find(repeatable.begin(), repeatable.end(), name) == repeatable.end())
            out->push_back("field \"" + name + "\" sent twice");
        // Compares exact bytes, so the case of the hex digits matters: wireEscape writes a comma
        // as "%2c", and a value holding "%2C" is reported.
        if (wireEscape(decodeLenient(value)) != value)
            out->push_back("value of \"" + name + "\" is not escaped as the client escapes values");
    }
}

std::string sessionIdOf(const ApiRequest& request, const WireForm& form) {
    if (form.session == SessionIn::Body) return request.body.value("sesID");
    return request.sessionId();
}

std::vector<std::string> wireViolations(const ApiRequest& rq, const WireForm& form) {
    std::vector<std::string> out;
    if (rq.method != "POST") out.push_back("method " + rq.method + " instead of POST");
    const std::string type = rq.header("Content-Type");
    // When the body could not be kept, the return below leaves out every later check, and at most
    // the method is reported.
    if (form.body == BodyKind::Multipart) {
        // A body that could not be kept is no fault of the peer's: the page answers it.
        if (rq.spoolError != 0) return out;
        // Passes on the result of a parse already made, be it items or an error text; a null
        // pointer says that there is neither.
        const auto* parsed = rq.multipart || !rq.multipartError.empty() ? &rq.multipart : nullptr;
        if (auto reason = multipartViolation(type, rq.bodyBytes(), parsed, rq.multipartError)) out.push_back(*reason);
    } else if (!startsWith(lowerAscii(type), "application/x-www-form-urlencoded")) {
        out.push_back("Content-Type \"" + type + "\" instead of application/x-www-form-urlencoded");
    }
    if (rq.header("Content-Length").empty()) out.push_back("no Content-Length");
    if (!rq.header("Transfer-Encoding").empty()) out.push_back("a chunked body");

    switch (form.session) {
        case SessionIn::Address: {
            // These three exclude each other, so a bad address gives one line, the first that
            // fits.
            if (!rq.hasQuery) {
                out.push_back("no \"?sesID=\" in the address");
            } else if (!startsWith(rq.rawQuery, "sesID=")) {
                out.push_back("the address's query is not \"sesID=\"");
            } else if (rq.rawQuery.find('&') != std::string::npos) {
                out.push_back("fields beside sesID in the address (the page's query belongs in the body)");
            }
            // Reported only when the body does carry an id; with none in either place this check
            // stays silent.
            const std::string inAddress = rq.query.value("sesID");
            std::optional<std::string> inBody = rq.body.find("sesID");
            if (inAddress.empty() && inBody && !inBody->empty()) out.push_back("session id only in the body");
            if (form.body == BodyKind::Form) checkFormText(rq.rawBody, form.fields, "body", &out, form.repeatable);
            break;
        }
        case SessionIn::Body:
            if (rq.hasQuery) out.push_back("a query in the address of a page that takes its session id in the body");
            if (!rq.body.find("sesID")) out.push_back("no sesID in the body");
            // No repeatable names are passed here or for SessionIn::Query, so a field sent twice
            // is always reported.
            checkFormText(rq.rawBody, form.fields, "body", &out);
            break;
        case SessionIn::Query:
            if (!rq.query.find("sesID")) out.push_back("no sesID in the address");
            checkFormText(rq.rawQuery, form.fields, "address", &out);
            // The form repeats the session id; after a renewal both must carry the new one.
            if (form.body == BodyKind::Multipart) {
                // Parses here only if the request holds no parsed items. If that fails too, the
                // comparison of session ids is skipped.
                const auto items = rq.multipart ? rq.multipart : parseMultipart(type, rq.bodyBytes());
                if (items) {
                    // Points into items, so it must not outlive this block. File parts are passed
                    // over, and of several sesID fields the last one is compared.
                    const MultipartItem* field = nullptr;
                    for (const MultipartItem& item : *items)
                        if (!item.fileName && item.name == "sesID") field = &item;
                    if (!field)
                        out.push_back("no sesID field in the multipart form");
                    else if (field->value != rq.query.value("sesID"))
                        out.push_back("the form's sesID differs from the address's");
                }
            }
            break;
    }
    if (form.body == BodyKind::Empty && !rq.rawBody.empty()) out.push_back("a body on a page that takes none");
    return out;
}

}  // namespace velmora
