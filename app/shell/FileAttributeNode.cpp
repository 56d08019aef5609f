#include "FileAttributeNode.h"

#include <Functions.h>

#include <QLocale>

#include <atomic>
#include <charconv>
#include <chrono>
#include <ctime>

namespace {

// One formatter for every node: the locale's short date with its year widened
// to four digits, then its short time.
struct DateTextFormat {
    QLocale locale;
    QString format;
    bool namesZone = false;    // a "t" anywhere, quoted text too
    bool showsSeconds = true;  // an "s" or a "z" anywhere
    DateTextFormat() {
        QString date = locale.dateFormat(QLocale::ShortFormat);
        if (!date.contains(QLatin1String("yyyy"))) date.replace(QLatin1String("yy"), QLatin1String("yyyy"));
        format = date + QLatin1Char(' ') + locale.timeFormat(QLocale::ShortFormat);
        namesZone = format.contains(QLatin1Char('t'));
        showsSeconds = format.contains(QLatin1Char('s')) || format.contains(QLatin1Char('z'));
    }
};

const DateTextFormat& dateTextFormat() {
    static const DateTextFormat shared;
    return shared;
}

QString fixed(long double value, int precision, const char* unit) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    return QString::fromLatin1(buffer, int(result.ptr - buffer)) + QLatin1Char(' ') + QLatin1String(unit);
}

// tzset(3) reads the TZ variable and checks /etc/localtime again; Qt runs it
// before every conversion to local time, a stat each time, which cost more
// than the rest of a row's work in a folder of thousands. Here it runs at most
// once a second: localtime_r uses the zone read last.
void readZoneNowAndThen() {
    static std::atomic<qint64> lastReadNs{0};
    const qint64 now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    qint64 last = lastReadNs.load(std::memory_order_relaxed);
    if (last != 0 && now - last < 1000000000) return;
    if (lastReadNs.compare_exchange_strong(last, now)) ::tzset();
}

// The text `locale.toString(date.toLocalTime(), format)` gives for the
// instant, with the local wall-clock time from localtime_r, which Qt's local
// time uses too, without a zone look-up per call. The fields are formatted
// from a UTC date holding that wall-clock time, so a format naming the zone,
// and instants outside 1970 to 2038 (where Qt has rules of its own), take
// Qt's road.
QString localDateText(qint64 ms, const DateTextFormat& text) {
    constexpr qint64 kLastMs = qint64(std::numeric_limits<qint32>::max()) * 1000;
    if (ms >= 0 && ms <= kLastMs && !text.namesZone) {
        readZoneNowAndThen();
        const time_t seconds = time_t(ms / 1000);
        struct tm local {};
        if (::localtime_r(&seconds, &local)) {
            const QDateTime wall(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                                 QTime(local.tm_hour, local.tm_min, local.tm_sec, int(ms % 1000)), Qt::UTC);
            if (!wall.isValid())
                return text.locale.toString(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime), text.format);
            // The files of a folder often share their minute: the last text
            // of this thread serves while the fields the format shows are
            // the same (seconds and milliseconds only where it shows them).
            thread_local qint64 lastKey = std::numeric_limits<qint64>::min();
            thread_local QString lastText;
            qint64 key = wall.toMSecsSinceEpoch();
            if (!text.showsSeconds) key -= key % 60000;
            if (key != lastKey) {
                lastText = text.locale.toString(wall, text.format);
                lastKey = key;
            }
            return lastText;
        }
    }
    return text.locale.toString(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime), text.format);
}

}  // namespace

FileAttributeNode::FileAttributeNode() : FileAttributeNode(Fields{}) {}

FileAttributeNode::FileAttributeNode(Fields fields)
    : m_name(std::move(fields.name)),
      m_fileKind(std::move(fields.fileKind)),
      m_filePath(std::move(fields.filePath)),
      m_isLeaf(fields.isLeaf),
      m_childCount(fields.childCount),
      m_permission(fields.permission),
      m_size(storedSize(fields.size)),
      m_dateModified(storedDate(fields.dateModified)),
      // Made now for every node, though a listing's files never use it:
      // made only when asked for, the view's sort after a large folder's
      // open took twice as long (its sort keys then lay elsewhere in memory).
      m_children(std::make_shared<FileAttributeNodes>()) {}

FileAttributeNode::~FileAttributeNode() = default;

quint64 FileAttributeNode::storedSize(std::optional<quint64> size) {
    return size && *size != kNoSize ? *size : kNoSize;
}

qint64 FileAttributeNode::storedDate(const QDateTime& date) {
    return date.isValid() ? date.toMSecsSinceEpoch() : kNoDate;
}

QString FileAttributeNode::childKey(const QString& childName) const {
    return isCaseSensitive() ? childName : childName.toLower();
}

void FileAttributeNode::setSize(std::optional<quint64> size) {
    std::lock_guard<std::mutex> guard(m_sizeLock);
    m_size.store(storedSize(size));
}

QString FileAttributeNode::size() const {
    std::lock_guard<std::mutex> guard(m_sizeLock);
    return sizeText(getFileSize(), isLeaf());
}

std::optional<quint64> FileAttributeNode::getFileSize() const {
    const quint64 value = m_size.load();
    if (value == kNoSize) return std::nullopt;
    return value;
}

void FileAttributeNode::setDateModified(const QDateTime& date) {
    std::lock_guard<std::mutex> guard(m_dateModifiedLock);
    m_dateModified.store(storedDate(date));
}

QString FileAttributeNode::dateModified() const {
    std::lock_guard<std::mutex> guard(m_dateModifiedLock);
    return dateText(dateModifiedMs());
}

QString FileAttributeNode::dateText(std::optional<qint64> ms) {
    return ms ? localDateText(*ms, dateTextFormat()) : QString();
}

QDateTime FileAttributeNode::getFileDateModified() const {
    const std::optional<qint64> ms = dateModifiedMs();
    return ms ? QDateTime::fromMSecsSinceEpoch(*ms, Qt::LocalTime) : QDateTime();
}

std::optional<qint64> FileAttributeNode::dateModifiedMs() const {
    const qint64 ms = m_dateModified.load();
    if (ms == kNoDate) return std::nullopt;
    return ms;
}

QString FileAttributeNode::formatFileSize(std::optional<quint64> size) {
    if (!size || *size == 0) return QString(QLatin1String(""));
    long double v = static_cast<long double>(*size);
    if (v < 1024) return fixed(v, 0, *size == 1 ? "byte" : "bytes");
    v /= 1024;
    if (v < 1024) return fixed(v, 0, "KB");
    v /= 1024;
    if (v < 1024) return fixed(v, 1, "MB");
    v /= 1024;
    return fixed(v, 2, "GB");
}

QString FileAttributeNode::sizeText(std::optional<quint64> size, bool isFile) {
    // An empty file has a size, which says it is empty; a folder's figure
    // of nothing (the service gives one for an empty folder) shows as none.
    if (isFile && size && *size == 0) return Functions::ZeroBytesString();
    return formatFileSize(size);
}

void FileAttributeNode::setChildren(const FileAttributeNodeArray& children) {
    std::lock_guard<std::mutex> guard(m_nodeLock);
    if (!children || children == m_children) return;
    m_childrenDictionary.clear();
    m_children = children;
    m_childrenDictionary.reserve(children->size());
    for (const auto& child : *children)
        if (child) m_childrenDictionary.insert(childKey(child->name()), child);
}

FileAttributeNodeArray FileAttributeNode::children() const {
    std::lock_guard<std::mutex> guard(m_nodeLock);
    return m_children;
}

FileAttributeNodeDictionary& FileAttributeNode::childrenDictionary() {
    std::lock_guard<std::mutex> guard(m_nodeLock);
    return m_childrenDictionary;
}

void FileAttributeNode::setChildrenDict(const std::shared_ptr<FileAttributeNode>& node, const QString& key) {
    if (node) m_childrenDictionary.insert(key, node);
}

void FileAttributeNode::clearAllChildren() {
    m_childrenDictionary.clear();
    m_children->clear();
}
