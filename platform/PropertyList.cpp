#include "PropertyList.h"

#include <plist/plist.h>
#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QTimeZone>
#include <cstdlib>
#include <memory>

namespace vlm::plist {
namespace {

// libplist counts dates from 2001-01-01 00:00:00 UTC.
constexpr qint64 kAppleEpochOffset = 978307200;

struct PlistDeleter {
    void operator()(void* p) const {
        if (p) plist_free(static_cast<plist_t>(p));
    }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

QVariant toVariant(plist_t node) {
    if (!node) return QVariant();
    switch (plist_get_node_type(node)) {
        case PLIST_DICT: {
            QVariantMap map;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t val = nullptr;
                plist_dict_next_item(node, it, &key, &val);
                if (!val) {
                    std::free(key);
                    break;
                }
                map.insert(QString::fromUtf8(key ? key : ""), toVariant(val));
                std::free(key);
            }
            std::free(it);
            return map;
        }
        case PLIST_ARRAY: {
            QVariantList list;
            const uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n; ++i) list << toVariant(plist_array_get_item(node, i));
            return list;
        }
        case PLIST_STRING: {
            char* s = nullptr;
            plist_get_string_val(node, &s);
            QString v = QString::fromUtf8(s ? s : "");
            std::free(s);
            return v;
        }
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return bool(b);
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // Negative integers come back in two's complement; readers that want
            // an unsigned id take toULongLong() of the same bits.
            return QVariant::fromValue<qint64>(qint64(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return d;
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // libplist truncates the seconds toward zero and gives the fraction
            // without its sign: before its epoch the fraction counts backwards.
            // (Within the epoch's own second the sign is lost; it reads as after.)
            const qint64 fraction = (usec + 500) / 1000;
            const qint64 ms = (qint64(sec) + kAppleEpochOffset) * 1000 + (sec < 0 ? -fraction : fraction);
            return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
        }
        case PLIST_DATA: {
            char* d = nullptr;
            uint64_t len = 0;
            plist_get_data_val(node, &d, &len);
            QByteArray v(d ? d : "", d ? qsizetype(len) : 0);
            std::free(d);
            return v;
        }
        case PLIST_UID: {
            uint64_t u = 0;
            plist_get_uid_val(node, &u);
            return QVariant::fromValue<quint64>(u);
        }
        default:
            return QVariant();
    }
}

// wholeSeconds: the XML form keeps whole seconds, and libplist truncates a
// date before its epoch toward zero (a second late): hand it whole seconds.
plist_t fromVariant(const QVariant& v, bool wholeSeconds) {
    switch (v.typeId()) {
        case QMetaType::QVariantMap: {
            plist_t dict = plist_new_dict();
            const QVariantMap m = v.toMap();
            for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
                plist_t child = fromVariant(it.value(), wholeSeconds);
                if (!child) {
                    plist_free(dict);
                    return nullptr;
                }
                plist_dict_set_item(dict, it.key().toUtf8().constData(), child);
            }
            return dict;
        }
        case QMetaType::QVariantHash: {
            QVariantMap m;
            const QVariantHash h = v.toHash();
            for (auto it = h.constBegin(); it != h.constEnd(); ++it) m.insert(it.key(), it.value());
            return fromVariant(m, wholeSeconds);
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            plist_t arr = plist_new_array();
            for (const QVariant& item : v.toList()) {
                plist_t child = fromVariant(item, wholeSeconds);
                if (!child) {
                    plist_free(arr);
                    return nullptr;
                }
                plist_array_append_item(arr, child);
            }
            return arr;
        }
        case QMetaType::QString:
            return plist_new_string(v.toString().toUtf8().constData());
        case QMetaType::Bool:
            return plist_new_bool(v.toBool() ? 1 : 0);
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::Char:
        case QMetaType::SChar:
            return plist_new_uint(uint64_t(v.toLongLong()));
        case QMetaType::UInt:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UShort:
        case QMetaType::UChar:
            return plist_new_uint(v.toULongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            return plist_new_real(v.toDouble());
        case QMetaType::QDateTime: {
            const qint64 ms = v.toDateTime().toMSecsSinceEpoch() - kAppleEpochOffset * 1000;
            qint64 sec = ms / 1000;
            qint64 rem = ms % 1000;
            if (rem < 0) {
                rem += 1000;
                --sec;
            }
            if (wholeSeconds) rem = 0;
            return plist_new_date(int32_t(sec), int32_t(rem * 1000));
        }
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            return plist_new_data(b.constData(), uint64_t(b.size()));
        }
        default:
            return nullptr;
    }
}

}  // namespace

QVariant fromData(const QByteArray& data) {
    if (data.isEmpty()) return QVariant();
    plist_t root = nullptr;
    if (plist_is_binary(data.constData(), uint32_t(data.size())))
        plist_from_bin(data.constData(), uint32_t(data.size()), &root);
    else
        plist_from_xml(data.constData(), uint32_t(data.size()), &root);
    PlistPtr owner(root);
    return toVariant(root);
}

QVariant readFile(const QString& path) {
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) return QVariant();
    return fromData(f.readAll());
}

QByteArray toData(const QVariant& value, Format format) {
    PlistPtr root(fromVariant(value, format == Format::Xml));
    if (!root) return QByteArray();
    char* out = nullptr;
    uint32_t len = 0;
    QByteArray result;
    if (format == Format::Xml) {
        plist_to_xml(static_cast<plist_t>(root.get()), &out, &len);
        if (out) result = QByteArray(out, qsizetype(len));
        plist_to_xml_free(out);
    } else {
        plist_to_bin(static_cast<plist_t>(root.get()), &out, &len);
        if (out) result = QByteArray(out, qsizetype(len));
        plist_to_bin_free(out);
    }
    return result;
}

bool writeFile(const QString& path, const QVariant& value, Format format, unsigned mode) {
    const QByteArray bytes = toData(value, format);
    if (bytes.isEmpty()) return false;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.setPermissions(QFile::Permissions(((mode & 0400) ? QFile::ReadOwner : QFile::Permissions()) |
                                        ((mode & 0200) ? QFile::WriteOwner : QFile::Permissions()) |
                                        ((mode & 0040) ? QFile::ReadGroup : QFile::Permissions()) |
                                        ((mode & 0020) ? QFile::WriteGroup : QFile::Permissions()) |
                                        ((mode & 0004) ? QFile::ReadOther : QFile::Permissions()) |
                                        ((mode & 0002) ? QFile::WriteOther : QFile::Permissions())));
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

}  // namespace vlm::plist
