// Test controls over HTTP, under "/__emulator/" (a prefix the client never
// uses), answered to loopback peers only. Parameters come in the query or as a
// form body; answers are JSON.
//
//   GET  /__emulator/log                      the request log (with each request's violations)
//   GET  /__emulator/violations               breaches of the wire since the log was cleared
//   POST /__emulator/log/clear                (the violations too; the peaks below start again)
//   GET  /__emulator/concurrency?page=P       the most requests of the page served at once
//   POST /__emulator/fault?page=P[&path=ITEM]&delayMs=&http500=1&http500Status0=1&errorRedirect=1&status=N&count=N
//                         &cutAfter=BYTES&bytesPerSecond=N&times=N
//   POST /__emulator/faults/clear[?page=P]
//   POST /__emulator/delays/end              the requests logged so far that wait out a delay are answered now
//   POST /__emulator/compress?all=1&gzip=0
//   POST /__emulator/setting?key=RETURN_GZIP&value=0
//   POST /__emulator/session/expire?user=NAME|session=ID&mode=renewable|gone[&after=N]
//                         (with after: the session answers N more requests first)
//   POST /__emulator/clock?advance=SECONDS   moves the clock of time-outs and lock-outs
//   POST /__emulator/listing?extraKeys=1     extra keys between the fourteen of listed items
//   POST /__emulator/log/digests?on=0         the log keeps no SHA-256 of bodies (benchmarks)
//   POST /__emulator/folderTimes?follow=0    folders keep their times when items below change (default 1)
//   POST /__emulator/versions?nextId=N       versions made from now on take ids N, N+1, ... (unsigned
//                                             64-bit; 0: the catalogue's own again, as after a reset)
//   POST /__emulator/device/revoke?user=NAME
//   POST /__emulator/twofactor/pass?session=ID
//   POST /__emulator/account?user=NAME[&maxSpace=B][&usedSpace=B][&maxDownload=B][&usedDownload=B]
//                            [&cash=D][&coupon=D][&credit=D][&type=T]   quotas in bytes (later uploads
//                            add to usedSpace; a set maxDownload is counted and enforced by DF.aspx)
//   POST /__emulator/reset
#include "Dispatcher.h"
#include "Request.h"
#include "Service.h"

#include <httplib.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace velmora {
namespace {

// Fills a table, keyed by HTTP method and path, with handlers that steer and inspect the running
// service. Each handler is wrapped so that the peer is checked first and the parameters are parsed
// into Args only after that. The handler then calls the service, its controls, clock or store, and
// writes a JSON object whose "ok" tells success from failure. The handlers keep a reference to the
// service, so it must outlive the table; they hold no state of their own between requests.
QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Writes the body only and leaves the HTTP status alone, which lets fail set its own status
// beforehand.
void json(httplib::Response& res, const QJsonObject& o) {
    res.set_content(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

// Returns void like the handlers, so that a handler can write "return fail(...)" to answer and
// stop in one statement.
void fail(httplib::Response& res, int httpStatus, const std::string& message) {
    res.status = httpStatus;
    json(res, QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), qs(message)}});
}

bool loopback(const httplib::Request& req) {
    return req.remote_addr == "127.0.0.1" || req.remote_addr == "::1" || req.remote_addr == "::ffff:127.0.0.1";
}

// Parameters of a control request: query first, then a form body.
struct Args {
    // Kept apart rather than merged, so that find can give the query precedence.
    Params query, body;
    explicit Args(const httplib::Request& req) {
        // The query is cut from the raw request target and parsed by the same Params code as the
        // body. A target without "?" leaves query empty.
        const std::size_t q = req.target.find('?');
        if (q != std::string::npos) query = Params::parse(req.target.substr(q + 1));
        // The body is parsed as a form whatever content type the request states.
        body = Params::parse(req.body);
    }
    // Tells a parameter that was not sent (nullopt) from one that was. Handlers use this where
    // leaving a parameter out must mean "do not touch". If the name is in both places, the query
    // wins.
    std::optional<std::string> find(const char* name) const {
        if (auto v = query.find(name)) return v;
        return body.find(name);
    }
    // For callers to whom a missing parameter and an empty one are the same.
    std::string value(const char* name) const { return find(name).value_or(std::string()); }
    // The fallback is returned for a missing, empty, non-numeric or out-of-range value, because
    // stoll throws for the last two. stoll stops at the first character that is not a digit, so
    // "12x" reads as 12. Callers that must refuse bad input pass a fallback that no valid value
    // has, as the account control does with -1.
    std::int64_t number(const char* name, std::int64_t fallback) const {
        const std::string v = value(name);
        if (v.empty()) return fallback;
        try {
            return std::stoll(v);
        } catch (...) {
            return fallback;
        }
    }
};

}  // namespace

// Registers every control. Handlers run later, when requests arrive, so they capture the service
// by reference, while nothing in them refers to the local helpers of this function.
void registerControlPages(Service& service, ControlPages& pages) {
    // Wraps a handler with the peer check. Each control below goes through it; one registered
    // without it would answer any peer. fn is copied into the returned lambda because the
    // temporary passed in is gone by the time a request comes.
    const auto guarded = [](auto fn) {
        return [fn](const httplib::Request& req, httplib::Response& res) {
            if (!loopback(req)) return fail(res, 403, "loopback only");
            fn(req, res, Args(req));
        };
    };
    struct Registrar {
        ControlPages& pages;
        void Get(const char* path, ControlHandler h) { pages[{"GET", path}] = std::move(h); }
        void Post(const char* path, ControlHandler h) { pages[{"POST", path}] = std::move(h); }
    } server{pages};
    server.Get("/__emulator/log", guarded([&service](const httplib::Request&, httplib::Response& res, const Args&) {
                   QJsonArray list;
                   for (const LoggedRequest& r : service.controls().requests()) {
                       QJsonObject headers;
                       // A JSON object holds one value per key, so of a header that occurs twice
                       // under the same spelling only the last value is shown.
                       for (const auto& [k, v] : r.headers) headers.insert(qs(k), qs(v));
                       QJsonArray violations;
                       for (const std::string& v : r.violations) violations.append(qs(v));
                       // The body is reported twice: as text for easy reading, and as Base64,
                       // which stays exact where the bytes are not valid UTF-8 and the text shows
                       // replacement characters.
                       const QByteArray body(r.body.data(), static_cast<qsizetype>(r.body.size()));
                       // The casts to qint64 are needed because QJsonValue has no constructor for
                       // unsigned 64-bit numbers. The size and the digest are taken from the log
                       // record, not worked out from the body here.
                       list.append(QJsonObject{{QStringLiteral("seq"), static_cast<qint64>(r.seq)},
                                               {QStringLiteral("listener"), qs(r.listener)},
                                               {QStringLiteral("method"), qs(r.method)},
                                               {QStringLiteral("path"), qs(r.path)},
                                               {QStringLiteral("query"), qs(r.query)},
                                               {QStringLiteral("headers"), headers},
                                               {QStringLiteral("body"), QString::fromUtf8(body)},
                                               {QStringLiteral("bodyBase64"), QString::fromLatin1(body.toBase64())},
                                               {QStringLiteral("bodySize"), static_cast<qint64>(r.bodySize)},
                                               {QStringLiteral("bodySha256"), qs(r.bodySha256)},
                                               {QStringLiteral("sessionId"), qs(r.sessionId)},
                                               {QStringLiteral("violations"), violations}});
                   }
                   json(res, QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("requests"), list}});
               }));
    server.Get("/__emulator/violations",
               guarded([&service](const httplib::Request&, httplib::Response& res, const Args&) {
                   QJsonArray list;
                   // The service's flat list of breaches, each with method, path and reason, so a
                   // test need not search the requests in the log for them.
                   for (const Violation& v : service.controls().violations())
                       list.append(QJsonObject{{QStringLiteral("seq"), static_cast<qint64>(v.seq)},
                                               {QStringLiteral("method"), qs(v.method)},
                                               {QStringLiteral("path"), qs(v.path)},
                                               {QStringLiteral("reason"), qs(v.reason)}});
                   json(res, QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("violations"), list}});
               }));
    server.Get("/__emulator/concurrency",
               guarded([&service](const httplib::Request&, httplib::Response& res, const Args& a) {
                   json(res, QJsonObject{{QStringLiteral("ok"), true},
                                         {QStringLiteral("peak"), service.controls().peakConcurrent(a.value("page"))}});
               }));
    server.Post("/__emulator/clock",
                guarded([&service](const httplib::Request&, httplib::Response& res, const Args& a) {
                    // Without an advance parameter the clock is moved by 0 seconds, so such a call
                    // just reads the offset.
                    service.clock().advance(a.number("advance", 0));
                    json(res, QJsonObject{{QStringLiteral("ok"), true},
                                          {QStringLiteral("offset"), static_cast<qint64>(service.clock().offset())}});
                }));
    server.Post("/__emulator/listing",
                guarded([&service](const httplib::Request&, httplib::Response& res, const Args& a) {
                    // The switch is set from the parameter on every call, even when the parameter
                    // is missing. The digests and folderTimes controls work the same way, whereas
                    // compress changes only what is named.
                    service.controls().setListingExtraKeys(isTrue(a.value("extraKeys")));
                    json(res, QJsonObject{{QStringLiteral("ok"), true}});
                }));
    server.Post("/__emulator/log/digests",
                guarded([&service](const httplib::Request&, httplib::Response& res, const Args& a) {
                    service.controls().setBodyDigests(isTrue(a.value("on")));
                    json(res, QJsonObject{{QStringLiteral("ok"), true}});
                }));
    server.Post("/__emulator/folderTimes",
                guarded([&service](const httplib::Request&, httplib::Response& res, const Args& a) {
                    service.setFolderTimesFollow(isTrue(a.value("follow")));
                    json(res, QJsonObject{{QStringLiteral("ok"), true}});
                }));
    server.Post("/__emulator/versions",
                guarded([&service](const httplib::Request&, httplib::Response& res, const Args& a) {
                    // Parsed as unsigned because number() goes through a signed type and would
                    // lose the upper half of the range: 9223372036854775808 already overflows it.
                    // A text that does not parse is refused rather than taken as 0, since 0 has a
                    // meaning of its own here.
                    const std::optional<std::uint64_t> next = parseU64(a.value("nextId"));
                    if (!next) return fail(res, 400, "nextId is no unsigned number");
                    service.store().setNextVersionId(*next);
                    json(res, QJsonObject{{QStringLiteral("ok"), true}});
                }));
    server.Post("/__emulator/log/clear",
                guarded([&service](const httplib::Request&, httplib::Response& res, const Args&) {
                    service.controls().clearRequests();
                    json(res, QJsonObject{{QStringLiteral("ok"), true}});
                }));
    server.Post("/__emulator/fault",
                guarded([&service](const httplib::Request&, httplib::Response& res, const Args& a) {
                    const std::string page = a.value("page");
                    if (page.empty()) return fail(res, 400, "page is missing");
                    // Built afresh for each request: a parameter left out takes the default given
                    // here, not the value of a fault set earlier for the page.
                    PageFault f;
                    f.delayMs = static_cast<int>(a.number("delayMs", 0));
                    // Read before http500 because it implies it: http500Status0=1 alone sets both
                    // flags, while http500=1 sets only the plain one.
                    f.http500WithStatusZero = isTrue(a.value("http500Status0"));
                    f.http500 = isTrue(a.value("http500")) || f.http500WithStatusZero;
                    f.errorPageRedirect = isTrue(a.value("errorRedirect"));
                    // Set only if the parameter was sent, which keeps a forced status of 0
                    // distinct from no forced status. For example, status=5&count=3 gives status 5
                    // with a count of 3; without count it is 1.
                    if (a.find("status")) f.forcedStatus = static_cast<int>(a.number("status", 0));
                    f.forcedStatusCount = static_cast<int>(a.number("count", 1));
                    f.statusText = a.value("statusText");
                    // The default is -1 here and for times below, so that an explicit 0 can be
                    // told from a missing parameter.
                    f.cutAfterBytes = a.number("cutAfter", -1);
                    f.bytesPerSecond = a.number("bytesPerSecond", 0);
                    f.times = static_cast<int>(a.number("times", -1));
                    // With a path the fault is set for that item of the page, without one for the
                    // page itself.
                    if (a.value("path").empty())
                        service.controls().setFault(page, f);
                    else
                        service.controls().setFault(page, a.value("path"), f);
                    json(res, QJsonObject{{QStringLiteral("ok"), true}});
                }));
    server.Post("/__emulator/faults/clear",
                guarded([&service](const httplib::Request&, httplib::Response& res, const Args& a) {
                    // A missing or empty page clears the faults of all pages, so a test that wants
                    // to keep the others must name its page.
                    if (a.value("page").empty())
                        service.controls().clearFaults();
                    else
                        service.controls().clearFault(a.value("page"));
                    json(res, QJsonObject{{QStringLiteral("ok"), true}});
                }));
    server.Post("/__emulator/delays/end",
                guarded([&service](const httplib::Request&, httplib::Response& res, const Args&) {
                    service.endDelays();
                    json(res, QJsonObject{{QStringLiteral("ok"), true}});
                }));
    server.Post("/__emulator/compress",
                guarded([&service](const httplib::Request&, httplib::Response& res, const Args& a) {
                    // Each switch changes only if its parameter was sent: gzip=0 alone leaves the
                    // setting for all as it is. find is used rather than value because a value of
                    // 0 must still count as sent.
                    if (a.find("all")) service.controls().setCompressAll(isTrue(a.value("all")));
                    if (a.find("gzip")) service.controls().setGzipCompression(isTrue(a.value("gzip")));
                    json(res, QJsonObject{{QStringLiteral("ok"), true}});
                }));
    server.Post("/__emulator/setting",
                guarded([&service](const httplib::Request&, httplib::Response& res, const Args& a) {
                    const std::string key = a.value("key");
                    // rfind with position 0 matches only at the start of the key. The prefix has 7
                    // characters, so a key of size 7 is the bare prefix with no name after it and
                    // is refused too.
                    if (key.rfind("RETURN_", 0) != 0 || key.size() == 7)
                        return fail(res, 400, "key must be a RETURN_ key");
                    // The value is passed on as it is, so a missing one overrides the setting with
                    // an empty text.
                    service.controls().overrideSetting(key, a.value("value"));
                    json(res, QJsonObject{{QStringLiteral("ok"), true}});
                }));
    server.Post("/__emulator/session/expire",
                guarded([&service](const httplib::Request&, httplib::Response& res, const Args& a) {
                    const std::string mode = a.value("mode");
                    // There is no default mode; a missing or misspelled one is refused before any
                    // session is touched.
                    if (mode != "renewable" && mode != "gone") return fail(res, 400, "mode must be renewable or gone");
                    const bool renewable = mode == "renewable";
                    int count = 0;
                    // The deferred form works on a single session, never on a user. It only arms
                    // the expiry, so its answer has no "expired" count.
                    if (a.find("after")) {
                        if (a.value("session").empty()) return fail(res, 400, "after needs a session");
                        service.controls().expireSessionAfter(a.value("session"),
                                                              static_cast<int>(a.number("after", 0)), renewable);
                        return json(res, QJsonObject{{QStringLiteral("ok"), true}});
                    }
                    // The session wins if both parameters are sent. When expireSession returns
                    // false, the answer is still ok, with "expired" 0, so a test has to look at
                    // the count to know whether anything ended.
                    if (!a.value("session").empty())
                        count = service.expireSession(a.value("session"), renewable) ? 1 : 0;
                    else if (!a.value("user").empty())
                        count = service.expireUserSessions(a.value("user"), renewable);
                    else
                        return fail(res, 400, "user or session is missing");
                    json(res, QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("expired"), count}});
                }));
    server.Post("/__emulator/device/revoke",
                guarded([&service](const httplib::Request&, httplib::Response& res, const Args& a) {
                    // A false result becomes a 404, so a misspelled user name shows up at once in
                    // the test. The two-factor control does the same for its session.
                    if (!service.revokeDevices(a.value("user"))) return fail(res, 404, "no such user");
                    json(res, QJsonObject{{QStringLiteral("ok"), true}});
                }));
    server.Post("/__emulator/twofactor/pass",
                guarded([&service](const httplib::Request&, httplib::Response& res, const Args& a) {
                    if (!service.passTwoFactor(a.value("session"))) return fail(res, 404, "no such session");
                    json(res, QJsonObject{{QStringLiteral("ok"), true}});
                }));
    server.Post("/__emulator/account",
                guarded([&service](const httplib::Request&, httplib::Response& res, const Args& a) {
                    // Each setting is optional, and only those sent are filled in; the rest stay
                    // empty.
                    AccountSettings settings;
                    // Collects the failures of all parameters. The settings are applied only after
                    // every one has been read, so a bad value among good ones changes nothing.
                    bool bad = false;
                    // Reads a byte count. The fallback of -1 makes an empty or non-numeric value
                    // look negative, so one test refuses both: maxSpace=abc and maxSpace=-5 are
                    // bad, maxSpace=0 is valid.
                    const auto whole = [&](const char* name, std::optional<std::int64_t>& out) {
                        if (!a.find(name)) return;
                        const std::int64_t v = a.number(name, -1);
                        if (v < 0) bad = true;
                        out = v;
                    };
                    // Reads an amount with stod, since number() would cut 12.50 to 12. Unlike byte
                    // counts, amounts may be negative; only a text that stod cannot read is
                    // refused.
                    const auto real = [&](const char* name, std::optional<double>& out) {
                        if (!a.find(name)) return;
                        try {
                            out = std::stod(a.value(name));
                        } catch (...) {
                            bad = true;
                        }
                    };
                    whole("maxSpace", settings.maxSpace);
                    whole("usedSpace", settings.usedSpace);
                    whole("maxDownload", settings.maxDownloadBytes);
                    whole("usedDownload", settings.usedDownloadBytes);
                    real("cash", settings.cashBalance);
                    real("coupon", settings.svcCouponBalance);
                    real("credit", settings.creditLine);
                    // Taken as it is, without a check against known types.
                    if (a.find("type")) settings.type = a.value("type");
                    // Must come before setAccount, because the lambdas above store a value even
                    // when they mark it as bad.
                    if (bad) return fail(res, 400, "a value is not a number of bytes or an amount");
                    if (!service.setAccount(a.value("user"), settings)) return fail(res, 404, "no such user");
                    json(res, QJsonObject{{QStringLiteral("ok"), true}});
                }));
    server.Post("/__emulator/reset", guarded([&service](const httplib::Request&, httplib::Response& res, const Args&) {
                    std::string error;
                    // The reason reported by reset goes into the 500 answer, so the caller sees
                    // why the service could not start over.
                    if (!service.reset(&error)) return fail(res, 500, error);
                    json(res, QJsonObject{{QStringLiteral("ok"), true}});
                }));
}

}  // namespace velmora
