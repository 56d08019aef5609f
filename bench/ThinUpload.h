#pragma once
// The benchmarks' thin upload client: the same part requests the client
// sends to the upload page (request head, multipart head, the part's bytes
// read from the file, tail), posted on raw kept-alive sockets with nothing
// around them; each reply must hold status 0. It is the upload page's own
// ceiling for those parts.
//
//   vlmbench::ThinPlan plan = vlmbench::thinPlan(fileSize, parts, "thin.bin", address, sessionID);
//   const int sock = vlmbench::connectLoopback(port);
//   std::string buffer, reply;
//   for (const vlmbench::ThinItem& i : plan.items) ok = ok && vlmbench::thinRequest(sock, fd, plan, i, buffer, reply);
#include <TransferApiUtil.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace vlmbench {

// One part of the file: where it starts and how many bytes it holds.
struct ThinPart {
    qint64 offset = 0, bytes = 0;
};

// One request of the plan: its part, and where its heads and tail lie in the
// plan's text (request head, then the form's head, then the tail).
struct ThinItem {
    qint64 offset = 0, bytes = 0;
    qint64 request = 0, form = 0, tail = 0;  // lengths
    qint64 at = 0;                           // the request head's start in heads
};

struct ThinPlan {
    QByteArray heads;  // every item's request head, form head and tail, in order
    std::vector<ThinItem> items;
    qint64 bodyBytes = 0;  // of all request bodies
};

// The requests that store the parts of a file of `fileSize` bytes as
// "/Documents/<name>" through the upload page's address (as the client
// builds it, its session id in it), in the client's form without digest.
inline ThinPlan thinPlan(qint64 fileSize, const std::vector<ThinPart>& parts, const QString& name,
                         const QString& address, const QString& sessionID) {
    ThinPlan plan;
    const QUrl url(address);
    if (!url.isValid()) return plan;
    const QString boundary = TransferApiUtil::BuildRandomBoundaryText();
    const QByteArray type = TransferApiUtil::GetUploadContentTypeLine(boundary).toUtf8();  // "Content-Type: ..."
    const QByteArray target = url.path(QUrl::FullyEncoded).toUtf8() + '?' + url.query(QUrl::FullyEncoded).toUtf8();
    for (const ThinPart& p : parts) {
        QMap<QString, QString> fields{
            {QStringLiteral("ParamBegin"), TransferApiUtil::GetParamBegin(boundary)},
            {QStringLiteral("offset"), QString::number(p.offset)},
            {QStringLiteral("bytes"), QString::number(p.bytes)},
            {QStringLiteral("overwrite"), QStringLiteral("true")},
            {QStringLiteral("folderPath"), QStringLiteral("\\Documents")},
            {QStringLiteral("sesID"), sessionID},
            {QStringLiteral("modifyTime"), QStringLiteral("03/01/2014 10:20:30")},
            {QStringLiteral("fileSize"), QString::number(fileSize)},
            {QStringLiteral("filename"), QStringLiteral("/bench/") + name},
        };
        const QByteArray form = TransferApiUtil::GetHeaderInfo(fields, false).toUtf8();
        const QByteArray tail = TransferApiUtil::GetBodyTail(boundary).toUtf8();
        const qint64 body = form.size() + p.bytes + tail.size();
        const QByteArray request = "POST " + target + " HTTP/1.1\r\nHost: " + url.host().toUtf8() + ':' +
                                   QByteArray::number(url.port()) + "\r\n" + type +
                                   "\r\nContent-Length: " + QByteArray::number(body) + "\r\n\r\n";
        plan.items.push_back({p.offset, p.bytes, request.size(), form.size(), tail.size(), plan.heads.size()});
        plan.heads += request + form + tail;
        plan.bodyBytes += body;
    }
    return plan;
}

// A kept-alive connection to a port of this machine, without Nagle's delay;
// -1 on failure.
inline int connectLoopback(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    ::close(s);
    return -1;
}

// One request on a kept connection: the heads, the part's bytes read from
// the file into `buffer`, the tail in one gathered write; then the reply
// (into `reply`), which must hold status 0. False on any failure.
inline bool thinRequest(int sock, int file, const ThinPlan& plan, const ThinItem& item, std::string& buffer,
                        std::string& reply) {
    const char* head = plan.heads.constData() + item.at;
    const char* tail = head + item.request + item.form;
    buffer.resize(size_t(item.bytes));
    for (qint64 done = 0; done < item.bytes;) {
        const ssize_t n = ::pread(file, buffer.data() + done, size_t(item.bytes - done), item.offset + done);
        if (n <= 0) return false;
        done += n;
    }
    iovec io[3] = {{const_cast<char*>(head), size_t(item.request + item.form)},
                   {buffer.data(), size_t(item.bytes)},
                   {const_cast<char*>(tail), size_t(item.tail)}};
    int first = 0;
    while (first < 3) {
        ssize_t n = ::writev(sock, io + first, 3 - first);
        if (n <= 0) return false;
        while (first < 3 && size_t(n) >= io[first].iov_len) n -= ssize_t(io[first++].iov_len);
        if (first < 3) {
            io[first].iov_base = static_cast<char*>(io[first].iov_base) + n;
            io[first].iov_len -= size_t(n);
        }
    }
    reply.clear();
    size_t headEnd = std::string::npos;
    qint64 length = -1;
    char in[16384];
    for (;;) {
        if (headEnd != std::string::npos && qint64(reply.size() - headEnd) >= length) break;
        const ssize_t n = ::recv(sock, in, sizeof in, 0);
        if (n <= 0) return false;
        reply.append(in, size_t(n));
        if (headEnd == std::string::npos && (headEnd = reply.find("\r\n\r\n")) != std::string::npos) {
            headEnd += 4;
            std::string lower = reply.substr(0, headEnd);
            for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            const size_t at = lower.find("content-length:");
            if (at == std::string::npos) return false;
            length = std::atoll(lower.c_str() + at + 15);
        }
    }
    return reply.find("RETURN_STATUS=0<", headEnd) != std::string::npos;
}

}  // namespace vlmbench
