// Test controls of long operations, locks and the outbox (loopback only, JSON
// answers, parameters in the query or a form body):
//
//   POST /__emulator/operations?paceMs=N      each copy, move, delete and empty waits N ms per item
//   POST /__emulator/lock?holder=NAME&path=P[&owner=NAME][&seconds=N][&type=W][&scope=E]
//                         P a path of the owner's storage ("/Docs/a.txt" or "\Docs\a.txt", names as
//                         users see them; owner defaults to the holder); the lock runs out after N
//                         seconds on the service's clock (4 hours by default)
//   POST /__emulator/unlock?path=P&owner=NAME
//   GET  /__emulator/outbox                   the mails the service was asked to send
#include "Dispatcher.h"
#include "Request.h"
#include "Service.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace velmora {
namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

void json(httplib::Response& res, const QJsonObject& o) {
    res.set_content(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

void fail(httplib::Response& res, int httpStatus, const std::string& message) {
    res.status = httpStatus;
    json(res, QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), qs(message)}});
}

bool loopback(const httplib::Request& req) {
    return req.remote_addr == "127.0.0.1" || req.remote_addr == "::1" || req.remote_addr == "::ffff:127.0.0.1";
}

struct Args {
    Params query, body;
    explicit Args(const httplib::Request& req) {
        const std::size_t q = req.target.find('?');
        if (q != std::string::npos) query = Params::parse(req.target.substr(q + 1));
        body = Params::parse(req.body);
    }
    std::string value(const char* name) const {
        if (auto v = query.find(name)) return *v;
        return body.value(name);
    }
};

}  // namespace

void registerOperationControls(Service& service, ControlPages& pages) {
    const auto guarded = [](auto fn) {
        return [fn](const httplib::Request& req, httplib::Response& res) {
            if (!loopback(req)) return fail(res, 403, "loopback only");
            fn(req, res, Args(req));
        };
    };
    pages[{"POST", "/__emulator/operations"}] =
        guarded([&service](const httplib::Request&, httplib::Response& res, const Args& a) {
            service.jobs().setPace(static_cast<int>(parseU64(a.value("paceMs")).value_or(0)));
            json(res, QJsonObject{{QStringLiteral("ok"), true}});
        });
    pages[{"POST", "/__emulator/lock"}] =
        guarded([&service](const httplib::Request&, httplib::Response& res, const Args& a) {
            std::string error;
            const std::int64_t seconds = static_cast<std::int64_t>(parseU64(a.value("seconds")).value_or(4 * 3600));
            if (!seedLock(service.store(), a.value("holder"), a.value("owner"), a.value("path"), service.clock().now(),
                          seconds, a.value("type"), a.value("scope"), &error))
                return fail(res, 404, error);
            json(res, QJsonObject{{QStringLiteral("ok"), true}});
        });
    pages[{"POST", "/__emulator/unlock"}] =
        guarded([&service](const httplib::Request&, httplib::Response& res, const Args& a) {
            auto o = service.store().userByNameOrEmail(a.value("owner"));
            auto file = o ? seedItem(service.store(), o->id, a.value("path")) : std::nullopt;
            if (!file) return fail(res, 404, "no such file");
            service.store().removeLock(file->id);
            json(res, QJsonObject{{QStringLiteral("ok"), true}});
        });
    pages[{"GET", "/__emulator/outbox"}] =
        guarded([&service](const httplib::Request&, httplib::Response& res, const Args&) {
            QJsonArray list;
            for (const Mail& m : service.store().mails()) {
                auto sender = m.sender ? service.store().userById(m.sender) : std::nullopt;
                list.append(QJsonObject{{QStringLiteral("id"), static_cast<qint64>(m.id)},
                                        {QStringLiteral("sender"), qs(sender ? sender->name : std::string())},
                                        {QStringLiteral("recipients"), qs(m.recipients)},
                                        {QStringLiteral("subject"), qs(m.subject)},
                                        {QStringLiteral("body"), qs(m.body)}});
            }
            json(res, QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("mails"), list}});
        });
}

}  // namespace velmora
