#include "PropertyList.h"

#include "WholeFile.h"

#include <plist/plist.h>
#include <QDateTime>
#include <QTimeZone>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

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

// Deeper nesting than this marks a damaged file: libplist and the
// conversions below recurse once per level.
constexpr int kMaxDepth = 512;

bool startsWith(const char* p, const char* end, const char* word) {
    const size_t n = std::strlen(word);
    return size_t(end - p) >= n && std::memcmp(p, word, n) == 0;
}

// Nesting of arrays and dictionaries in XML text, counted by their tags (an
// empty "<array/>" opens nothing). Tags inside comments count too: that can
// only refuse a stranger file.
bool xmlNestingWithin(const QByteArray& data, int maxDepth) {
    const char* p = data.constData();
    const char* const end = p + data.size();
    int depth = 0;
    while ((p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p))))) {
        ++p;
        const bool closing = p < end && *p == '/';
        if (closing) ++p;
        const char* name = p;
        if (startsWith(name, end, "array"))
            p = name + 5;
        else if (startsWith(name, end, "dict"))
            p = name + 4;
        else
            continue;
        if (p >= end) break;
        if (*p != '>' && *p != '/' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') continue;
        const char* close = static_cast<const char*>(std::memchr(p, '>', size_t(end - p)));
        if (!close) break;
        if (closing) {
            if (depth > 0) --depth;
        } else if (close[-1] != '/' && ++depth > maxDepth) {
            return false;
        }
        p = close;
    }
    return true;
}

quint64 bigEndian(const unsigned char* p, unsigned bytes) {
    quint64 v = 0;
    for (unsigned i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// Walks the objects of a binary property list from its object table. False
// for a nesting deeper than maxDepth, a cycle, or a string or key holding a
// NUL character (libplist would cut an ASCII one there and abort on a UTF-16
// one); true as well when the table cannot be read, since libplist then
// refuses the file itself.
bool binaryWellFormed(const QByteArray& data, int maxDepth) {
    const auto* d = reinterpret_cast<const unsigned char*>(data.constData());
    const quint64 size = quint64(data.size());
    if (size < 8 + 32) return true;
    const unsigned char* trailer = d + size - 32;
    const unsigned offsetSize = trailer[6];
    const unsigned refSize = trailer[7];
    const quint64 count = bigEndian(trailer + 8, 8);
    const quint64 top = bigEndian(trailer + 16, 8);
    const quint64 table = bigEndian(trailer + 24, 8);
    const quint64 body = size - 32;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return true;
    if (count == 0 || top >= count || table > body || count > (body - table) / offsetSize) return true;

    // The objects a container refers to (none for any other object); false
    // for a string holding a NUL.
    auto children = [&](quint64 object, std::vector<quint64>& out) {
        out.clear();
        const quint64 offset = bigEndian(d + table + object * offsetSize, offsetSize);
        if (offset >= body) return true;
        const unsigned type = d[offset] >> 4;
        const bool container = type == 0xA || type == 0xC || type == 0xD;
        if (!container && type != 0x5 && type != 0x6) return true;
        quint64 n = d[offset] & 0xF;
        quint64 pos = offset + 1;
        if (n == 0xF) {
            if (pos >= body || (d[pos] >> 4) != 0x1) return true;
            const unsigned bytes = 1u << (d[pos] & 0xF);
            if (bytes > 8 || pos + 1 + bytes > body) return true;
            n = bigEndian(d + pos + 1, bytes);
            pos += 1 + bytes;
        }
        if (type == 0x5) return n > body - pos || !std::memchr(d + pos, 0, size_t(n));
        if (type == 0x6) {
            if (n > (body - pos) / 2) return true;
            for (quint64 i = 0; i < n; ++i)
                if (d[pos + 2 * i] == 0 && d[pos + 2 * i + 1] == 0) return false;
            return true;
        }
        const quint64 refs = type == 0xD ? 2 * n : n;
        if (n > body || refs > (body - pos) / refSize) return true;
        for (quint64 i = 0; i < refs; ++i) {
            const quint64 ref = bigEndian(d + pos + i * refSize, refSize);
            if (ref < count) out.push_back(ref);
        }
        return true;
    };

    // Depth-first with each object's height kept, so that shared objects are
    // walked once.
    struct Frame {
        quint64 object;
        std::vector<quint64> kids;
        size_t next = 0;
        int height = 0;
    };
    std::vector<int> height(size_t(count), -1);  // -1 not walked, -2 on the current path
    std::vector<Frame> path;
    auto enter = [&](quint64 object) {
        height[size_t(object)] = -2;
        path.push_back(Frame{object, {}, 0, 0});
        return children(object, path.back().kids);
    };
    if (!enter(top)) return false;
    while (!path.empty()) {
        if (int(path.size()) > maxDepth) return false;
        Frame& frame = path.back();
        if (frame.next < frame.kids.size()) {
            const quint64 kid = frame.kids[frame.next++];
            const int known = height[size_t(kid)];
            if (known == -2) return false;  // a cycle
            if (known >= 0)
                frame.height = qMax(frame.height, known + 1);
            else if (!enter(kid))
                return false;
            continue;
        }
        const int done = frame.height;
        height[size_t(frame.object)] = done;
        path.pop_back();
        if (!path.empty()) path.back().height = qMax(path.back().height, done + 1);
    }
    return true;
}

// libplist keeps the length of every string and key beside its bytes and
// asserts (ending the process) when they disagree, that is when a string
// holds a NUL character. Writing the tree as XML shows such a string as a
// NUL byte in the output.
bool stringsWhole(plist_t root) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    const bool whole = xml && !std::memchr(xml, '\0', length);
    plist_to_xml_free(xml);
    return whole;
}

// An integer node holds 64 bits and whether they are unsigned (libplist
// writes those above the signed range as 128-bit integers). A node made by
// plist_new_uint is a signed one.
bool isUnsignedAboveSignedRange(plist_t node, uint64_t value) {
    if (value <= uint64_t(INT64_MAX)) return false;
    PlistPtr signedForm(plist_new_uint(value));
    return !plist_compare_node_value(node, static_cast<plist_t>(signedForm.get()));
}

// An unsigned integer node of any value; libplist makes one above the signed
// range only from text.
plist_t newUnsigned(quint64 value) {
    if (value <= quint64(INT64_MAX)) return plist_new_uint(value);
    const QByteArray xml = "<plist><integer>" + QByteArray::number(value) + "</integer></plist>";
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &node);
    return node;
}

QVariant toVariant(plist_t node, int depth) {
    if (!node || depth > kMaxDepth) return QVariant();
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
                map.insert(QString::fromUtf8(key ? key : ""), toVariant(val, depth + 1));
                std::free(key);
            }
            std::free(it);
            // The XML form of a UID; libplist reads it as a dictionary.
            if (map.size() == 1) {
                const QVariant uid = map.value(QStringLiteral("CF$UID"));
                if (uid.typeId() == QMetaType::LongLong && uid.toLongLong() >= 0)
                    return QVariant::fromValue(Uid{quint64(uid.toLongLong())});
                if (uid.typeId() == QMetaType::ULongLong) return QVariant::fromValue(Uid{uid.toULongLong()});
            }
            return map;
        }
        case PLIST_ARRAY: {
            QVariantList list;
            const uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n; ++i) list << toVariant(plist_array_get_item(node, i), depth + 1);
            return list;
        }
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* s = plist_get_string_ptr(node, &length);
            return s ? QString::fromUtf8(s, qsizetype(length)) : QStringLiteral("");
        }
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return bool(b);
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            if (isUnsignedAboveSignedRange(node, u)) return QVariant::fromValue<quint64>(u);
            // Negative integers come back in two's complement.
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
            return QVariant::fromValue(Uid{u});
        }
        default:
            return QVariant();
    }
}

// wholeSeconds: the XML form keeps whole seconds, and libplist truncates a
// date before its epoch toward zero (a second late): hand it whole seconds.
plist_t fromVariant(const QVariant& v, bool wholeSeconds) {
    if (v.metaType() == QMetaType::fromType<Uid>()) return plist_new_uid(v.value<Uid>().value);
    switch (v.typeId()) {
        case QMetaType::QVariantMap: {
            plist_t dict = plist_new_dict();
            const QVariantMap m = v.toMap();
            for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
                plist_t child = it.key().contains(QChar(u'\0')) ? nullptr : fromVariant(it.value(), wholeSeconds);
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
        case QMetaType::QString: {
            // A NUL has no form in a property list: the string would be cut there.
            const QString text = v.toString();
            if (text.contains(QChar(u'\0'))) return nullptr;
            return plist_new_string(text.toUtf8().constData());
        }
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
            return newUnsigned(v.toULongLong());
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

bool toUid(const QVariant& value, Uid* out) {
    if (value.metaType() != QMetaType::fromType<Uid>()) return false;
    if (out) *out = value.value<Uid>();
    return true;
}

QVariant fromData(const QByteArray& data) {
    if (data.isEmpty() || quint64(data.size()) > UINT32_MAX) return QVariant();
    // A damaged file reads as missing; libplist must not meet what ends the
    // process in it (a NUL inside a string, a nesting deep enough to exhaust
    // the stack).
    plist_t root = nullptr;
    if (plist_is_binary(data.constData(), uint32_t(data.size()))) {
        if (!binaryWellFormed(data, kMaxDepth)) return QVariant();
        plist_from_bin(data.constData(), uint32_t(data.size()), &root);
    } else {
        // XML holds no NUL character at all.
        if (data.contains('\0') || !xmlNestingWithin(data, kMaxDepth)) return QVariant();
        plist_from_xml(data.constData(), uint32_t(data.size()), &root);
    }
    PlistPtr owner(root);
    if (!root || !stringsWhole(root)) return QVariant();
    return toVariant(root, 0);
}

QVariant readFile(const QString& path, int* readError) {
    QByteArray bytes;
    const int error = wholefile::read(path, &bytes);
    if (readError) *readError = error;
    return error ? QVariant() : fromData(bytes);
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

bool writeFile(const QString& path, const QVariant& value, Format format, unsigned mode, int* error) {
    const QByteArray bytes = toData(value, format);
    const int failed = bytes.isEmpty() ? EINVAL : wholefile::replace(path, bytes, mode);
    if (error) *error = failed;
    return failed == 0;
}

}  // namespace vlm::plist
