#pragma once
// One small file collected into an upload batch (BatchMode.h).
#include <QString>

#include <memory>

class TrueProgressCallback;

struct BatchFileInfo {
    QString strLocal = QStringLiteral("");   // local path
    QString strServer = QStringLiteral("");  // server folder ("/" form)
    QString strCap = QStringLiteral("");     // caption
    QString strDescr = QStringLiteral("");   // description
    // The local size when collected; once the batch is sent, the bytes the
    // service stores (the local size, plus the header in an encrypted folder).
    quint64 iSize = 0;
    std::shared_ptr<TrueProgressCallback> pCallBack;  // the file's progress object, may be null
};
