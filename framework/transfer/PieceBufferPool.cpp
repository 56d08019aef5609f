/*
 * Keeps emptied piece buffers on one stack shared by the whole process and hands the most recently
 * returned one out first. The count of running writers, under the same lock, sets how many may
 * stay.
 */
#include "PieceBufferPool.h"

#include <mutex>
#include <vector>

namespace {

std::mutex g_lock;
// Never destroyed: pieces may come back from writer threads while the process ends.
std::vector<QByteArray>& g_kept = *new std::vector<QByteArray>;
int g_writers = 0;  // under g_lock

int keptLimit() { return g_writers > 0 ? PieceBufferPool::kKeptWhileWriting : PieceBufferPool::kKeptIdle; }

}  // namespace

QByteArray PieceBufferPool::take() {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!g_kept.empty()) {
            QByteArray buffer = std::move(g_kept.back());
            g_kept.pop_back();
            return buffer;
        }
    }
    QByteArray buffer;
    buffer.reserve(kPieceSize);
    return buffer;
}

void PieceBufferPool::recycle(QByteArray&& buffer) {
    // Truncating a buffer whose bytes are shared would not leave its room with this copy, so only
    // a sole owner is kept.
    if (!buffer.isDetached() || buffer.capacity() < kPieceSize) return;
    buffer.truncate(0);  // keeps the room
    std::lock_guard<std::mutex> lock(g_lock);
    if (int(g_kept.size()) < keptLimit()) g_kept.push_back(std::move(buffer));
}

void PieceBufferPool::writerStarted() {
    std::lock_guard<std::mutex> lock(g_lock);
    ++g_writers;
}

void PieceBufferPool::writerEnded() {
    // Declared outside the locked block, so that the surplus memory is freed after the lock is let
    // go.
    std::vector<QByteArray> freed;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_writers > 0) --g_writers;
        while (int(g_kept.size()) > keptLimit()) {
            freed.push_back(std::move(g_kept.back()));
            g_kept.pop_back();
        }
    }
}

int PieceBufferPool::keptCount() {
    std::lock_guard<std::mutex> lock(g_lock);
    return int(g_kept.size());
}
