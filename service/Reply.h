#pragma once
// The reply grammar of the service, in one place.
//
// A reply is a run of lines "<P>KEY=VALUE</P>\r\n". RETURN_STATUS is always the
// first line. A key may repeat (that is how lists travel); ordered groups are
// simply the keys of one item written one after the other. Values are sent as
// they are, except that the two texts the client would misread are broken up:
// a closing "</p" (which would end the value early) and "/errorpage.aspx?"
// (which the client takes for a failed request).
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

// The two compressed forms of a reply (compressReply below).
enum class Compression { Zlib, Gzip };

class Reply {
public:
    explicit Reply(int status = 0) { setStatus(status); }

    // A failure reply: the status and a non-empty description.
    static Reply failure(int status, std::string_view description);
    // A reply with no RETURN_STATUS line at all (a broken service's reply, for tests).
    static Reply withoutStatus();

    Reply& add(std::string_view key, std::string_view value);
    Reply& add(std::string_view key, const char* value) { return add(key, std::string_view(value)); }
    Reply& add(std::string_view key, const std::string& value) { return add(key, std::string_view(value)); }
    template <std::integral T>
    Reply& add(std::string_view key, T value) {
        if constexpr (std::same_as<T, bool>)
            return add(key, std::string_view(value ? "true" : "false"));
        else
            return add(key, std::string_view(std::to_string(value)));
    }
    // A decimal number with the given count of decimals ("%.*f").
    Reply& addDecimal(std::string_view key, double value, int decimals = 2);

    int status() const { return m_status; }
    // Before any long run of lines when the reply compresses as it grows.
    void setStatus(int status);
    // Room for `bytes` of lines in all (a long listing's reply grows once).
    void reserve(std::size_t bytes) { m_lines.reserve(bytes); }
    // From now on the lines are compressed as they come, a run at a time,
    // so that a long reply is never held whole: text() then gives the
    // compressed form (that of compressReply) of the full text.
    void compressAs(Compression form);
    bool isCompressing() const { return m_deflate != nullptr; }
    // The full text: the status line, then the lines in the order added (a
    // compressing reply gives it only once, moved).
    std::string text() const&;
    std::string text() &&;

private:
    struct Deflate;
    void deflateLines(bool finish);

    int m_status = 0;
    bool m_hasStatus = true;
    // The status line first (when the reply has one), then the lines added;
    // a compressing reply keeps only the lines not compressed yet.
    std::string m_lines;
    std::size_t m_statusLength = 0;
    std::shared_ptr<Deflate> m_deflate;  // never shared: a compressing reply is moved, not copied
};

// The shortest decimal text of the number ("6.5", "7"), whatever the locale.
std::string shortestDecimal(double value);

// The value as it may appear between "KEY=" and "</P>".
std::string safeValue(std::string_view value);
// The same, appended to `out`.
void appendSafeValue(std::string& out, std::string_view value);

// Compressed form of a reply text: Base64 (standard alphabet, "=" padding, no
// line breaks) of either a 4-byte big-endian length and a zlib stream, or a
// gzip stream.
std::string compressReply(std::string_view text, Compression form);

std::string base64Encode(std::string_view bytes);

}  // namespace velmora
