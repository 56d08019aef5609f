#pragma once
// Reads a request body kept as pieces (the multipart head, a part's bytes,
// the tail) as one stream, for the transport's read and seek callbacks: a
// part's bytes reach the transport's send buffer straight from the buffer
// the reader filled, without first being copied into one body.
//
// The reader holds the pieces by value (shared, not copied) and a position;
// seek moves it anywhere from 0 to the total, so that a request sent again
// (a reused connection found closed) starts from its first byte.
#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstring>

class UploadBodyReader {
public:
    explicit UploadBodyReader(QList<QByteArray> pieces) : m_pieces(std::move(pieces)) {
        for (const QByteArray& p : m_pieces) m_total += p.size();
    }

    qint64 total() const { return m_total; }
    qint64 position() const { return m_position; }

    // Copies up to `room` bytes from the position into `out`; the bytes
    // copied, 0 at the end.
    size_t read(char* out, size_t room) {
        size_t done = 0;
        while (done < room && m_piece < m_pieces.size()) {
            const QByteArray& p = m_pieces[m_piece];
            const size_t n = std::min(room - done, size_t(p.size() - m_at));
            if (n > 0) std::memcpy(out + done, p.constData() + m_at, n);
            done += n;
            m_at += qsizetype(n);
            if (m_at == p.size()) {
                ++m_piece;
                m_at = 0;
            }
        }
        m_position += qint64(done);
        return done;
    }

    // Moves the position to `offset` bytes from the start; false (and no
    // move) outside 0..total.
    bool seek(qint64 offset) {
        if (offset < 0 || offset > m_total) return false;
        m_position = offset;
        m_piece = 0;
        while (m_piece < m_pieces.size() && offset >= m_pieces[m_piece].size()) {
            offset -= m_pieces[m_piece].size();
            ++m_piece;
        }
        m_at = qsizetype(offset);
        return true;
    }

private:
    QList<QByteArray> m_pieces;
    qint64 m_total = 0;
    qint64 m_position = 0;
    qsizetype m_piece = 0;  // the piece at the position
    qsizetype m_at = 0;     // the position within it
};
