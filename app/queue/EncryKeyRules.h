#pragma once
// What the encryption-key dialogs accept. A key has at least 8 characters;
// a new key's confirmation may differ from it in letter case only, and the
// key as typed in the first field is the one used.
#include <QString>

namespace queue {

inline constexpr int kMinimumEncryKeyLength = 8;

// The text key of the message that refuses a new key and its confirmation
// ("BlankEncryKey", "ConfirmKeyError"), or null when they are accepted.
const char* refusalOfNewKey(const QString& key, const QString& confirm);
// The same for the key of files being read.
const char* refusalOfEnteredKey(const QString& key);
// Overwrites the text's characters before letting it go (a key leaves no
// copy behind in memory this string owned).
void wipeKey(QString& key);

}  // namespace queue
