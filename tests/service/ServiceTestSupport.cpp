#include "ServiceTestSupport.h"

#include <QString>

namespace svctest {

// Compares the whole path, ignoring case, so it must come without a query; post() therefore adds
// "?sesID=" only after the port is chosen.
int portOf(const vlmtest::Emulator& emu, const std::string& path) {
    const QString p = QString::fromStdString(path);
    const bool working = p.compare(QStringLiteral("/api/file/setting.aspx"), Qt::CaseInsensitive) == 0 ||
                         p.compare(QStringLiteral("/api/Redirect.aspx"), Qt::CaseInsensitive) == 0;
    return working ? emu.port() : emu.webPort();
}

Answer post(const vlmtest::Emulator& emu, const std::string& path, const std::string& body, const std::string& sid,
            int readTimeoutMs) {
    httplib::Client cli("127.0.0.1", portOf(emu, path));
    // httplib takes seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    cli.set_read_timeout(readTimeoutMs / 1000, (readTimeoutMs % 1000) * 1000);
    httplib::Headers headers{{"User-Agent", "Velmora File Manager for Mac"}, {"Expect", ""}};
    // The body goes out as given, so values must be escaped beforehand. An empty sid still leaves
    // "?sesID=" in the URL.
    auto res = cli.Post((path + "?sesID=" + sid).c_str(), headers, body, "application/x-www-form-urlencoded");
    Answer a;
    if (!res) return a;
    a.http = res->status;
    a.body = res->body;
    a.location = res->get_header_value("Location");
    return a;
}

namespace {
std::size_t findNoCase(const std::string& text, const std::string& what, std::size_t from) {
    auto lower = [](std::string s) {
        // The cast keeps bytes above 127, as in UTF-8 names, from reaching tolower as negative
        // values. One byte maps to one byte, so offsets in the lowered copy also fit the original
        // text.
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    return lower(text).find(lower(what), from);
}
}  // namespace

// In "<P>RETURN_STATUS=0</P>" the key is found at 3, the value starts at 3 + 13 + 1 = 17 and ends
// at 18, giving "0". Without a closing tag the rest of the text is returned. A missing key and an
// empty value both give "", and has() tells them apart.
std::string value(const std::string& reply, const std::string& key) {
    const std::size_t at = reply.find(key + "=");
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size() + 1;
    const std::size_t end = findNoCase(reply, "</p>", start);
    return reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool has(const std::string& reply, const std::string& key) { return reply.find(key + "=") != std::string::npos; }

// Unlike value(), this ignores the key's case and drops a last value that has no closing tag.
std::vector<std::string> values(const std::string& reply, const std::string& key) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = findNoCase(reply, key + "=", from);
        if (at == std::string::npos) break;
        const std::size_t start = at + key.size() + 1;
        const std::size_t end = findNoCase(reply, "</p>", start);
        if (end == std::string::npos) break;
        out.push_back(reply.substr(start, end - start));
        // Continuing at the closing tag keeps a "KEY=" inside a value from counting as another
        // entry.
        from = end;
    }
    return out;
}

// Pairs are appended as they are read, so those before a bad line stay in out even when the result
// is false. An empty reply gives true and no pairs.
bool lines(const std::string& reply, std::vector<std::pair<std::string, std::string>>* out) {
    std::size_t pos = 0;
    while (pos < reply.size()) {
        if (reply.compare(pos, 3, "<P>") != 0) return false;
        const std::size_t eq = reply.find('=', pos);
        const std::size_t end = reply.find("</P>\r\n", pos);
        // The first "=" splits the line, so a value may contain more of them. An "=" found beyond
        // the end belongs to a later line, which means this one has none.
        if (eq == std::string::npos || end == std::string::npos || eq > end) return false;
        out->emplace_back(reply.substr(pos + 3, eq - pos - 3), reply.substr(eq + 1, end - eq - 1));
        pos = end + 6;
    }
    return true;
}

// Works in one pass over the bytes, so the "%" of an inserted code is not escaped again: "a b&c"
// becomes "a%20b%26c". Bytes outside the table, UTF-8 included, pass unchanged.
std::string enc(const std::string& text) {
    static const std::pair<char, const char*> table[] = {
        {'%', "%25"},  {' ', "%20"}, {'"', "%22"}, {'^', "%5E"},  {'&', "%26"}, {'$', "%24"},
        {'#', "%23"},  {'@', "%40"}, {'!', "%21"}, {'(', "%28"},  {')', "%29"}, {'[', "%5B"},
        {']', "%5D"},  {'{', "%7B"}, {'}', "%7D"}, {'\'', "%27"}, {'=', "%3D"}, {'/', "%2F"},
        {'\\', "%5C"}, {'+', "%2B"}, {'`', "%60"}, {',', "%2c"}};
    std::string out;
    for (char c : text) {
        bool done = false;
        for (const auto& [ch, code] : table)
            if (c == ch) {
                out += code;
                done = true;
                break;
            }
        if (!done) out += c;
    }
    return out;
}

// Field names are not escaped. One field a with "x y" gives "a=x%20y&srcID=0&refID=0".
std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, v] : fields) body += name + "=" + enc(v) + "&";
    return body + "srcID=0&refID=0";
}

// The sid goes into the URL alone; a page that also wants it in the body needs a sesID field from
// the caller.
std::string call(const vlmtest::Emulator& emu, const std::string& path, const std::string& sid,
                 const std::vector<std::pair<std::string, std::string>>& fields) {
    return post(emu, path, form(fields), sid).body;
}

std::string logon(const vlmtest::Emulator& emu, const vlmtest::EmulatorUser& user, const std::string& device) {
    const Answer a = post(emu, "/api/secure/ApiLogon.aspx",
                          "username=" + enc(user.name.toStdString()) + "&password=" + enc(user.password.toStdString()) +
                              "&encrypt=false&DeviceID=" + device + "&ReturnLogonStatus=1&srcID=0&refID=0");
    // Any other status counts as failure, even 69 (two-factor pending), whose reply does carry a
    // session id.
    if (value(a.body, "RETURN_STATUS") != "0") return {};
    return value(a.body, "RETURN_SESSIONID");
}

// Reads items by position, as runs of 14 pairs in the order of keys. A reply that lines() rejects
// gives an empty list.
std::vector<Listed> listing(const std::string& reply) {
    static const char* const keys[] = {
        "RETURN_OBJID",         "RETURN_OBJNAME",         "RETURN_OBJPATH",    "RETURN_OBJTYPE",    "RETURN_OBJSIZE",
        "RETURN_SUBFILESCOUNT", "RETURN_SUBFOLDERSCOUNT", "RETURN_MODIFYTIME", "RETURN_CREATETIME", "RETURN_SHAREID",
        "RETURN_PERMISSIONID",  "RETURN_OBJSTATUS",       "RETURN_MD5CODE",    "RETURN_CREATEID"};
    std::vector<Listed> out;
    std::vector<std::pair<std::string, std::string>> all;
    if (!lines(reply, &all) || all.empty()) return out;
    std::size_t i = 1;  // after RETURN_STATUS
    // With two items there are 1 + 28 = 29 pairs: i goes 1, 15, 29 and stops. An incomplete last
    // run is ignored.
    while (i + 14 <= all.size()) {
        Listed item;
        for (std::size_t k = 0; k < 14; ++k) {
            // A key out of order ends the reading, and the items completed so far are still
            // returned.
            if (all[i + k].first != keys[k]) return out;
            item.v[keys[k]] = all[i + k].second;
        }
        out.push_back(item);
        i += 14;
    }
    return out;
}

std::string listFolder(const vlmtest::Emulator& emu, const std::string& sid, const std::string& servicePath,
                       bool compressed) {
    return post(emu, "/api/file/GetFolderFileList.aspx",
                "sesID=" + sid + "&parentPath=" + enc(servicePath) +
                    "&recursive=1&fetchMethod=2&fetchNumber=3000&newReturn=1&srcID=0&refID=0" +
                    (compressed ? "&velmorazip=true" : ""),
                sid)
        .body;
}

}  // namespace svctest
