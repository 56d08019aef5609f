// FMGlobalFunction: the check of a list of recipients (addresses and the
// account's contact groups), run under the wait dialog.
#include "shell/FMGlobalFunction.h"
#include "shell/FMLoopController.h"

#include <Functions.h>
#include <LoadString.h>
#include <TransferApiUtil.h>
#include <VLMMessagebox.h>

#include <QThread>

namespace {

QString text(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }

void showError(const char* key) { VLMMessagebox::InitWithMessage(QStringLiteral(""), text(key), 0); }

}  // namespace

// The check runs on a worker thread while this one waits in EnterLoopModel, and the map both share
// carries the answer back. The normalized list is written on success alone, and its pointer may be
// null. A cancelled check ends in the same message as an empty list.
bool FMGlobalFunction::isAllValidEmail(const QString& text, QString* normalized) {
    if (text.trimmed().isEmpty()) {
        showError("msgShareUserError");
        return false;
    }
    QVariantMap args{{QStringLiteral("Users"), text}};
    // The worker holds the map by reference, so the map has to outlive it and stays untouched here
    // until EnterLoopModel has returned.
    QThread* worker = QThread::create([&args] { checkValidEmailProc(args); });
    FMLoopController::shareLoopController().EnterLoopModel(worker);
    delete worker;  // finished: EnterLoopModel returns after its end

    const int code = args.value(QStringLiteral("ReturnCode"), int(kEmailListEmpty)).toInt();
    const QString users = args.value(QStringLiteral("Users")).toString();
    if (code == kEmailListValid && !users.isEmpty()) {
        if (normalized) *normalized = users;
        return true;
    }
    showError(code == kEmailListInvalidAddress ? "invalidEmail" : "msgShareUserError");
    return false;
}

void FMGlobalFunction::checkValidEmailProc(QVariantMap& args) {
    LoopWork work(QThread::currentThread());
    work.begin(text("checkGroupName"));

    // Users is overwritten for a valid list alone; after another outcome it still holds the text
    // as entered, so ReturnCode has to be looked at first.
    const auto finish = [&](int code, const QString& users = QString()) {
        args.insert(QStringLiteral("ReturnCode"), code);
        if (code == kEmailListValid) args.insert(QStringLiteral("Users"), users);
    };

    const QString list = args.value(QStringLiteral("Users")).toString().trimmed();
    if (list.isEmpty()) return finish(kEmailListEmpty);
    if (work.cancelled()) return finish(kEmailListCancelled);

    const QString groupPrefix = text("contactGroupName");
    const QString emailServer = text("emailServer");
    // The contact groups are fetched once, at the first entry that names one, so a list of plain
    // addresses needs no such request.
    bool groupsFetched = false;
    QList<QVariantMap> groups;
    QStringList accepted;
    QString items = list;
    items.replace(QLatin1Char(','), QLatin1Char(';'));
    for (const QString& raw : items.split(QLatin1Char(';'))) {
        const QString item = raw.trimmed();
        if (item.isEmpty()) continue;
        if (!groupPrefix.isEmpty() && item.startsWith(groupPrefix, Qt::CaseInsensitive)) {
            if (!groupsFetched) {
                groupsFetched = true;
                TransferApiUtil::GetContactGroup(&groups, false);
                if (work.cancelled()) return finish(kEmailListCancelled);
            }
            const QString name = item.mid(groupPrefix.size());
            bool known = false;
            for (const QVariantMap& group : groups)
                if (group.value(QStringLiteral("GroupName")).toString().compare(name, Qt::CaseInsensitive) == 0)
                    known = true;
            if (!known) return finish(kEmailListUnknownGroup);
        } else {
            // A name without "@" is checked with emailServer appended, yet goes into the accepted
            // list as typed.
            const QString address = item.contains(QLatin1Char('@')) ? item : item + emailServer;
            if (!Functions::validEmailFormat(address, false)) return finish(kEmailListInvalidAddress);
        }
        accepted << item;
    }
    finish(kEmailListValid, accepted.join(QLatin1Char(';')));
}
