#pragma once
// Helpers of the emulator's tests: plain HTTP posts in the client's form and
// readers of the reply grammar written from the wire format.
#include <Emulator.h>

#include <httplib.h>

#include <map>
#include <string>
#include <vector>

namespace svctest {

struct Answer {
    int http = 0;  // 0: no HTTP answer (connection failed or cut)
    std::string body;
    std::string location;
};

// POST <path>?sesID=<sid> with the given body, as the client sends API
// requests, to the host that answers the page (the settings page and the
// redirect on the working host, every other page on the web-application host).
Answer post(const vlmtest::Emulator& emu, const std::string& path, const std::string& body,
            const std::string& sid = std::string(), int readTimeoutMs = 30000);
// The port of the host that answers the page.
int portOf(const vlmtest::Emulator& emu, const std::string& path);

// First value of KEY (case-sensitive search of "KEY=", up to "</p>" in any case).
std::string value(const std::string& reply, const std::string& key);
bool has(const std::string& reply, const std::string& key);
// Every value of KEY, in order.
std::vector<std::string> values(const std::string& reply, const std::string& key);
// Every "<P>KEY=VALUE</P>\r\n" line as (key, value); false when the text is not made of such lines.
bool lines(const std::string& reply, std::vector<std::pair<std::string, std::string>>* out);

// Logs on by name and returns the session id ("" on failure).
std::string logon(const vlmtest::Emulator& emu, const vlmtest::EmulatorUser& user,
                  const std::string& device = "MAC_FM_TEST");
std::string enc(const std::string& text);  // the client's escaping of values
// A form body as the client sends it: each value escaped, then the source fragment.
std::string form(const std::vector<std::pair<std::string, std::string>>& fields);
// POST of that form to an API page of the session; the reply text.
std::string call(const vlmtest::Emulator& emu, const std::string& path, const std::string& sid,
                 const std::vector<std::pair<std::string, std::string>>& fields);

// One listed item.
struct Listed {
    std::map<std::string, std::string> v;
    const std::string& operator[](const std::string& k) const { return v.at(k); }
};
std::vector<Listed> listing(const std::string& reply);
std::string listFolder(const vlmtest::Emulator& emu, const std::string& sid, const std::string& servicePath,
                       bool compressed = false);

}  // namespace svctest
