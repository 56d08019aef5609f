#pragma once
// A batch of small uploads on its way, in two steps: the constructor looks
// the files' places up and start() reads and gzips their bytes (at once, or
// in lanes on the global queue), then send() sends the same requests as
// TransferApiUtil::batchUploadFile once the bytes are ready, with the same
// codes. An owner that collects the next batch meanwhile has its files
// compressed while it works and while earlier batches are sent; several
// batches are compressed at once in lanes.
#include "BatchFileInfo.h"

#include <QList>

#include <memory>

class BatchSending {
public:
    explicit BatchSending(const QList<BatchFileInfo>& files);
    ~BatchSending();
    BatchSending(const BatchSending&) = delete;
    BatchSending& operator=(const BatchSending&) = delete;

    // Preparations on the global queue, at most `count` at once, each
    // started in the order given: the oldest batch, the one sent next, never
    // waits for a core behind younger ones. What is started runs to its end
    // when the lanes are gone.
    class Lanes {
    public:
        explicit Lanes(int count);
        struct State;

    private:
        friend class BatchSending;
        std::shared_ptr<State> m_state;
    };

    // Reads (and gzips) the files at once, on the caller's thread.
    void start();
    // Reads (and gzips) the files in the lanes, after those started before.
    void start(Lanes& lanes);
    // True once the bytes are ready (send() will not wait for them).
    bool ready() const;
    // Waits for the bytes, then sends; the code of the batch. Once only.
    quint64 send();

    struct State;

private:
    std::shared_ptr<State> m_state;
};
