#include "Reply.h"

#include <zlib.h>
#include <cassert>
#include <charconv>
#include <cstdio>

namespace velmora {
namespace {

bool validKey(std::string_view key) {
    if (key.substr(0, 7) != "RETURN_" || key.size() == 7) return false;
    for (char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view what) {
    if (text.size() - at < what.size()) return false;
    for (std::size_t i = 0; i < what.size(); ++i)
        if (lower(text[at + i]) != lower(what[i])) return false;
    return true;
}

}  // namespace

Reply Reply::failure(int status, std::string_view description) {
    Reply r(status);
    r.add("RETURN_STATUSDESCR", description.empty() ? std::string_view("Error") : description);
    return r;
}

Reply Reply::withoutStatus() {
    Reply r;
    r.m_hasStatus = false;
    return r;
}

Reply& Reply::add(std::string_view key, std::string_view value) {
    assert(validKey(key) && key != "RETURN_STATUS");
    if (!validKey(key) || key == "RETURN_STATUS") return *this;
    m_lines += "<P>";
    m_lines += key;
    m_lines += '=';
    m_lines += safeValue(value);
    m_lines += "</P>\r\n";
    return *this;
}

Reply& Reply::addDecimal(std::string_view key, double value, int decimals) {
    // Not snprintf: under a locale with a decimal comma (which a program using
    // Qt takes from its environment) it would write "12,50".
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return add(key, std::string_view(buf, end.ec == std::errc() ? static_cast<std::size_t>(end.ptr - buf) : 0));
}

std::string shortestDecimal(double value) {
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, end.ec == std::errc() ? static_cast<std::size_t>(end.ptr - buf) : 0);
}

std::string Reply::text() const {
    std::string out = m_hasStatus ? "<P>RETURN_STATUS=" + std::to_string(m_status) + "</P>\r\n" : std::string();
    out += m_lines;
    return out;
}

std::string safeValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '<' && startsWithNoCase(value, i, "</p")) {
            out += "_-LesS";  // the token of "<": the value can no longer end here
            continue;
        }
        if (value[i] == '?' && i >= 15 && startsWithNoCase(value, i - 15, "/errorpage.aspx?")) {
            out += "_-QstN";
            continue;
        }
        out += value[i];
    }
    return out;
}

std::string base64Encode(std::string_view bytes) {
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = byte(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string compressReply(std::string_view text, Compression form) {
    z_stream zs{};
    const int windowBits = form == Compression::Gzip ? 15 + 16 : 15;
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string packed;
    if (form == Compression::Zlib) {
        const auto n = static_cast<std::uint32_t>(text.size());
        packed += static_cast<char>((n >> 24) & 0xFF);
        packed += static_cast<char>((n >> 16) & 0xFF);
        packed += static_cast<char>((n >> 8) & 0xFF);
        packed += static_cast<char>(n & 0xFF);
    }
    const std::size_t head = packed.size();
    packed.resize(head + deflateBound(&zs, static_cast<uLong>(text.size())) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(packed.data() + head);
    zs.avail_out = static_cast<uInt>(packed.size() - head);
    const int rc = deflate(&zs, Z_FINISH);
    const std::size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return {};
    packed.resize(head + produced);
    return base64Encode(packed);
}

}  // namespace velmora
