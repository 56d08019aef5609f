#pragma once
// Localised texts of the user interface by key. The table is merged from the
// bundle's "common" and then "resource" string tables (a later table wins);
// every call site gives the English default used when the key is missing.
#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>

class LoadString {
public:
    // The table's text for the key; a copy of the default when the key is
    // missing; null when the key is missing and the default is null.
    static QString GetValueByKey(const QString& key, const QString& defaultValue);
    // Loads the given files (empty list: the bundle's two tables) into the
    // shared table. False when nothing could be loaded.
    static bool LoadStringFromPaths(const QStringList& paths);
    // The process-wide table, created on first use and never destroyed.
    static LoadString& shareLoadString();

    bool InitWithPaths(const QStringList& paths);
    QString GetValue(const QString& key, const QString& defaultValue);
    bool IsLoaded();
    void setBLoaded(bool loaded);
    void AddStrings(const QMap<QString, QString>& strings);

    // Empties the table so that the next lookup loads it again (tests).
    void reset();

    // Changes whenever the shared table's texts may have changed.
    static quint64 Generation();
    // A text made from the table's texts by `make`, made once a thread and
    // again only after the table changed: for texts asked for at every row
    // a view lays out. Each call site (its own `make`) keeps its own text.
    template <class Make>
    static QString KeptText(Make make) {
        thread_local struct {
            quint64 generation = ~quint64(0);
            QString text;
        } kept;
        // Read before the texts are: a change meanwhile makes it again.
        const quint64 generation = Generation();
        if (kept.generation != generation) {
            kept.text = make();
            kept.generation = generation;
        }
        return kept.text;
    }

private:
    LoadString() = default;
    static QStringList defaultResourcePaths();

    std::recursive_mutex m_mutex;
    QMap<QString, QString> m_table;
    bool m_bLoaded = false;
    static std::atomic<quint64> s_generation;
};
