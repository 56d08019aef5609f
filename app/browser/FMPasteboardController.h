#pragma once
// The file clipboard between the panes and other programs, on the system's
// clipboard (the widget library installs it; without a display an in-memory
// one stands in). It holds paths only, never a cut:
//   local items   "application/x-vlm-locpasteboard" (a marker without data),
//                 text/uri-list (file URLs, in the selection's order) and
//                 x-special/gnome-copied-files ("copy" and the URLs), so that
//                 desktop file managers paste them too;
//   server items  "application/x-vlm-svrpasteboard" (a marker) and
//                 "application/x-vlm-server-paths" (UTF-8, a path a line);
//   text          the text alone.
// The clipboard is touched only when the user copies: nothing is declared
// at start, so whatever the user had copied before stays.
//
// Reading looks at the server marker first (server paths, local NO), then
// at the local marker, file URLs or another program's copied files (their
// local paths, local YES; a "cut" reads as a copy); else nothing, and the
// flag is left alone. The count of what reading gives is kept until the
// clipboard changes. GUI thread.
#include "shell/Neighbours.h"

#include <QMimeData>

#include <functional>
#include <memory>

namespace browser {

// Where the clipboard's data lives.
class PasteboardBackend {
public:
    virtual ~PasteboardBackend() = default;
    // The current data; null when there is none.
    virtual const QMimeData* mimeData() const = 0;
    // Replaces the data (the backend owns it).
    virtual void setMimeData(QMimeData* data) = 0;
    // Called when the data changed (by anyone); set by the controller.
    std::function<void()> changed;
};

// Holds the data in memory (no display).
class MemoryPasteboardBackend : public PasteboardBackend {
public:
    const QMimeData* mimeData() const override { return m_data.get(); }
    void setMimeData(QMimeData* data) override {
        m_data.reset(data);
        if (changed) changed();
    }

private:
    std::unique_ptr<QMimeData> m_data;
};

class FMPasteboardController : public ::FMPasteboardController {
public:
    // A memory backend until one is installed.
    FMPasteboardController();
    explicit FMPasteboardController(std::unique_ptr<PasteboardBackend> backend);
    ~FMPasteboardController() override;

    void setBackend(std::unique_ptr<PasteboardBackend> backend);

    void addToPastBoard(const FileAttributeNodes& items, bool isLocal) override;
    QStringList readFromPastBoard(bool* local) override;
    qint64 recordCountOfPasteBoard() override;
    void addStringToPastBoard(const QString& text) override;
    QString readStringFromPastBoard() override;

private:
    std::unique_ptr<PasteboardBackend> m_backend;
    qint64 m_count = -1;  // -1: to be read again
};

}  // namespace browser
