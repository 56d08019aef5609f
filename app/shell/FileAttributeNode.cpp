#include "FileAttributeNode.h"

#include <QLocale>

#include <charconv>

namespace {

// One formatter for every node: the locale's short date with its year widened
// to four digits, then its short time.
struct DateTextFormat {
    QLocale locale;
    QString format;
    DateTextFormat() {
        QString date = locale.dateFormat(QLocale::ShortFormat);
        if (!date.contains(QLatin1String("yyyy"))) date.replace(QLatin1String("yy"), QLatin1String("yyyy"));
        format = date + QLatin1Char(' ') + locale.timeFormat(QLocale::ShortFormat);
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

}  // namespace

FileAttributeNode::FileAttributeNode() : m_children(std::make_shared<FileAttributeNodes>()) {}

FileAttributeNode::~FileAttributeNode() = default;

QString FileAttributeNode::childKey(const QString& childName) const {
    return isCaseSensitive() ? childName : childName.toLower();
}

void FileAttributeNode::setSize(std::optional<quint64> size) {
    std::lock_guard<std::mutex> guard(m_sizeLock);
    m_size.store(size && *size != kNoSize ? *size : kNoSize);
}

QString FileAttributeNode::size() const {
    std::lock_guard<std::mutex> guard(m_sizeLock);
    return formatFileSize(getFileSize());
}

std::optional<quint64> FileAttributeNode::getFileSize() const {
    const quint64 value = m_size.load();
    if (value == kNoSize) return std::nullopt;
    return value;
}

void FileAttributeNode::setDateModified(const QDateTime& date) {
    std::lock_guard<std::mutex> guard(m_dateModifiedLock);
    m_dateModified.store(date.isValid() ? date.toMSecsSinceEpoch() : kNoDate);
}

QString FileAttributeNode::dateModified() const {
    std::lock_guard<std::mutex> guard(m_dateModifiedLock);
    const QDateTime date = getFileDateModified();
    if (!date.isValid()) return {};
    const DateTextFormat& text = dateTextFormat();
    return text.locale.toString(date.toLocalTime(), text.format);
}

QDateTime FileAttributeNode::getFileDateModified() const {
    const qint64 ms = m_dateModified.load();
    if (ms == kNoDate) return {};
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

QString FileAttributeNode::formatFileSize(std::optional<quint64> size) {
    if (!size || *size == 0) return QString(QLatin1String(""));
    long double v = static_cast<long double>(*size);
    if (v < 1024) return fixed(v, 0, "bytes");
    v /= 1024;
    if (v < 1024) return fixed(v, 0, "KB");
    v /= 1024;
    if (v < 1024) return fixed(v, 1, "MB");
    v /= 1024;
    return fixed(v, 2, "GB");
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
