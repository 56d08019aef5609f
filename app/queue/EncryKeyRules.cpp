/*
 * Refuses a typed key by its length first, then by its confirmation, and empties key strings.
 */
#include "queue/EncryKeyRules.h"

namespace queue {

const char* refusalOfNewKey(const QString& key, const QString& confirm) {
    if (const char* refusal = refusalOfEnteredKey(key)) return refusal;
    if (key.compare(confirm, Qt::CaseInsensitive) != 0) return "ConfirmKeyError";
    return nullptr;
}

const char* refusalOfEnteredKey(const QString& key) {
    return key.size() < kMinimumEncryKeyLength ? "BlankEncryKey" : nullptr;
}

void wipeKey(QString& key) {
    // Filling a shared string would detach it first and overwrite only the fresh copy, so this
    // reference is just dropped.
    if (!key.isDetached()) {
        key = QStringLiteral("");
        return;
    }
    key.fill(QChar(u'\0'));
    key = QStringLiteral("");
}

}  // namespace queue
