/*
 * Turns one server path and customer id into the bytes of a shortcut file and back. Writing goes
 * from createRemoteShortcutFile to composeFileContext, which builds the archive into
 * m_fileContent, and then to a file replaced as a whole. Reading goes from readRemoteShortcutFile
 * to decomposeFileContext, which tries readArchive first and falls back to tagged UTF-16 text only
 * when the bytes are no keyed archive. The key texts decide which entries are written and looked
 * up, so both sides need the same ones. The accessors take m_lock, which is not recursive, so the
 * other methods call them without holding it.
 */
#include "server/RemoteShortcut.h"

#include "server/ServerLog.h"

#include <LoadString.h>
#include <PropertyList.h>
#include <WholeFile.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace server {

namespace {

const QString kRootKey = QStringLiteral("RemoteShorcutArchiveKey");  // spelling kept: files carry it
const QString kNull = QStringLiteral("$null");

QString text(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }

// An object number goes into the archive as a Uid, not as a plain integer: objectOf follows
// nothing else when the file is read back.
QVariant uid(quint64 value) { return QVariant::fromValue(vlm::plist::Uid{value}); }

// The object a UID names; invalid for anything else or a number past the end.
QVariant objectOf(const QVariant& ref, const QVariantList& objects) {
    // With 7 objects the numbers 0 to 6 resolve; 7 gives an invalid variant, which callers treat
    // like an object of the wrong kind.
    vlm::plist::Uid id;
    if (!vlm::plist::toUid(ref, &id) || id.value >= quint64(objects.size())) return QVariant();
    return objects.at(qsizetype(id.value));
}

// A string object: plain, or a mutable string's {"NS.string": ...}; UID 0
// ("$null") is nil. False for any other object.
bool stringOf(const QVariant& ref, const QVariantList& objects, QString* out) {
    vlm::plist::Uid id;
    // Nil has to be settled before the look-up: object 0 is itself a string, so objectOf would
    // hand back the text "$null" as if it were a value.
    if (vlm::plist::toUid(ref, &id) && id.value == 0) {
        *out = QString();
        return true;
    }
    const QVariant object = objectOf(ref, objects);
    if (object.typeId() == QMetaType::QString) {
        *out = object.toString();
        return true;
    }
    if (object.typeId() == QMetaType::QVariantMap) {
        // The inner value counts only when it is a string itself; a UID in this place is not
        // followed.
        const QVariant inner = object.toMap().value(QStringLiteral("NS.string"));
        if (inner.typeId() == QMetaType::QString) {
            *out = inner.toString();
            return true;
        }
    }
    return false;
}

// The text form: whole UTF-16 big-endian code units, every surrogate in a
// pair (Qt's decoder passes lone ones through). A leading byte-order mark is
// dropped.
bool strictUtf16BigEndian(const QByteArray& data, QString* out) {
    // The output is written only at the very end, so a refusal leaves the caller's text untouched.
    if (data.size() % 2 != 0) return false;
    QString text(data.size() / 2, Qt::Uninitialized);
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    // The high byte comes first: the bytes 0x00 0x2F make 0x002F, a "/".
    for (qsizetype i = 0; i < text.size(); ++i) text[i] = QChar(char16_t((bytes[2 * i] << 8) | bytes[2 * i + 1]));
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate()) return false;
            // Steps over the low half just matched; otherwise the next turn would take it for a
            // lone surrogate and refuse valid text.
            ++i;
        } else if (text[i].isLowSurrogate()) {
            return false;
        }
    }
    if (text.startsWith(QChar(QChar::ByteOrderMark))) text.remove(0, 1);
    *out = text;
    return true;
}

}  // namespace

RemoteShortcut::RemoteShortcut()
    : m_strPathKey(text("RemoteShortcutPathKey")), m_strUserIDKey(text("RemoteShortcutUserIDKey")) {}

QString RemoteShortcut::strPathKey() const {
    std::lock_guard guard(m_lock);
    return m_strPathKey;
}

void RemoteShortcut::setStrPathKey(const QString& key) {
    std::lock_guard guard(m_lock);
    m_strPathKey = key;
}

QString RemoteShortcut::strPath() const {
    std::lock_guard guard(m_lock);
    return m_strPath;
}

void RemoteShortcut::setStrPath(const QString& path) {
    std::lock_guard guard(m_lock);
    m_strPath = path;
}

QString RemoteShortcut::strUserIDKey() const {
    std::lock_guard guard(m_lock);
    return m_strUserIDKey;
}

void RemoteShortcut::setStrUserIDKey(const QString& key) {
    std::lock_guard guard(m_lock);
    m_strUserIDKey = key;
}

QString RemoteShortcut::strUserID() const {
    std::lock_guard guard(m_lock);
    return m_strUserID;
}

void RemoteShortcut::setStrUserID(const QString& customerID) {
    std::lock_guard guard(m_lock);
    m_strUserID = customerID;
}

QByteArray RemoteShortcut::fileContent() const {
    std::lock_guard guard(m_lock);
    return m_fileContent;
}

QString RemoteShortcut::fileExtension() { return text("RemoteShortcutFileType"); }

// For base "Projects" and extension ".vlmlink", a taken "projects.vlmlink" leads to "Projects
// 2.vlmlink". The result is free only with respect to the list passed in; the disk is not looked
// at.
QString RemoteShortcut::uniqueFileName(const QString& base, const QStringList& taken) {
    const QString extension = fileExtension();
    auto isFree = [&](const QString& name) { return !taken.contains(name, Qt::CaseInsensitive); };
    QString name = base + extension;
    for (int n = 2; !isFree(name); ++n) name = QStringLiteral("%1 %2%3").arg(base).arg(n).arg(extension);
    return name;
}

// ---------------------------------------------------------------- writing

void RemoteShortcut::composeFileContext() {
    // Equal keys make one entry (the customer id's).
    QVariantMap values;
    values.insert(strPathKey(), strPath());
    values.insert(strUserIDKey(), strUserID());

    // Object 0 is "$null", 1 the dictionary; equal strings are one object,
    // as the archiver keeps them.
    QVariantList objects{kNull, QVariant()};
    // Gives the UID of a string, appending it when it is new. The search starts at 2, past the nil
    // marker and the slot kept for the dictionary, so a value that really reads "$null" gets an
    // object of its own and is not read back as nil.
    auto refOf = [&objects](const QString& value) {
        if (value.isNull()) return uid(0);
        for (qsizetype i = 2; i < objects.size(); ++i)
            if (objects.at(i).typeId() == QMetaType::QString && objects.at(i).toString() == value)
                return uid(quint64(i));
        objects.append(value);
        return uid(quint64(objects.size() - 1));
    };
    QVariantList keys;
    QVariantList refs;
    // Both loops walk the same sorted map, so entry i of keys belongs to entry i of refs. Four
    // different texts take the UIDs 2 and 3 for the keys and 4 and 5 for the values; a path equal
    // to the customer id would share one UID.
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) keys << refOf(it.key());
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) refs << refOf(it.value().toString());
    // Appended after the strings, so its number is the last index: 6 in a list of four different
    // strings. The dictionary in slot 1 can be filled only now, because it names this number.
    objects.append(QVariantMap{{QStringLiteral("$classname"), QStringLiteral("NSDictionary")},
                               {QStringLiteral("$classes"), QStringList{"NSDictionary", "NSObject"}}});
    objects[1] = QVariantMap{{QStringLiteral("NS.keys"), keys},
                             {QStringLiteral("NS.objects"), refs},
                             {QStringLiteral("$class"), uid(quint64(objects.size() - 1))}};
    const QVariantMap archive{{QStringLiteral("$version"), qint64(100000)},
                              {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
                              {QStringLiteral("$top"), QVariantMap{{kRootKey, uid(1)}}},
                              {QStringLiteral("$objects"), objects}};
    const QByteArray bytes = vlm::plist::toData(archive, vlm::plist::Format::Binary);
    // The lock covers just this assignment. Taken at the top of the method, it would deadlock with
    // the accessors called there.
    std::lock_guard guard(m_lock);
    m_fileContent = bytes;
}

// Composes afresh from the current fields on each call, so no earlier composeFileContext is
// needed. When the write fails, fileContent still holds the new bytes.
bool RemoteShortcut::createRemoteShortcutFile(const QString& path) {
    if (path.isEmpty()) return false;
    composeFileContext();
    const QByteArray bytes = fileContent();
    if (bytes.isEmpty()) return false;  // a value with a NUL has no archive form
    // A missing folder is made; when that fails, so does the file below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A new file renamed over the old: a reader never sees half of it.
    if (const int error = vlm::wholefile::replace(path, bytes)) {
        qCInfo(lcServer) << "remote shortcut not written:" << path << strerror(error);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- reading

bool RemoteShortcut::readRemoteShortcutFile(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return false;
    const QByteArray data = file.readAll();
    // readAll returns whatever it got before an error, so without this check a partly read file
    // would be parsed as if it were complete.
    if (file.error() != QFileDevice::NoError) return false;
    decomposeFileContext(data);
    return true;
}

// Has three outcomes. False means no keyed archive, and the caller goes on to the text form; true
// with found unset means an archive without a usable dictionary; true with found set means that
// values was filled.
bool RemoteShortcut::readArchive(const QVariant& plist, QVariantMap* values, bool* found) {
    *found = false;
    if (plist.typeId() != QMetaType::QVariantMap) return false;
    const QVariantMap archive = plist.toMap();
    const QVariant top = archive.value(QStringLiteral("$top"));
    const QVariant objectsValue = archive.value(QStringLiteral("$objects"));
    if (top.typeId() != QMetaType::QVariantMap || objectsValue.typeId() != QMetaType::QVariantList) return false;
    const QVariantList objects = objectsValue.toList();

    const QVariant dictionary = objectOf(top.toMap().value(kRootKey), objects);
    if (dictionary.typeId() != QMetaType::QVariantMap) return true;
    const QVariantMap fields = dictionary.toMap();
    const QVariant classObject = objectOf(fields.value(QStringLiteral("$class")), objects);
    // A class reference that leads nowhere gives an empty map and so an empty name, which fails
    // the comparison below.
    const QString className = classObject.toMap().value(QStringLiteral("$classname")).toString();
    if (className != QLatin1String("NSDictionary") && className != QLatin1String("NSMutableDictionary")) return true;
    const QVariantList keys = fields.value(QStringLiteral("NS.keys")).toList();
    const QVariantList refs = fields.value(QStringLiteral("NS.objects")).toList();
    // Keys and values are paired by index, so lists of different lengths cannot be matched up.
    if (keys.size() != refs.size()) return true;
    QVariantMap read;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        QString key;
        QString value;
        // One key that is nil or no string rejects the whole dictionary. The pairs read so far sit
        // in a local map, so none of them reaches the caller.
        if (!stringOf(keys.at(i), objects, &key) || key.isNull()) return true;
        // A value of another kind reads as nil, as a missing entry does.
        if (!stringOf(refs.at(i), objects, &value)) value = QString();
        read.insert(key, value);
    }
    *values = read;
    *found = true;
    return true;
}

void RemoteShortcut::decomposeFileContext(const QByteArray& data) {
    QVariantMap values;
    bool found = false;
    // Bytes that do not parse as a property list with a map at the top make readArchive answer
    // false, which leads to the text form below.
    if (readArchive(vlm::plist::fromData(data), &values, &found)) {
        if (!found) return;
        const QVariant path = values.value(strPathKey());
        const QVariant customer = values.value(strUserIDKey());
        // Once a dictionary was found both fields are replaced: a key it lacks sets its field to
        // null, so nothing from an earlier read stays beside the new value.
        setStrPath(path.isValid() ? path.toString() : QString());
        setStrUserID(customer.isValid() ? customer.toString() : QString());
        return;
    }
    QString text;
    // Bytes that are not well-formed UTF-16 leave both fields as they were. Past this point both
    // are set, to null where a tag is missing.
    if (!strictUtf16BigEndian(data, &text)) return;
    setStrPath(findDataByKey(text, strPathKey()));
    setStrUserID(findDataByKey(text, strUserIDKey()));
}

// In "<P>/a</P>" with key "P" the closing tag is at 5 and the opening one at 0, so the value
// starts at 3 and has 2 characters: "/a".
QString RemoteShortcut::findDataByKey(const QString& text, const QString& key) {
    if (text.isNull() || key.isNull()) return QString();
    const qsizetype closing = text.indexOf(QStringLiteral("</") + key + QLatin1Char('>'));
    if (closing < 0) return QString();
    const QString opening = QLatin1Char('<') + key + QLatin1Char('>');
    // Searching only the part before the closing tag keeps the length below from going negative.
    // The first opening tag wins, not the nearest: "<P>a<P>b</P>" gives "a<P>b".
    const qsizetype start = text.left(closing).indexOf(opening);
    if (start < 0) return QString();
    const qsizetype from = start + opening.size();
    return text.mid(from, closing - from);
}

}  // namespace server
