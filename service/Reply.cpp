/*
 * Builds the text of a reply as lines of the form "<P>KEY=value</P>", with the status line at the
 * front, and can compress it into base64. Lines collect in m_lines; once compressAs() has been
 * called, each full run moves from there into a zlib stream, and text() on an expiring reply
 * finishes that stream. The status must therefore be final before the first run is compressed.
 * compressReply() does the same work in one step for text that is already whole.
 */
#include "Reply.h"

#include <zlib.h>
#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

namespace velmora {
namespace {

bool validKey(std::string_view key) {
    // At least one character must follow the 7 of "RETURN_".
    if (key.substr(0, 7) != "RETURN_" || key.size() == 7) return false;
    for (char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// ASCII only, so the result does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view what) {
    // `at` must not lie past the end of the text, or the unsigned subtraction wraps round.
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
    // The status line is the first m_statusLength bytes of m_lines; with the length at 0 and
    // m_hasStatus false, a later setStatus() changes only the number.
    r.m_lines.erase(0, r.m_statusLength);
    r.m_statusLength = 0;
    return r;
}

// The zlib stream of a reply that compresses as it grows, and the bytes it
// gave so far (after the zlib form's 4 bytes of length, filled at the end).
struct Reply::Deflate {
    explicit Deflate(Compression f) : form(f) {
        // Adding 16 to the window bits makes zlib write a gzip header and trailer; plain 15 gives
        // the zlib wrapper.
        ok = deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, form == Compression::Gzip ? 15 + 16 : 15, 8,
                          Z_DEFAULT_STRATEGY) == Z_OK;
        if (form == Compression::Zlib) packed.assign(used = 4, '\0');
    }
    ~Deflate() {
        if (ok) deflateEnd(&zs);
    }
    // The stream's state has one owner: a copy would end it a second time in its destructor.
    Deflate(const Deflate&) = delete;
    Deflate& operator=(const Deflate&) = delete;

    Compression form;
    z_stream zs{};
    bool ok = false;
    bool started = false;  // some text went in
    // Length of all text before compression, summed run by run because m_lines is emptied after
    // each.
    std::uint64_t textSize = 0;
    std::string packed;
    std::size_t used = 0;  // of packed
};

// Lines are compressed in runs of this size: small enough to stay in the
// processor's cache, large enough that zlib's calls cost nothing.
constexpr std::size_t kDeflateRun = 64 * 1024;

// The first call fixes the form; later calls change nothing. Lines already added stay in m_lines
// and go in with the next run.
void Reply::compressAs(Compression form) {
    if (!m_deflate) m_deflate = std::make_shared<Deflate>(form);
}

// Feeds all of m_lines to the stream and empties it. With `finish` the stream is also closed,
// which is done once, from text().
void Reply::deflateLines(bool finish) {
    Deflate& d = *m_deflate;
    if (!d.ok) return;
    d.started = d.started || !m_lines.empty();
    d.textSize += m_lines.size();
    d.zs.next_in = reinterpret_cast<Bytef*>(m_lines.data());
    d.zs.avail_in = static_cast<uInt>(m_lines.size());
    for (;;) {
        // The buffer grows by doubling; `used` of it hold the stream.
        const std::size_t room = deflateBound(&d.zs, d.zs.avail_in) + 64;
        if (d.packed.size() < d.used + room) d.packed.resize(std::max(d.used + room, d.packed.size() * 2));
        // Set anew in every round, since the resize may have moved the buffer.
        d.zs.next_out = reinterpret_cast<Bytef*>(d.packed.data() + d.used);
        d.zs.avail_out = static_cast<uInt>(room);
        const int rc = deflate(&d.zs, finish ? Z_FINISH : Z_NO_FLUSH);
        d.used += room - d.zs.avail_out;
        if (rc == Z_STREAM_ERROR) {
            d.ok = false;
            break;
        }
        // Without `finish`, room left in the output shows that zlib holds back no output for lack
        // of space; a full buffer calls for another round. With it, only Z_STREAM_END means that
        // the trailer is written.
        if (finish ? rc == Z_STREAM_END : d.zs.avail_in == 0 && d.zs.avail_out != 0) break;
    }
    m_lines.clear();
}

void Reply::setStatus(int status) {
    // Once text has entered the stream, the status line is no longer in m_lines to be replaced.
    assert(!m_deflate || !m_deflate->started);
    m_status = status;
    if (!m_hasStatus) return;
    const std::string line = "<P>RETURN_STATUS=" + std::to_string(status) + "</P>\r\n";
    // The new line may differ in length: status 0 takes 24 bytes, status 10 takes 25. The stored
    // length keeps the next replacement from cutting into the line that follows.
    m_lines.replace(0, m_statusLength, line);
    m_statusLength = line.size();
}

std::string Reply::text() const& {
    // Finishing a stream uses it up, so a compressing reply gives its text only through the
    // overload for expiring replies.
    assert(!m_deflate);
    return m_lines;
}

std::string Reply::text() && {
    if (!m_deflate) return std::move(m_lines);
    deflateLines(true);
    Deflate& d = *m_deflate;
    if (!d.ok) return {};
    if (d.form == Compression::Zlib) {
        // Fills the 4 bytes kept free at the front with the uncompressed length, highest byte
        // first: 300 becomes 00 00 01 2C.
        const auto n = static_cast<std::uint32_t>(d.textSize);
        d.packed[0] = static_cast<char>((n >> 24) & 0xFF);
        d.packed[1] = static_cast<char>((n >> 16) & 0xFF);
        d.packed[2] = static_cast<char>((n >> 8) & 0xFF);
        d.packed[3] = static_cast<char>(n & 0xFF);
    }
    return base64Encode(std::string_view(d.packed.data(), d.used));
}

Reply& Reply::add(std::string_view key, std::string_view value) {
    assert(validKey(key) && key != "RETURN_STATUS");
    // Where asserts are compiled out, a bad key drops the line. RETURN_STATUS is refused because
    // setStatus() alone keeps that line and its length.
    if (!validKey(key) || key == "RETURN_STATUS") return *this;
    m_lines += "<P>";
    m_lines += key;
    m_lines += '=';
    appendSafeValue(m_lines, value);
    m_lines += "</P>\r\n";
    // Checked after a whole line, so a run may exceed 64 KiB by part of a line.
    if (m_deflate && m_lines.size() >= kDeflateRun) deflateLines(false);
    return *this;
}

Reply& Reply::addDecimal(std::string_view key, double value, int decimals) {
    // Not snprintf: under a locale with a decimal comma (which a program using
    // Qt takes from its environment) it would write "12,50".
    char buf[64];
    // 12.5 with 2 decimals gives "12.50". A number too long for the buffer is sent as an empty
    // value.
    const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return add(key, std::string_view(buf, end.ec == std::errc() ? static_cast<std::size_t>(end.ptr - buf) : 0));
}

// Gives the fewest digits that read back as the same double: 7.0 becomes "7" and 0.1 stays "0.1".
std::string shortestDecimal(double value) {
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, end.ec == std::errc() ? static_cast<std::size_t>(end.ptr - buf) : 0);
}

void appendSafeValue(std::string& out, std::string_view value) {
    // The value goes in runs between the characters that are broken up.
    std::size_t from = 0;
    // Only a "<" that begins "</p", in either case, is replaced: "a</P>b" becomes "a_-LesS/P>b",
    // while other "<" stay. A "?" is replaced only right after "/errorpage.aspx", whose 15
    // characters explain the step back.
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char* token = nullptr;
        if (value[i] == '<' && startsWithNoCase(value, i, "</p"))
            token = "_-LesS";  // the token of "<": the value can no longer end here
        else if (value[i] == '?' && i >= 15 && startsWithNoCase(value, i - 15, "/errorpage.aspx?"))
            token = "_-QstN";
        if (!token) continue;
        out.append(value.substr(from, i - from));
        out += token;
        from = i + 1;
    }
    out.append(value.substr(from));
}

std::string safeValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    appendSafeValue(out, value);
    return out;
}

std::string base64Encode(std::string_view bytes) {
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Through unsigned char, as a negative char would spread its sign bits over the other bytes of
    // the group.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // Whole groups written in place.
    const std::size_t groups = bytes.size() / 3;
    out.resize(groups * 4);
    char* o = out.data();
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    // One or two bytes may remain and are padded to four characters: "M" gives "TQ==" and "Ma"
    // gives "TWE=".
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
    // Into a buffer of the bound's size that is never filled first: a long
    // listing's text compresses to a small part of it.
    const std::size_t head = packed.size();
    // deflateBound() covers the worst case, so a single deflate() call with Z_FINISH can complete
    // the stream; any result but Z_STREAM_END yields an empty string.
    const std::size_t bound = head + deflateBound(&zs, static_cast<uLong>(text.size())) + 32;
    const std::unique_ptr<char[]> buffer(new char[bound]);
    std::memcpy(buffer.get(), packed.data(), head);
    // The cast only satisfies zlib's non-const pointer type; deflate() does not write to its
    // input.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(buffer.get() + head);
    zs.avail_out = static_cast<uInt>(bound - head);
    const int rc = deflate(&zs, Z_FINISH);
    const std::size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return {};
    return base64Encode(std::string_view(buffer.get(), head + produced));
}

}  // namespace velmora
