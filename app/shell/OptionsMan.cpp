#include "shell/OptionsMan.h"

#include "shell/FMGlobalFunction.h"

#include <LoadString.h>
#include <PathUtilities.h>
#include <PropertyList.h>
#include <StoreTroubles.h>
#include <StringFormat.h>
#include <XdgPaths.h>

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<OptionsMan*> g_shared{nullptr};

const char kMyOptions[] = "MyOptions";
const char kSystemOptions[] = "SystemOptions";
const char kEventLog[] = "EventLog";
const char kFirstLogon[] = "FirstLogonKey";

QString name(const char* text) { return QString::fromLatin1(text); }

// A stored switch as the platform's numbers and texts read as one.
std::optional<bool> asFlag(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Bool:
            return value.toBool();
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            return value.toDouble() != 0;
        case QMetaType::QString: {
            const QString text = value.toString().trimmed();
            if (text.isEmpty()) return false;
            const QChar c = text.at(0);
            return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') || c == QLatin1Char('t') ||
                   (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

OptionsMan& OptionsMan::shareOptionsMan() {
    static OptionsMan* shared = [] {
        auto* instance = new OptionsMan(Shared{});
        g_shared.store(instance);
        return instance;
    }();
    return *shared;
}

OptionsMan::OptionsMan() { LoadOptions(); }

OptionsMan::OptionsMan(Shared) : m_isShared(true) { LoadOptions(); }

QString OptionsMan::getOptionsFile() {
    const QString folder = FMGlobalFunction::getProductFolderPath() + QStringLiteral("/Options/FileManager");
    vlm::xdg::makePath(folder, 0700);
    return folder + QStringLiteral("/Options.plist");
}

namespace {

QString title() { return LoadString::GetValueByKey(QStringLiteral("storeOptions"), QStringLiteral("")); }

}  // namespace

void OptionsMan::loadLocked() {
    const QString path = getOptionsFile();
    int readError = 0;
    const QVariant root = vlm::plist::readFile(path, &readError);
    m_unreadable = readError != 0 && readError != ENOENT;
    if (root.typeId() == QMetaType::QVariantMap) {
        m_root = root.toMap();
        StoreTroubles::forget(path, false);
        return;
    }
    m_root.reset();
    // A file that could not be read now is no damage: it stays as it is,
    // the user is told once, and the next load or save reads it again.
    if (m_unreadable) {
        StoreTroubles::tellErrno(path, title(), readError, true);
        return;
    }
    if (readError == ENOENT) return;
    // A file whose bytes are no dictionary is damaged: the first-run
    // options take its place, and its bytes are kept aside under a name of
    // their own (earlier copies stay) for whoever wants to see what was
    // lost. The user is told once, when it is kept aside.
    const QString kept = PathUtilities::KeepDamagedFileAside(path, QStringLiteral("OptionsMan"));
    if (!kept.isNull())
        StoreTroubles::tellUser(stringWithFormat(
            LoadString::GetValueByKey(QStringLiteral("msgOptionsDamaged"), QStringLiteral("")), {kept}));
}

void OptionsMan::LoadOptions() {
    std::lock_guard<std::mutex> lock(m_mutex);
    loadLocked();
    m_unsaved.clear();
}

bool OptionsMan::SaveOptions() {
    bool saved = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Options never read from a file that is there are never written
        // over it: it is read again first, what was set meanwhile on top.
        if (m_unreadable) {
            loadLocked();
            if (m_unreadable) return false;
            applyUnsavedLocked();
        }
        if (!m_root) return false;
        const QString path = getOptionsFile();
        int error = 0;
        saved = vlm::plist::writeFile(path, *m_root, vlm::plist::Format::Xml, 0600, &error);
        if (saved) {
            m_unsaved.clear();
            StoreTroubles::forget(path, true);
        } else {
            StoreTroubles::tellErrno(path, title(), error, false);
        }
    }
    OptionsMan* shared = g_shared.load();
    if (saved && !m_isShared && shared) shared->reloadKeepingUnsaved();
    return saved;
}

void OptionsMan::reloadKeepingUnsaved() {
    std::lock_guard<std::mutex> lock(m_mutex);
    loadLocked();
    applyUnsavedLocked();
}

void OptionsMan::applyUnsavedLocked() {
    if (m_unsaved.empty()) return;
    initOptionsLocked();
    for (const auto& [where, value] : m_unsaved) {
        QVariantMap section = m_root->value(where.first).toMap();
        section.insert(where.second, value);
        m_root->insert(where.first, section);
    }
}

void OptionsMan::initOptionsLocked() {
    if (m_root) return;
    m_root = QVariantMap{{name(kMyOptions), QVariantMap()},
                         {name(kSystemOptions), QVariantMap()},
                         {name(kEventLog), QVariantMap()},
                         {name(kFirstLogon), QVariantMap()}};
}

void OptionsMan::initOptions() {
    std::lock_guard<std::mutex> lock(m_mutex);
    initOptionsLocked();
}

QVariant OptionsMan::valueOf(const char* section, const char* key) const {
    const QVariant found = m_root->value(name(section));
    if (found.typeId() != QMetaType::QVariantMap) return QVariant();
    return found.toMap().value(name(key));
}

bool OptionsMan::flag(const char* section, const char* key, bool whenMissing, bool whenNoOptions) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_root) return whenNoOptions;
    return asFlag(valueOf(section, key)).value_or(whenMissing);
}

void OptionsMan::set(const char* section, const char* key, const QVariant& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    initOptionsLocked();
    const QVariant found = m_root->value(name(section));
    QVariantMap map = found.typeId() == QMetaType::QVariantMap ? found.toMap() : QVariantMap();
    map.insert(name(key), value);
    m_root->insert(name(section), map);
    m_unsaved.push_back({{name(section), name(key)}, value});
}

bool OptionsMan::IsAutoStartScheduleAfterMinutes() const { return flag(kMyOptions, "AutoScheduleType", true, true); }

quint64 OptionsMan::intervalMinutes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_root) return 1;
    const QVariant value = valueOf(kMyOptions, "Minutes");
    bool ok = false;
    const quint64 minutes = value.toULongLong(&ok);
    if (value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantList || !ok) return 1;
    return minutes;
}

bool OptionsMan::IsAutoRun() const { return flag(kSystemOptions, "AutoRunLogon", false, false); }
bool OptionsMan::IsUseSSL() const { return flag(kSystemOptions, "UseSSL", false, false); }
bool OptionsMan::IsSupportCachedList() const { return flag(kMyOptions, "SupportCachedList", false, false); }
// Both switches are on until the user turns them off: a first start, which
// has no file yet, answers as a file without the key does, so that My Options
// and what the program does agree from the first session on.
bool OptionsMan::IsSupportSyncPerform() const { return flag(kMyOptions, "SupportSyncPerform", true, true); }
bool OptionsMan::IsSupportLockFlie() const { return flag(kMyOptions, "SupportLockFile", true, true); }
bool OptionsMan::IsFirstLogon() const { return flag(kFirstLogon, "FirstLogonKey", false, false); }

bool OptionsMan::IsExistSysOption() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_root && m_root->value(name(kSystemOptions)).typeId() == QMetaType::QVariantMap;
}

bool OptionsMan::IsExistSSL() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_root && valueOf(kSystemOptions, "UseSSL").isValid();
}

void OptionsMan::SetAutoStartScheduleAfterMinutes(bool value) { set(kMyOptions, "AutoScheduleType", value); }
void OptionsMan::SetIntervalMinutes(quint64 minutes) { set(kMyOptions, "Minutes", minutes); }
void OptionsMan::SetAutoRun(bool value) { set(kSystemOptions, "AutoRunLogon", value); }
void OptionsMan::SetUseSSL(bool value) { set(kSystemOptions, "UseSSL", value); }
void OptionsMan::setSupportCachedList(bool value) { set(kMyOptions, "SupportCachedList", value); }
void OptionsMan::setSupportSyncPerform(bool value) { set(kMyOptions, "SupportSyncPerform", value); }
void OptionsMan::setSupportFileLock(bool value) { set(kMyOptions, "SupportLockFile", value); }
void OptionsMan::SetFirstLog(bool value) { set(kFirstLogon, "FirstLogonKey", value); }
