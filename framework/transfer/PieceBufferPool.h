#pragma once
// The buffers of download pieces (262,144 bytes each): a download fills one,
// hands it to the ordered writer without a copy, and the writer gives it
// back here once written, so that a long download does not ask the system
// for fresh memory at every piece (a new page costs a fault and a clear on
// first touch: seconds per GiB on a busy machine). While an ordered writer
// exists (ranges in flight: pieces wait for the ones before them) up to
// kKeptWhileWriting buffers are kept, else kKeptIdle; the rest are freed.
#include <QByteArray>

class PieceBufferPool {
public:
    static constexpr qsizetype kPieceSize = 262144;
    static constexpr int kKeptWhileWriting = 256;  // 64 MiB
    static constexpr int kKeptIdle = 16;           // 4 MiB

    // An empty buffer with room for a piece.
    static QByteArray take();
    // Gives a buffer back; one still shared, or too small, is just dropped.
    static void recycle(QByteArray&& buffer);
    // Buffers kept now (tests).
    static int keptCount();
    // An ordered writer begins or ends (the last one's end frees what is
    // kept beyond kKeptIdle).
    static void writerStarted();
    static void writerEnded();
};
