/*
 * Turns the raw text a client sends into values the pages can use, and writes names, paths and
 * dates back in the service's form. Params::parse cuts a query or body into pairs and decodes them
 * through decodeLenient; ApiRequest then looks names up in its two Params. The number, path and
 * date parsers keep no state and answer nullopt for text they refuse, so a caller can tell bad
 * input from a zero or an empty list.
 */
#include "Request.h"

#include "Controls.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace velmora {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Folds only A to Z, so the result does not depend on the locale, and the bytes of accented UTF-8
// letters must match exactly.
bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Both toTokenName and validTokenName read this table, so a character added here is replaced and
// refused alike. No token may hold one of the listed characters, or a converted name would fail
// validTokenName.
const std::pair<char, const char*> kTokens[] = {
    {':', "_-ColN"}, {'*', "_-StaR"}, {'\\', "_-BslA"}, {'/', "_-FslA"}, {'?', "_-QstN"},
    {'"', "_-DbqT"}, {'|', "_-PipE"}, {'>', "_-GteR"},  {'<', "_-LesS"},
};

}  // namespace

std::string decodeLenient(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two more characters must follow the "%": "%41" becomes "A", while "%4" at the end of the
        // text and "%zz" pass through unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Splits before decoding, so an encoded separator stays inside its value: "a=x%26y&b" gives a the
// value "x&y" and b an empty one. Empty items, as in "a=1&&b=2", are dropped.
Params Params::parse(std::string_view text) {
    Params p;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = text.substr(start, end - start);
        if (!item.empty()) {
            const std::size_t eq = item.find('=');
            if (eq == std::string_view::npos)
                p.m_items.emplace_back(decodeLenient(item), std::string());
            else
                p.m_items.emplace_back(decodeLenient(item.substr(0, eq)), decodeLenient(item.substr(eq + 1)));
        }
        start = end + 1;
    }
    return p;
}

std::optional<std::string> Params::find(std::string_view name) const {
    for (const auto& [n, v] : m_items)
        if (equalNoCase(n, name)) return v;
    return std::nullopt;
}

std::string Params::value(std::string_view name, std::string_view fallback) const {
    auto v = find(name);
    return v ? *v : std::string(fallback);
}

// A name present in the body wins even with an empty value; the query is asked only when the body
// lacks the name.
std::optional<std::string> ApiRequest::find(std::string_view name) const {
    if (auto v = body.find(name)) return v;
    return query.find(name);
}

std::string ApiRequest::value(std::string_view name, std::string_view fallback) const {
    auto v = find(name);
    return v ? *v : std::string(fallback);
}

// The order is the reverse of find(): the address comes first, and an empty sesID there counts as
// missing.
std::string ApiRequest::sessionId() const {
    const std::string fromUrl = query.value("sesID");
    if (!fromUrl.empty()) return fromUrl;
    return body.value("sesID");
}

std::string ApiRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (equalNoCase(n, name)) return v;
    return {};
}

bool isTrue(std::string_view text) {
    return equalNoCase(text, "true") || text == "1" || equalNoCase(text, "yes") || equalNoCase(text, "y");
}

std::optional<std::uint64_t> parseU64(std::string_view text) {
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const std::uint64_t d = static_cast<std::uint64_t>(text[i] - '0');
        // Tests before multiplying, so v * 10 + d cannot wrap: at 1844674407370955161 a next digit
        // of 5 still fits, and a 6 gives nullopt.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    if (i == 0) return std::nullopt;
    return v;
}

std::optional<double> parseDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double v = 0;
    const auto end = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be used up, so "6.5x" fails. from_chars takes no leading "+", hence its
    // removal above.
    if (end.ec != std::errc() || end.ptr != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

std::optional<std::vector<std::uint64_t>> parseIdList(std::string_view text) {
    std::vector<std::uint64_t> ids;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = text.substr(start, end - start);
        if (!item.empty()) {
            auto v = parseU64(item);
            // parseU64 lets trailing text and leading zeros pass, so the number is written back
            // and compared: "12x" or "007" fails the whole list, "12" is taken.
            if (!v || std::to_string(*v) != item) return std::nullopt;
            ids.push_back(*v);
        }
        start = end + 1;
    }
    return ids;
}

std::optional<ServicePath> parseServicePath(std::string_view text) {
    if (text.empty()) return std::nullopt;
    ServicePath p;
    std::string_view rest = text;
    // The two leading backslashes come off before the split, which drops empty parts: "\\a\b"
    // gives shareView with a and b, and "\" alone gives no components.
    if (rest.substr(0, 2) == "\\\\") {
        p.shareView = true;
        rest.remove_prefix(2);
    }
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('\\', start);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view c = rest.substr(start, end - start);
        if (!c.empty()) p.components.emplace_back(c);
        start = end + 1;
    }
    return p;
}

std::string joinServicePath(bool shareView, const std::vector<std::string>& components) {
    std::string out = shareView ? "\\\\" : "\\";
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i) out += '\\';
        out += components[i];
    }
    return out;
}

std::string toTokenName(std::string_view name) {
    std::string out;
    for (char c : name) {
        bool replaced = false;
        for (const auto& [ch, token] : kTokens)
            if (c == ch) {
                out += token;
                replaced = true;
                break;
            }
        if (!replaced) out += c;
    }
    return out;
}

bool validTokenName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        // Where char is signed, the cast keeps bytes from 0x80 up, such as those of UTF-8 letters,
        // from counting as negative and being refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20) return false;
        for (const auto& [ch, token] : kTokens)
            if (c == ch) return false;
    }
    return true;
}

std::string serverDate(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // gmtime_r fills the caller's own tm, so threads formatting dates at once share no buffer. Its
    // months count from 0 and its years from 1900, hence the additions below.
    gmtime_r(&t, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::optional<std::int64_t> parseServerDate(std::string_view text) {
    // "M/D/YYYY H:M:S": six decimal numbers; blanks may lead each one, and
    // anything after the seconds is ignored. A number too long for its
    // field is no date (never an overflow).
    long long v[6];
    static constexpr char kAfter[5] = {'/', '/', ' ', ':', ':'};
    std::size_t at = 0;
    for (int i = 0; i < 6; ++i) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        const char* first = text.data() + at;
        const char* last = text.data() + text.size();
        if (first < last && (*first == '+' || *first == '-')) return std::nullopt;
        const auto [end, error] = std::from_chars(first, last, v[i]);
        if (error != std::errc() || end == first || end - first > 9) return std::nullopt;
        at = static_cast<std::size_t>(end - text.data());
        if (i < 5) {
            // A blank is only checked here, not stepped over, since the next round skips the whole
            // run of blanks. A "/" or ":" must come directly after its number and is consumed.
            if (kAfter[i] == ' ') {
                if (at >= text.size() || (text[at] != ' ' && text[at] != '\t')) return std::nullopt;
            } else {
                if (at >= text.size() || text[at] != kAfter[i]) return std::nullopt;
                ++at;
            }
        }
    }
    const long long mo = v[0], d = v[1], y = v[2], h = v[3], mi = v[4], s = v[5];
    // Second 60 passes as a leap second; timegm then carries it on, so 23:59:60 becomes 00:00:00
    // of the next day.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || y < 1 || y > 9999 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
        s > 60)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = static_cast<int>(y) - 1900;
    tm.tm_mon = static_cast<int>(mo) - 1;
    tm.tm_mday = static_cast<int>(d);
    tm.tm_hour = static_cast<int>(h);
    tm.tm_min = static_cast<int>(mi);
    tm.tm_sec = static_cast<int>(s);
    return static_cast<std::int64_t>(timegm(&tm));
}

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace velmora
