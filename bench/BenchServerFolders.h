#pragma once
// What the server pane's benchmarks share: a seed with large folders in the
// normal users' storage, and the outside side's parse of a listing reply.
// VELMORA_SERVICE_SEED_DIR names the emulator's seeds.
#include "BenchBundle.h"
#include "BenchEmulator.h"

#include <ResultCode.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

namespace vlmbench {

// The test seed with every normal user's storage changed by `edit`, and
// listings allowed up to 25,000 items, written to `path`.
inline bool writeSeedEditingNormalUsers(const QString& path, const std::function<void(QJsonObject& user)>& edit) {
    QFile in(QStringLiteral(VELMORA_SERVICE_SEED_DIR "/test.json"));
    if (!in.open(QIODevice::ReadOnly)) return false;
    QJsonObject seed = QJsonDocument::fromJson(in.readAll()).object();
    QJsonObject settings = seed.value(QStringLiteral("settings")).toObject();
    settings.insert(QStringLiteral("RETURN_MAXSUBPATHCOUNT"), QStringLiteral("25000"));
    seed.insert(QStringLiteral("settings"), settings);
    QJsonArray users = seed.value(QStringLiteral("users")).toArray();
    for (qsizetype u = 0; u < users.size(); ++u) {
        QJsonObject user = users[u].toObject();
        if (user.value(QStringLiteral("role")).toString() != QLatin1String("normal")) continue;
        user.insert(QStringLiteral("maxSubItems"), 25000);
        edit(user);
        users[u] = user;
    }
    seed.insert(QStringLiteral("users"), users);
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(QJsonDocument(seed).toJson(QJsonDocument::Compact)) > 0;
}

// The test seed with each normal user's storage also holding the folders
// given (name, number of files), and listings allowed up to 25,000 items.
// The files are named "<prefix>00000.txt" on, the prefix "file " unless
// prefixOf gives one for the folder.
inline bool writeSeedWithLargeFolders(const QString& path, const QList<QPair<QString, int>>& folders,
                                      const std::function<QString(const QString&)>& prefixOf = nullptr) {
    return writeSeedEditingNormalUsers(path, [&](QJsonObject& user) {
        // Beside the user's own items (the seed's shares name some of them).
        QJsonArray tree = user.value(QStringLiteral("tree")).toArray();
        for (const auto& [name, files] : folders) {
            QJsonArray items;
            const QString prefix = prefixOf ? prefixOf(name) : QStringLiteral("file ");
            for (int i = 0; i < files; ++i)
                items.append(QJsonObject{
                    {QStringLiteral("name"), prefix + QStringLiteral("%1.txt").arg(i, 5, 10, QLatin1Char('0'))},
                    {QStringLiteral("size"), 1000 + i}});
            tree.append(QJsonObject{
                {QStringLiteral("name"), name}, {QStringLiteral("folder"), true}, {QStringLiteral("items"), items}});
        }
        user.insert(QStringLiteral("tree"), tree);
    });
}

// python3's side: reads the reply's "<P>KEY=VALUE</P>" lines into one record
// per item (a record begins at RETURN_OBJID) and prints how many there are.
inline const char* const kListingParse =
    "import sys\n"
    "records = []\n"
    "for line in sys.stdin.read().split('</P>'):\n"
    "    at = line.find('<P>')\n"
    "    if at < 0: continue\n"
    "    key, _, value = line[at + 3:].partition('=')\n"
    "    if key == 'RETURN_OBJID': records.append({})\n"
    "    if records: records[-1][key] = value\n"
    "print(len(records))\n";

// The run's bundle is the shipped one with the emulator child's working port
// as both hosts, the client points at it, and the user logs on; NO when the
// bundle cannot be made or the logon fails.
inline bool logOnToEmulator(vlmtest::FixtureBundle& bundle, int port, const QPair<QString, QString>& user) {
    if (!useShippedBundle(bundle)) return false;
    const QString host = QStringLiteral("127.0.0.1:%1").arg(port);
    bundle.updateSettings({{"Host1", host}, {"Host2", host}});
    pointClientAt(host);
    TransferApiUtil::shareTransferApiUtil().setUniqueIdentifierOfDevice(QStringLiteral("bench-device"));
    return TransferApiUtil::Logon(user.first, user.second) == KespNoError;
}

}  // namespace vlmbench
