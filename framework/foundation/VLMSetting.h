#pragma once
// Tuning settings by key from the bundle's settings file ("setting.plist"). An
// edit takes effect at the next read: each read checks the file with one stat
// (identity, size, times) and parses it again only when it changed (another
// thread's parse of the file at the same key is taken instead). Inside a
// `ReadScope` the file (and the bundle's folder) is checked at its first read
// only, so a piece of work that reads many keys (one service call) sees one
// state of the file.
#include <QString>
#include <QVariant>

class VLMSetting {
public:
    // A null default returns null at once without reading the file.
    static QString GetSettingValueForKey(const QString& key, const QString& defaultValue);
    static QString GetSettingValueForKey(const QString& key, const QString& defaultValue, const QString& resourceName,
                                         const QString& resourceType);
    // The raw value of a key that holds an array or dictionary (invalid when missing).
    static QVariant GetSettingObjectForKey(const QString& key);

    // While one is alive on a thread (they nest), that thread checks each
    // settings file once, at its first read, and later reads use what it found.
    class ReadScope {
    public:
        ReadScope();
        ~ReadScope();
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;
    };

    VLMSetting() = delete;
};
