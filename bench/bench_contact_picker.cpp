// Sharing: the contact picker loading a large address book.
//
// The picker (type 1, contacts by group) loads 50 contact groups of 100
// contacts each from the in-process emulator (a seed written by the
// benchmark) under the (windowless) wait dialog until its outline model
// holds every row: the groups' request, one request per group, the rows
// built on the worker and taken by the model. Against curl sending the same
// 51 requests on one kept-alive connection, timed by curl (time_total of
// each; its start-up not counted). Wall time on our side. Ratio = our time
// over curl's; aim: at most 1.5.
//
//   bench_contact_picker [--rounds N] [--seconds S] [--quick]
#include "BenchBundle.h"
#include "BenchSupport.h"

#include "sharing/FMContactWndController.h"
#include "shell/FMLoopController.h"

#include <Emulator.h>
#include <ManageHosts.h>
#include <ResultCode.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

using vlmbench::Clock;
using vlmbench::Sample;

constexpr int kGroups = 50;
constexpr int kContacts = 100;

// One user with the address book.
QByteArray seed() {
    QJsonArray groups;
    for (int g = 0; g < kGroups; ++g) {
        QJsonArray contacts;
        for (int c = 0; c < kContacts; ++c)
            contacts.append(QJsonObject{{"email", QStringLiteral("c%1.%2@example.test").arg(g).arg(c)},
                                        {"firstName", QStringLiteral("First%1").arg(c)},
                                        {"lastName", QStringLiteral("Last %1-%2").arg(g).arg(c)}});
        groups.append(
            QJsonObject{{"owner", "ann"}, {"name", QStringLiteral("Group %1").arg(g)}, {"contacts", contacts}});
    }
    const QJsonObject ann{{"role", "normal"},       {"name", "ann"},        {"email", "ann@example.test"},
                          {"password", "ann pass"}, {"type", "P"},          {"customerId", 5001},
                          {"firstName", "Ann"},     {"lastName", "Archer"}, {"tree", QJsonArray()}};
    return QJsonDocument(QJsonObject{{"users", QJsonArray{ann}}, {"contactGroups", groups}}).toJson();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const vlmbench::Options options = vlmbench::parseOptions(argc, argv);
    vlmbench::printHeader("Sharing: the contact picker loading 50 groups of 100 contacts", options);

    QTemporaryDir work;
    const QString seedPath = work.filePath(QStringLiteral("contacts.json"));
    {
        QFile f(seedPath);
        if (!f.open(QIODevice::WriteOnly)) std::_Exit(1);
        f.write(seed());
    }
    vlmtest::TestHome home;
    vlmtest::Emulator emu(seedPath);
    vlmtest::FixtureBundle bundle;
    if (!vlmbench::useShippedBundle(bundle)) return 1;
    emu.applyToBundle(bundle);
    ManageHosts& hosts = ManageHosts::shareMnageHosts();
    hosts.clearHosts();
    hosts.addHost(emu.hostPort(), QDateTime::currentDateTime());
    hosts.checkHost(emu.hostPort(), true);
    TransferApiUtil::shareTransferApiUtil().setUserAgent(QStringLiteral("Velmora bench"));
    const vlmtest::EmulatorUser ann = emu.normalUser();
    if (TransferApiUtil::Logon(ann.name, ann.password) != KespNoError) {
        std::fprintf(stderr, "logon failed\n");
        std::_Exit(1);
    }
    FMLoopController::setPauseAfterModalForTesting(0);

    // The rows the model holds once loaded: every group and every contact.
    const auto loadOnce = [&]() -> qsizetype {
        sharing::FMContactWndController picker;
        picker.setType(1);
        picker.runModal();
        sharing::ContactTreeModel& model = picker.contactsArray();
        qsizetype rows = model.rowCount();
        for (int g = 0; g < model.rowCount(); ++g) rows += model.rowCount(model.index(g, 0));
        return rows;
    };
    constexpr qsizetype kRows = kGroups + kGroups * kContacts;
    emu.clearRequests();
    if (loadOnce() != kRows) {
        std::fprintf(stderr, "the picker did not load every row\n");
        std::_Exit(1);
    }
    QList<vlmtest::EmulatorRequest> requests;
    for (const vlmtest::EmulatorRequest& r : emu.requests())
        if (r.listener == QLatin1String("webapp")) requests << r;
    if (requests.size() != kGroups + 1) {
        std::fprintf(stderr, "the picker sent %lld requests, not %d\n", static_cast<long long>(requests.size()),
                     kGroups + 1);
        std::_Exit(1);
    }
    const auto result = vlmbench::compare(
        options,
        [&] {
            const Clock::time_point t0 = Clock::now();
            const bool ok = loadOnce() == kRows;
            return Sample{ok ? double(kRows) : -1, vlmbench::secondsBetween(t0, Clock::now())};
        },
        [&] {
            QFile config(work.filePath(QStringLiteral("curl.cfg")));
            if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) return Sample{-1, {}};
            for (int i = 0; i < requests.size(); ++i) {
                const vlmtest::EmulatorRequest& r = requests[i];
                const QByteArray url = emu.webBaseUrl().toUtf8() + r.path.toUtf8() + "?" + r.query;
                config.write("url = \"" + url + "\"\n");
                if (r.method == QLatin1String("POST")) config.write("data-binary = \"" + r.body + "\"\n");
                config.write("header = \"Expect:\"\noutput = \"/dev/null\"\nwrite-out = \"%{time_total}\\n\"\n");
                if (i + 1 < requests.size()) config.write("next\n");
            }
            config.close();
            QByteArray out;
            if (vlmbench::timeCommand(QStringLiteral("curl -s -K '%1'").arg(config.fileName()), &out) < 0)
                return Sample{-1, {}};
            double seconds = 0;
            for (const QByteArray& line : out.split('\n'))
                if (!line.trimmed().isEmpty()) seconds += line.trimmed().toDouble();
            return Sample{double(kRows), seconds};
        });
    vlmbench::printComparison("contact picker: 5,050 rows / curl's 51 requests", result, vlmbench::Reading::Cost, 1.0,
                              "rows/s");
    vlmbench::printFooter();
    // Pooled connections stay open for the life of the process; the emulator's
    // shutdown would wait for them, so leave without tearing down.
    std::_Exit(0);
}
