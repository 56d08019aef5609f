#include "sharing/FMShareTaskController.h"

#include "sharing/FMShareController.h"
#include "sharing/SharingLog.h"
#include "shell/FMGlobalFunction.h"

#include <EncryManager.h>
#include <LoadString.h>
#include <PathUtilities.h>
#include <PropertyList.h>
#include <StoreTroubles.h>
#include <StringFormat.h>
#include <UserSettingMan.h>
#include <VLMMessagebox.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>

namespace sharing {

namespace {

const QString kHistoryName = QStringLiteral("ShareTaskHistory");

// The password enciphered with the saved accounts' key, as base64 ("" for
// none, or when there is no key).
QString sealPassword(const QString& password) {
    if (password.isEmpty()) return QStringLiteral("");
    const QByteArray sealed =
        EncryManager::EncryptDataWithPassword(password.toUtf8(), UserSettingMan::usersettingpsw());
    return QString::fromLatin1(sealed.toBase64());
}

// The stored password back; null when it does not read back as text (another
// key, a damaged value).
QString openPassword(const QString& stored) {
    if (stored.isEmpty()) return QStringLiteral("");
    const QByteArray sealed = QByteArray::fromBase64(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (sealed.isEmpty()) return QString();
    const QByteArray plain = EncryManager::DecryptDataWithPassword(sealed, UserSettingMan::usersettingpsw());
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(plain);
    if (plain.isEmpty() || utf8.hasError()) return QString();
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c == QChar(0x7f)) return QString();
    return text;
}

// The names a damaged file still shows: each "Name" key's string, as the
// writer puts them, whatever else in the file cannot be read.
QStringList namesInDamagedFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QString bytes = QString::fromUtf8(file.readAll());
    static const QRegularExpression named(QStringLiteral("<key>Name</key>\\s*<string>([^<]+)</string>"));
    QStringList names;
    for (const QRegularExpressionMatch& m : named.globalMatch(bytes)) {
        QString name = m.captured(1);
        name.replace(QLatin1String("&lt;"), QLatin1String("<"))
            .replace(QLatin1String("&gt;"), QLatin1String(">"))
            .replace(QLatin1String("&quot;"), QLatin1String("\""))
            .replace(QLatin1String("&apos;"), QLatin1String("'"))
            .replace(QLatin1String("&amp;"), QLatin1String("&"));
        if (!names.contains(name)) names << name;
    }
    return names;
}

// One notice of pending shares that will not be made: the text naming them,
// or, when no name is known, the plain one.
void tellUser(const char* namedKey, const char* plainKey, const QStringList& names) {
    const QString notice =
        names.isEmpty() ? LoadString::GetValueByKey(QLatin1String(plainKey), QStringLiteral(""))
                        : stringWithFormat(LoadString::GetValueByKey(QLatin1String(namedKey), QStringLiteral("")),
                                           {names.join(QStringLiteral(", "))});
    VLMMessagebox::InitWithMessage(QStringLiteral(""), notice, 0);
}

QString title() { return LoadString::GetValueByKey(QStringLiteral("storePendingShares"), QStringLiteral("")); }

quint64 unsignedOf(const QVariantMap& d, const char* key) { return d.value(QLatin1String(key)).toULongLong(); }
bool boolOf(const QVariantMap& d, const char* key) { return d.value(QLatin1String(key)).toBool(); }
QString textOf(const QVariantMap& d, const char* key) {
    const QVariant v = d.value(QLatin1String(key));
    return v.typeId() == QMetaType::QString ? v.toString() : QStringLiteral("");
}

}  // namespace

FMShareTaskController& FMShareTaskController::shareTaskController() {
    static auto* shared = new FMShareTaskController;
    return *shared;
}

QList<std::shared_ptr<FMShareTaskInfo>> FMShareTaskController::shareTaskArray() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_shareTaskArray;
}

QString FMShareTaskController::historyPath() {
    const QString folder = FMGlobalFunction::getUserGlobalPath();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + kHistoryName;
}

void FMShareTaskController::addShareTaskInfo(const ShareDetailInfo& info, bool isSendEmail) {
    auto entry = std::make_shared<FMShareTaskInfo>();
    entry->isSendEmail = isSendEmail;
    entry->shareDetailsInfo = std::make_shared<ShareDetailInfo>(info);
    const QString folder = FMGlobalFunction::getUserGlobalPath();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A list never loaded belongs to the customer who adds to it.
    if (m_ownerFolder.isEmpty()) m_ownerFolder = folder;
    m_shareTaskArray << entry;
}

std::shared_ptr<FMShareTaskInfo> FMShareTaskController::findShareTaskInfo(const QString& name) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (const std::shared_ptr<FMShareTaskInfo>& entry : m_shareTaskArray)
        if (entry->shareDetailsInfo->name().compare(name, Qt::CaseInsensitive) == 0) return entry;
    return nullptr;
}

bool FMShareTaskController::isShareTask(const QString& name) { return findShareTaskInfo(name) != nullptr; }

void FMShareTaskController::plusShareFileCount(const QString& name) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const std::shared_ptr<FMShareTaskInfo> entry = findShareTaskInfo(name);
    if (!entry) return;
    ++entry->files;
    entry->countedIn = true;
}

void FMShareTaskController::minusShareFileCount(const QString& name, bool isEnd) {
    std::shared_ptr<FMShareTaskInfo> ended;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        const std::shared_ptr<FMShareTaskInfo> entry = findShareTaskInfo(name);
        if (!entry) return;
        // An entry loaded from the file may be counted out before it was
        // counted in: it ends at 0, never below.
        if (entry->files > 0) --entry->files;
        if (isEnd) ++entry->uploadFiles;
        if (entry->files > 0) return;
        ended = takeLocked(name);
    }
    // The share is made with no lock held: its wait dialog runs a modal loop
    // in which the queue's adding threads and other counts go on.
    complete(ended);
}

void FMShareTaskController::checkEmptyShareTask(const QString& name) {
    std::shared_ptr<FMShareTaskInfo> ended;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        const std::shared_ptr<FMShareTaskInfo> entry = findShareTaskInfo(name);
        if (!entry || entry->files != 0) return;
        m_shareTaskArray.removeOne(entry);
        ended = entry;
    }
    complete(ended);
}

void FMShareTaskController::removeShareTaskInfo(const QString& name) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_shareTaskArray.removeIf([&name](const std::shared_ptr<FMShareTaskInfo>& entry) {
        return entry->shareDetailsInfo->name().compare(name, Qt::CaseInsensitive) == 0;
    });
}

void FMShareTaskController::clearShareTask() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // An empty list is nobody's: the next load or add decides whose it is.
    m_shareTaskArray.clear();
    m_ownerFolder.clear();
    m_storedSinceLoad = false;
}

std::shared_ptr<FMShareTaskInfo> FMShareTaskController::takeLocked(const QString& name) {
    const std::shared_ptr<FMShareTaskInfo> entry = findShareTaskInfo(name);
    if (!entry) return nullptr;
    m_shareTaskArray.removeOne(entry);
    QString folder;
    const QVariantList list = snapshotLocked(&folder);
    writeList(folder, list);
    return entry;
}

void FMShareTaskController::writeList(const QString& folder, const QVariantList& list) {
    if (folder.isEmpty()) return;
    const QString path = folder + QLatin1Char('/') + kHistoryName;
    if (path == m_unreadablePath) {
        qCWarning(lcSharing) << "pending shares: the file could not be read, so it is not written over";
        return;
    }
    // One atomic write: a crash or a full disk leaves the old file or the
    // new one, never a part; a failure is told once.
    int error = 0;
    if (vlm::plist::writeFile(path, list, vlm::plist::Format::Xml, 0600, &error)) {
        StoreTroubles::forget(path, true);
    } else {
        qCWarning(lcSharing) << "pending shares: the file could not be written";
        StoreTroubles::tellErrno(path, title(), error, false);
    }
}

void FMShareTaskController::complete(const std::shared_ptr<FMShareTaskInfo>& entry) {
    if (!entry) return;
    if (entry->uploadFiles <= 0) {
        qCDebug(lcSharing).noquote() << QStringLiteral("pending share %1: no item uploaded, nothing shared")
                                            .arg(entry->shareDetailsInfo->name());
        return;
    }
    FMShareController controller;
    controller.setShareDetailsInfo(*entry->shareDetailsInfo);
    controller.shareServerFolder(QStringLiteral(""), false, entry->isSendEmail);
}

QVariantMap FMShareTaskController::dictionaryOfRecord(const ShareDetailInfo& info) {
    return QVariantMap{
        {QStringLiteral("ShareID"), QVariant::fromValue<quint64>(info.shareID())},
        // The signed id as its unsigned 64-bit pattern (-1 is 2^64 - 1).
        {QStringLiteral("CatID"), QVariant::fromValue<quint64>(static_cast<quint64>(info.catID()))},
        {QStringLiteral("FolderID"), QVariant::fromValue<quint64>(info.folderID())},
        {QStringLiteral("FolderTypeID"), QVariant::fromValue<quint64>(info.folderTypeID())},
        {QStringLiteral("VisitNum"), QVariant::fromValue<quint64>(info.visitNum())},
        // A real: 6.5 is a level of its own.
        {QStringLiteral("Permission"), double(info.permission())},
        {QStringLiteral("AccessTimes"), QVariant::fromValue<quint64>(info.accessTimes())},
        {QStringLiteral("PricePerfile"), info.pricePerfile()},
        {QStringLiteral("IsSearchable"), info.isSearchable()},
        {QStringLiteral("IsShare"), info.isShare()},
        {QStringLiteral("IsSendChangeNotification"), info.isSendChangeNotification()},
        {QStringLiteral("Name"), info.name()},
        {QStringLiteral("Description"), info.description()},
        {QStringLiteral("Password"), sealPassword(info.password())},
        {QStringLiteral("CreateTime"), info.createTime()},
        {QStringLiteral("ModifyTime"), info.modifyTime()},
        {QStringLiteral("Users"), info.users()},
        {QStringLiteral("FolderPath"), info.folderPath()},
        {QStringLiteral("RetUsers"), info.retUsers()},
    };
}

std::shared_ptr<ShareDetailInfo> FMShareTaskController::recordOfDictionary(const QVariantMap& d) {
    auto info = std::make_shared<ShareDetailInfo>();
    info->setShareID(unsignedOf(d, "ShareID"));
    info->setCatID(static_cast<qint64>(unsignedOf(d, "CatID")));
    info->setFolderID(unsignedOf(d, "FolderID"));
    info->setFolderTypeID(unsignedOf(d, "FolderTypeID"));
    info->setVisitNum(unsignedOf(d, "VisitNum"));
    // An integer (as older files hold it) or a real.
    info->setPermission(float(d.value(QStringLiteral("Permission")).toDouble()));
    info->setAccessTimes(unsignedOf(d, "AccessTimes"));
    info->setPricePerfile(d.value(QStringLiteral("PricePerfile")).toDouble());
    info->setIsSearchable(boolOf(d, "IsSearchable"));
    info->setIsShare(boolOf(d, "IsShare"));
    info->setIsSendChangeNotification(boolOf(d, "IsSendChangeNotification"));
    info->setName(textOf(d, "Name"));
    info->setDescription(textOf(d, "Description"));
    QString password = openPassword(textOf(d, "Password"));
    // A password that does not read back is replaced before the share is
    // made: a share without one would be open at a guessable address.
    if (password.isNull()) password = FMGlobalFunction::getRandPassword(12);
    info->setPassword(password);
    info->setCreateTime(textOf(d, "CreateTime"));
    info->setModifyTime(textOf(d, "ModifyTime"));
    info->setUsers(textOf(d, "Users"));
    info->setFolderPath(textOf(d, "FolderPath"));
    info->setRetUsers(textOf(d, "RetUsers"));
    return info;
}

QVariantList FMShareTaskController::snapshotLocked(QString* folder, QStringList* dropped) {
    // An entry read from the file that no upload has been counted into has
    // none left in the queue: it would wait for ever.
    m_shareTaskArray.removeIf([dropped](const std::shared_ptr<FMShareTaskInfo>& entry) {
        if (!entry->loaded || entry->countedIn) return false;
        qCInfo(lcSharing).noquote()
            << QStringLiteral("pending share %1: no upload left, dropped").arg(entry->shareDetailsInfo->name());
        if (dropped) *dropped << entry->shareDetailsInfo->name();
        return true;
    });
    QVariantList list;
    for (const std::shared_ptr<FMShareTaskInfo>& entry : m_shareTaskArray)
        list << dictionaryOfRecord(*entry->shareDetailsInfo);
    *folder = m_ownerFolder.isEmpty() ? FMGlobalFunction::getUserGlobalPath() : m_ownerFolder;
    m_storedSinceLoad = true;
    return list;
}

void FMShareTaskController::storeShareTaskInfo() {
    QString folder;
    QVariantList list;
    QStringList dropped;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        list = snapshotLocked(&folder, &dropped);
    }
    if (folder.isEmpty()) {
        qCDebug(lcSharing) << "pending shares: no customer folder, nothing stored";
    } else {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        writeList(folder, list);
    }
    // Shares that will never be made are not dropped unseen.
    if (!dropped.isEmpty()) tellUser("msgPendingSharesDropped", "msgPendingSharesDropped", dropped);
}

void FMShareTaskController::loadShareTaskInfo(bool queueReadWhole) {
    const QString folder = FMGlobalFunction::getUserGlobalPath();
    if (folder.isEmpty()) return;
    const QString path = folder + QLatin1Char('/') + kHistoryName;
    int readError = 0;
    const QVariant stored = vlm::plist::readFile(path, &readError);
    // A file that could not be read now is no damage: it stays as it is
    // (never written over this session), the user is told once, and the
    // next logon reads it again.
    const bool cannotRead = readError != 0 && readError != ENOENT;
    if (cannotRead) StoreTroubles::tellErrno(path, title(), readError, true);
    // A file that was read but is no list of dictionaries is damaged (cut
    // short, overwritten): what can be read is loaded, the file is kept
    // aside, and the user hears once of the shares that will not be made.
    bool damaged = readError == 0 && stored.typeId() != QMetaType::QVariantList;
    QList<std::shared_ptr<FMShareTaskInfo>> entries;
    for (const QVariant& item : stored.toList()) {
        if (item.typeId() != QMetaType::QVariantMap) {
            damaged = true;
            continue;
        }
        auto entry = std::make_shared<FMShareTaskInfo>();
        entry->shareDetailsInfo = recordOfDictionary(item.toMap());
        // The mail goes with a share, never with a publish (whose dialog
        // turns it off).
        entry->isSendEmail = entry->shareDetailsInfo->isShare();
        entry->loaded = queueReadWhole;
        entries << entry;
    }
    QStringList unreadable;
    if (damaged) {
        if (stored.typeId() != QMetaType::QVariantList) unreadable = namesInDamagedFile(path);
        PathUtilities::KeepDamagedFileAside(path, QStringLiteral("FMShareTaskController"));
        qCWarning(lcSharing).noquote() << QStringLiteral("pending shares: %1 is damaged; %2 read, lost: %3")
                                              .arg(path)
                                              .arg(entries.size())
                                              .arg(unreadable.isEmpty() ? QStringLiteral("unknown")
                                                                        : unreadable.join(QStringLiteral(", ")));
    }
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // What was stored, or belongs to another customer, is not this load's.
        if (m_storedSinceLoad || (!m_ownerFolder.isEmpty() && m_ownerFolder != folder)) m_shareTaskArray.clear();
        m_storedSinceLoad = false;
        m_ownerFolder = folder;
        if (cannotRead)
            m_unreadablePath = path;
        else if (m_unreadablePath == path)
            m_unreadablePath.clear();
        m_shareTaskArray << entries;
    }
    if (readError == 0) StoreTroubles::forget(path, false);
    if (damaged) tellUser("msgPendingSharesUnreadableNamed", "msgPendingSharesUnreadable", unreadable);
}

}  // namespace sharing
