/*
 * Passes the file clipboard's reads and writes to the system clipboard and reports changes through
 * the changed callback.
 */
#include "browser/widgets/ClipboardBackend.h"

#include <QClipboard>
#include <QGuiApplication>

namespace browser {

ClipboardBackend::ClipboardBackend() {
    m_connection = QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [this] {
        if (changed) changed();
    });
}

// The connected lambda captures this without a context object, so the connection must be cut here.
ClipboardBackend::~ClipboardBackend() { QObject::disconnect(m_connection); }

const QMimeData* ClipboardBackend::mimeData() const {
    return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
}

void ClipboardBackend::setMimeData(QMimeData* data) {
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    if (changed) changed();
}

}  // namespace browser
