// The parsers of the service's reply text: elements "<P>KEY=VALUE</P>". A key
// is matched only where an element begins (ReplyElements.h), never inside a
// value or as the tail of a longer key. Every search starts where the
// previous one ended, so each parser reads a reply once from front to back.
#include "Functions.h"
#include "ReplyElements.h"

#include <cstring>
#include <iterator>

namespace vlm::reply {
namespace {

bool isOpenTag(const QChar* s, qsizetype n, qsizetype i) {
    return i + 3 <= n && s[i] == QLatin1Char('<') && (s[i + 1] == QLatin1Char('p') || s[i + 1] == QLatin1Char('P')) &&
           s[i + 2] == QLatin1Char('>');
}

bool isEndTag(const QChar* s, qsizetype n, qsizetype i) {
    return i + 4 <= n && s[i] == QLatin1Char('<') && s[i + 1] == QLatin1Char('/') &&
           (s[i + 2] == QLatin1Char('p') || s[i + 2] == QLatin1Char('P')) && s[i + 3] == QLatin1Char('>');
}

qsizetype findOpenTag(const QChar* s, qsizetype n, qsizetype from) {
    for (qsizetype i = from; i + 3 <= n; ++i)
        if (s[i] == QLatin1Char('<') && isOpenTag(s, n, i)) return i;
    return -1;
}

qsizetype findEndTag(const QChar* s, qsizetype n, qsizetype from) {
    for (qsizetype i = from; i + 4 <= n; ++i)
        if (s[i] == QLatin1Char('<') && isEndTag(s, n, i)) return i;
    return -1;
}

}  // namespace

QString Element::valueIn(QStringView text) const {
    if (end < 0) return QString();
    QString value = text.mid(valueStart(), end - valueStart()).toString();
    if (value.isNull()) value = QStringLiteral("");
    return value;
}

ElementWalker::ElementWalker(QStringView text, qsizetype from)
    : m_text(text), m_pos(from < 0 ? -1 : from), m_atStart(from == 0) {}

bool ElementWalker::next(Element& element) {
    const QChar* s = m_text.data();
    const qsizetype n = m_text.size();
    while (m_pos >= 0 && m_pos < n) {
        qsizetype start;
        if (m_atStart) {
            m_atStart = false;
            start = isOpenTag(s, n, 0) ? 3 : 0;
        } else {
            const qsizetype open = findOpenTag(s, n, m_pos);
            if (open < 0) break;
            start = open + 3;
        }
        // A key is a word: a "<" before the "=" means this is no key (a
        // malformed element, or text outside elements); look on from there.
        qsizetype i = start;
        while (i < n && s[i] != QLatin1Char('=') && s[i] != QLatin1Char('<')) ++i;
        if (i >= n) break;
        if (s[i] == QLatin1Char('<')) {
            m_pos = i;
            continue;
        }
        element.key = start;
        element.equals = i;
        element.end = findEndTag(s, n, i + 1);
        m_pos = element.end < 0 ? -1 : element.end + 4;
        return true;
    }
    m_pos = -1;
    return false;
}

}  // namespace vlm::reply

namespace {

const char* const kListingKeys[] = {
    "RETURN_OBJID",         "RETURN_OBJNAME",         "RETURN_OBJPATH",    "RETURN_OBJTYPE",    "RETURN_OBJSIZE",
    "RETURN_SUBFILESCOUNT", "RETURN_SUBFOLDERSCOUNT", "RETURN_MODIFYTIME", "RETURN_CREATETIME", "RETURN_SHAREID",
    "RETURN_PERMISSIONID",  "RETURN_OBJSTATUS",       "RETURN_MD5CODE",    "RETURN_CREATEID",
};

bool keyIs(const vlm::reply::Element& e, QStringView text, QStringView key, Qt::CaseSensitivity cs) {
    return e.keyLength() == key.size() && e.keyIn(text).compare(key, cs) == 0;
}

bool keyIs(const vlm::reply::Element& e, QStringView text, QLatin1String key, Qt::CaseSensitivity cs) {
    if (e.keyLength() != key.size()) return false;
    const QStringView found = e.keyIn(text);
    // A listing holds thousands of keys, all ASCII: compared here letter by
    // letter. A key with any other character is compared by Qt's rule.
    for (qsizetype i = 0; i < found.size(); ++i) {
        const char16_t c = found[i].unicode();
        const char k = key.data()[i];
        if (c >= 0x80 || uchar(k) >= 0x80) return found.compare(key, cs) == 0;
        if (c == char16_t(uchar(k))) continue;
        if (cs == Qt::CaseSensitive) return false;
        const auto lower = [](char16_t x) { return x >= u'A' && x <= u'Z' ? char16_t(x + 32) : x; };
        if (lower(c) != lower(char16_t(uchar(k)))) return false;
    }
    return true;
}

}  // namespace

QString Functions::GetValueByKey(const QString& key, const QString& stringResource) {
    if (key.isNull() || stringResource.isNull()) return QString();
    vlm::reply::ElementWalker walk(stringResource);
    vlm::reply::Element e;
    while (walk.next(e))
        if (keyIs(e, stringResource, key, Qt::CaseSensitive)) return e.valueIn(stringResource);
    return QString();
}

std::optional<QStringList> Functions::GetValueArrayByKey(const QString& key, const QString& stringResource) {
    if (key.isNull() || stringResource.isNull()) return std::nullopt;
    vlm::reply::ElementWalker walk(stringResource);
    vlm::reply::Element e;
    bool found = false;
    QStringList values;
    while (walk.next(e)) {
        if (!keyIs(e, stringResource, key, Qt::CaseInsensitive)) continue;
        found = true;
        if (e.end < 0) break;
        values.append(e.valueIn(stringResource));
    }
    if (!found) return std::nullopt;
    return values;
}

qsizetype Functions::FindValueByKey(const QString& key, const QString& stringResource, qsizetype from,
                                    QStringList& array) {
    if (key.isNull() || stringResource.isNull() || from < 0) return -1;
    vlm::reply::ElementWalker walk(stringResource, from);
    vlm::reply::Element e;
    while (walk.next(e)) {
        if (!keyIs(e, stringResource, key, Qt::CaseInsensitive)) continue;
        if (e.end < 0) return -1;
        array.append(e.valueIn(stringResource));
        return e.end;
    }
    return -1;
}

std::optional<QStringList> Functions::GetValueArrayByKeyEx(const QString& stringResource) {
    if (stringResource.isNull()) return std::nullopt;
    vlm::reply::ElementWalker walk(stringResource);
    vlm::reply::Element e;
    qsizetype from = -1;
    while (walk.next(e)) {
        if (keyIs(e, stringResource, u"RETURN_STATUS", Qt::CaseSensitive)) {
            from = e.end;
            break;
        }
    }
    if (from < 0) return std::nullopt;
    // The keys in their order, each found after the one before (what lies
    // between is passed over): one walk over the reply, and no key text made
    // for every value.
    QStringList values;
    size_t next = 0;
    vlm::reply::ElementWalker items(stringResource, from);
    while (items.next(e)) {
        if (!keyIs(e, stringResource, QLatin1String(kListingKeys[next]), Qt::CaseInsensitive)) continue;
        if (e.end < 0) break;
        values.append(e.valueIn(stringResource));
        next = next + 1 < std::size(kListingKeys) ? next + 1 : 0;
    }
    return values;
}

QString Functions::GetDownloadValueByKey(const QByteArray& key, const QByteArray& text, quint64* outPosition) {
    if (key.isNull() || text.isNull()) return QString();
    const char* base = text.constData();
    const char* found = std::strstr(base, key.constData());
    if (!found) return QString();
    const char* open = std::strchr(found + key.size(), '"');
    if (!open) return QString();
    const char* close = std::strchr(open + 1, '"');
    if (!close) return QString();
    if (outPosition) *outPosition = static_cast<quint64>(close - base) + 2;
    QString value = QString::fromUtf8(open + 1, close - open - 1);
    if (value.isNull()) value = QStringLiteral("");
    return value;
}
