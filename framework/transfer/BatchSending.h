#pragma once
// A batch of small uploads on its way, in two steps: the constructor looks
// the files' places up and start() reads and gzips their bytes (on the
// global queue, or at once), then send() sends the same requests as
// TransferApiUtil::batchUploadFile once the bytes are ready, with the same
// codes. An owner that collects the next batch meanwhile has its files
// compressed while it works and while earlier batches are sent.
#include "BatchFileInfo.h"

#include <QList>

#include <memory>

class BatchSending {
public:
    explicit BatchSending(const QList<BatchFileInfo>& files);
    ~BatchSending();
    BatchSending(const BatchSending&) = delete;
    BatchSending& operator=(const BatchSending&) = delete;

    // Reads (and gzips) the files on the global queue, or at once on the
    // caller's thread when `async` is false.
    void start(bool async);
    // True once the bytes are ready (send() will not wait for them).
    bool ready() const;
    // Waits for the bytes, then sends; the code of the batch. Once only.
    quint64 send();

    struct State;

private:
    std::shared_ptr<State> m_state;
};
