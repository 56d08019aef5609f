#pragma once
// The file clipboard's backend on the system clipboard (QClipboard, GUI
// thread); what another program copies counts as a change too.
#include "browser/FMPasteboardController.h"

#include <QMetaObject>

namespace browser {

class ClipboardBackend : public PasteboardBackend {
public:
    ClipboardBackend();
    ~ClipboardBackend() override;
    const QMimeData* mimeData() const override;
    void setMimeData(QMimeData* data) override;

private:
    QMetaObject::Connection m_connection;
};

}  // namespace browser
