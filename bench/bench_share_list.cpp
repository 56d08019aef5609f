// The server pane's list of shares: 2,000 shares of one account, reloaded
// from the in-process emulator (RefreshShareTasks: GetShareListDetail, its
// parse into records, the list's swap) and shown (refreshShareTableView:
// rows with converted dates in the table model) until the model holds every
// row, against curl fetching the same GetShareListDetail (time_total) plus
// python3 parsing the reply into the same rows (name, folder, converted
// date, id; its process time around the parse, its start-up not counted).
// Wall time on our side. Ratio = our time over the tool's; aim: at most 2.
//
//   bench_share_list [--rounds N] [--seconds S] [--quick]
#include "BenchBundle.h"
#include "BenchSupport.h"

#include "sharing/FMShareUIController.h"
#include "shell/FMLoopController.h"

#include <APISettings.h>
#include <Emulator.h>
#include <ManageHosts.h>
#include <ResultCode.h>
#include <ShareTaskController.h>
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

constexpr int kShares = 2000;

// Ann with one folder shared 2,000 times to bob.
QByteArray seed() {
    const auto user = [](const char* role, const char* name, int id, const char* folder) {
        return QJsonObject{{"role", role},
                           {"name", name},
                           {"email", QStringLiteral("%1@example.test").arg(QLatin1String(name))},
                           {"password", QStringLiteral("%1 bench pass").arg(QLatin1String(name))},
                           {"type", "P"},
                           {"customerId", id},
                           {"tree", QJsonArray{QJsonObject{{"name", folder}, {"folder", true}}}}};
    };
    QJsonArray shares;
    for (int i = 0; i < kShares; ++i)
        shares.append(QJsonObject{{"owner", "ann"},
                                  {"folder", "/Shared"},
                                  {"name", QStringLiteral("Share %1 of the week's photos").arg(i, 4, 10, QChar('0'))},
                                  {"users", "bob"},
                                  {"permission", 3.0},
                                  {"password", QStringLiteral("pw%1abcdefgh").arg(i, 4, 10, QChar('0'))},
                                  {"modified", "03/01/2024 10:20:30"}});
    const QJsonObject root{
        {"users", QJsonArray{user("normal", "ann", 6001, "Shared"), user("second", "bob", 6002, "Music")}},
        {"shares", shares}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// python3: the reply's "<P>KEY=value</P>" lines into rows, the date
// converted as the table does ("MM/dd/yyyy HH:mm:ss" to a date and back to
// text); prints its process time and the rows.
const char* kPythonScript =
    "import re, sys, time, datetime\n"
    "data = open(sys.argv[1], 'rb').read().decode('utf-8')\n"
    "t0 = time.process_time()\n"
    "rows, row = [], None\n"
    "for key, value in re.findall(r'<P>([A-Z_]+)=(.*?)</P>', data):\n"
    "    if key == 'RETURN_SHAREID':\n"
    "        row = {'id': int(value)}; rows.append(row)\n"
    "    elif row is None: continue\n"
    "    elif key == 'RETURN_SHARENAME': row['name'] = value\n"
    "    elif key == 'RETURN_OBJPATH': row['folder'] = value.replace('\\\\', '/')\n"
    "    elif key == 'RETURN_MODIFYTIME':\n"
    "        d = datetime.datetime.strptime(value, '%m/%d/%Y %H:%M:%S')\n"
    "        row['date'] = d.strftime('%Y-%m-%d %H:%M')\n"
    "print(time.process_time() - t0)\n"
    "print(len(rows))\n";

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const vlmbench::Options options = vlmbench::parseOptions(argc, argv);
    vlmbench::printHeader("Share list: 2,000 shares reloaded and shown", options);

    vlmtest::TestHome home;
    QTemporaryDir work;
    const QString seedFile = work.filePath(QStringLiteral("shares.json"));
    {
        QFile f(seedFile);
        if (!f.open(QIODevice::WriteOnly)) std::_Exit(1);
        f.write(seed());
    }
    vlmtest::Emulator emu(seedFile);
    vlmtest::FixtureBundle bundle;
    if (!vlmbench::useShippedBundle(bundle)) return 1;
    emu.applyToBundle(bundle);
    ManageHosts& hosts = ManageHosts::shareMnageHosts();
    hosts.clearHosts();
    hosts.addHost(emu.hostPort(), QDateTime::currentDateTime());
    hosts.checkHost(emu.hostPort(), true);
    TransferApiUtil::shareTransferApiUtil().setUserAgent(QStringLiteral("Velmora bench"));
    const vlmtest::EmulatorUser ann = emu.normalUser();
    if (TransferApiUtil::Logon(ann.name, ann.password) != KespNoError ||
        APISettings::shareSettings().GetSettingInfo() != KespNoError) {
        std::fprintf(stderr, "logon failed\n");
        std::_Exit(1);
    }
    FMLoopController::setPauseAfterModalForTesting(0);
    emu.logBodyDigests(false);

    sharing::FMShareUIController table;
    ShareTaskController& list = TransferApiUtil::shareTaskController();
    emu.clearRequests();
    const auto ours = [&]() -> Sample {
        const Clock::time_point t0 = Clock::now();
        if (list.RefreshShareTasks(true) != KespNoError) return Sample{-1, {}};
        table.refreshShareTableView();
        const double spent = vlmbench::secondsBetween(t0, Clock::now());
        return Sample{table.arrayController().rowCount() == kShares ? double(kShares) : -1, spent};
    };
    if (ours().units < 0) {
        std::fprintf(stderr, "the list did not load %d rows\n", kShares);
        std::_Exit(1);
    }
    QList<vlmtest::EmulatorRequest> requests;
    for (const vlmtest::EmulatorRequest& r : emu.requests())
        if (r.path.contains(QLatin1String("GetShareListDetail"), Qt::CaseInsensitive)) requests << r;
    if (requests.isEmpty()) {
        std::fprintf(stderr, "no list request was seen\n");
        std::_Exit(1);
    }
    const vlmtest::EmulatorRequest& listRequest = requests.first();
    const QString script = work.filePath(QStringLiteral("rows.py"));
    const QString reply = work.filePath(QStringLiteral("reply.txt"));
    const QString config = work.filePath(QStringLiteral("curl.cfg"));
    {
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly)) std::_Exit(1);
        f.write(kPythonScript);
        QFile c(config);
        if (!c.open(QIODevice::WriteOnly)) std::_Exit(1);
        const QByteArray url = emu.webBaseUrl().toUtf8() + listRequest.path.toUtf8() + "?" + listRequest.query;
        c.write("url = \"" + url + "\"\n");
        if (listRequest.method == QLatin1String("POST")) c.write("data-binary = \"" + listRequest.body + "\"\n");
        c.write("header = \"Expect:\"\noutput = \"" + reply.toUtf8() + "\"\nwrite-out = \"%{time_total}\\n\"\n");
    }
    const auto tool = [&]() -> Sample {
        QByteArray fetched;
        if (vlmbench::timeCommand(QStringLiteral("curl -s -K '%1'").arg(config), &fetched) < 0) return Sample{-1, {}};
        QByteArray parsed;
        if (vlmbench::timeCommand(QStringLiteral("python3 '%1' '%2'").arg(script, reply), &parsed) < 0)
            return Sample{-1, {}};
        const QList<QByteArray> lines = parsed.trimmed().split('\n');
        if (lines.size() != 2 || lines[1].toInt() != kShares) return Sample{-1, {}};
        return Sample{double(kShares), fetched.trimmed().toDouble() + lines[0].toDouble()};
    };
    const auto comparison = vlmbench::compare(options, ours, tool);
    vlmbench::printComparison("2,000 shares: reload and rows / curl + python3 parse", comparison,
                              vlmbench::Reading::Cost, 1e-3, "k rows/s");
    vlmbench::printFooter();
    // Pooled connections stay open for the life of the process; the emulator's
    // shutdown would wait for them, so leave without tearing down.
    std::_Exit(0);
}
