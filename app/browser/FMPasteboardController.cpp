/*
 * Puts file paths or plain text on a clipboard backend and turns whatever is there back into
 * paths. Writing sets a marker format next to the paths, and reading tests the formats in a fixed
 * order to tell server items from local ones. The number of paths is cached as m_count, which each
 * write, a change reported by the backend or a new backend sets back to -1.
 */
#include "browser/FMPasteboardController.h"

#include "browser/DragTypes.h"

#include <QUrl>

namespace browser {

namespace {

constexpr char kCopiedFilesType[] = "x-special/gnome-copied-files";

QStringList localPathsOf(const QList<QUrl>& urls) {
    QStringList paths;
    // Remote URLs are dropped, so the result can be shorter than the URL list.
    for (const QUrl& url : urls)
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}

// "copy" or "cut", then one URL a line.
QList<QUrl> copiedFilesUrls(const QByteArray& data) {
    QList<QUrl> urls;
    const QList<QByteArray> lines = data.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        // A malformed line gives an invalid URL in strict mode, and localPathsOf then drops it
        // because it is not a local file.
        if (!line.isEmpty()) urls << QUrl::fromEncoded(line, QUrl::StrictMode);
    }
    return urls;
}

}  // namespace

FMPasteboardController::FMPasteboardController()
    : FMPasteboardController(std::make_unique<MemoryPasteboardBackend>()) {}

FMPasteboardController::FMPasteboardController(std::unique_ptr<PasteboardBackend> backend) {
    setBackend(std::move(backend));
}

FMPasteboardController::~FMPasteboardController() {
    if (m_backend) m_backend->changed = nullptr;
}

void FMPasteboardController::setBackend(std::unique_ptr<PasteboardBackend> backend) {
    // The callback captures this controller, so the old backend is detached before it is replaced.
    if (m_backend) m_backend->changed = nullptr;
    m_backend = std::move(backend);
    m_count = -1;
    if (m_backend) m_backend->changed = [this] { m_count = -1; };
}

void FMPasteboardController::addToPastBoard(const FileAttributeNodes& items, bool isLocal) {
    QStringList paths;
    for (const auto& node : items)
        if (node) paths << node->filePath();
    auto* data = new QMimeData;
    if (isLocal) {
        QList<QUrl> urls;
        QByteArray copied("copy");
        for (const QString& path : paths) {
            urls << QUrl::fromLocalFile(path);
            copied += '\n' + urls.last().toEncoded();
        }
        // The marker carries no bytes; readers test only whether the format is present.
        data->setData(QLatin1String(kLocPasteboardType), QByteArray());
        data->setUrls(urls);
        data->setData(QLatin1String(kCopiedFilesType), copied);
    } else {
        data->setData(QLatin1String(kSvrPasteboardType), QByteArray());
        data->setData(QLatin1String(kServerPathsType), paths.join(QLatin1Char('\n')).toUtf8());
    }
    m_backend->setMimeData(data);
    // Reset here as well, so the count is right even with a backend that reports no change.
    m_count = -1;
}

QStringList FMPasteboardController::readFromPastBoard(bool* local) {
    const QMimeData* data = m_backend ? m_backend->mimeData() : nullptr;
    if (!data) return {};
    if (data->hasFormat(QLatin1String(kSvrPasteboardType))) {
        if (local) *local = false;
        const QByteArray text = data->data(QLatin1String(kServerPathsType));
        // Splitting an empty string would give one empty path and a count of 1, so empty text is
        // answered with an empty list.
        return text.isEmpty() ? QStringList() : QString::fromUtf8(text).split(QLatin1Char('\n'));
    }
    if (data->hasFormat(QLatin1String(kLocPasteboardType)) || data->hasUrls()) {
        if (local) *local = true;
        return localPathsOf(data->urls());
    }
    if (data->hasFormat(QLatin1String(kCopiedFilesType))) {
        if (local) *local = true;
        return localPathsOf(copiedFilesUrls(data->data(QLatin1String(kCopiedFilesType))));
    }
    return {};
}

qint64 FMPasteboardController::recordCountOfPasteBoard() {
    // 0 is a valid cached count for a clipboard without files, hence the negative mark for "not
    // read".
    if (m_count < 0) m_count = readFromPastBoard(nullptr).size();
    return m_count;
}

void FMPasteboardController::addStringToPastBoard(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    m_backend->setMimeData(data);
    m_count = -1;
}

QString FMPasteboardController::readStringFromPastBoard() {
    const QMimeData* data = m_backend ? m_backend->mimeData() : nullptr;
    return data && data->hasText() ? data->text() : QString();
}

}  // namespace browser
