#pragma once
// What the download write callback (CurlWrapper::DownloadData) carries through
// one request, and how it reads the download stream.
//
// The stream of "/file/DF.aspx": a small text header with named values
// (NAME="value"), then FILELENGTH bytes of the file from the asked offset;
// the file bytes begin at the sixth byte after the closing quote of the
// FILELENGTH value. An error is a reply of at most 149 bytes read as text: a
// non-zero RETURN_STATUS is the code, else BEGINSTATUSCODE "2" gives
// KespFileError. It may name a FILELENGTH too (the service could not read
// the file it measured): a header of at most 149 bytes is read that way
// before its FILELENGTH is looked at, so such a reply stops the request with
// its code, and no file byte that follows a sound header is read as text.
//
// Reading it:
// - The header is buffered until it is whole, however the blocks split it (at
//   most 4 KiB: more without FILELENGTH and its payload start gives
//   KespUnexpectedReply). Only the buffered header is searched, on a bounded,
//   terminated copy; once it is read, no byte of the file is read as text (a
//   file may hold reply lines).
// - A stream whose header never completed is read, at its end, as the error
//   reply; FILELENGTH "0" or a value that is no number gives
//   KespUnexpectedReply, and so does a FILELENGTH other than the bytes the
//   request asked for (the parameter's expectedLength, when set).
// - File bytes go in pieces of 262,144 bytes (a shorter one only where
//   FILELENGTH ends; bytes beyond it are dropped): deciphered for an
//   encrypted file (the first piece of a request from offset 0 starts with
//   the 128-byte header, which must match the key: else KespEncryNoPassword),
//   then handed to the ordered writer without a copy, or written to the file
//   handle; then counted against the download quota, counted as read, and
//   reported to the progress object (its lock held across DoProgress and
//   DoneProgress).
// - A stream that ends before FILELENGTH bytes arrived is a network failure:
//   the unfinished piece is not written (ranges go on from their last whole
//   piece, a single stream from the ".part" size).
// - An HTTP status of 400 or more ends the request before any body byte is
//   used: a network failure (nothing written).
//
// Codes that stop the request (left in the parameter's nRetCode): 2 the
// header, 4 the file (cannot be written; BEGINSTATUSCODE 2), 6 the quota
// refused or the progress object cancelled (the block's pieces still go
// through first), 7 no parameter or no cipher, 12 the cipher header, or the
// stream's own RETURN_STATUS.
#include <QByteArray>
#include <QString>

#include <functional>

class DownloadParameter;
typedef void CURL;

class DownloadDataParam {
public:
    static constexpr qsizetype kPieceSize = 262144;
    static constexpr qsizetype kMaxHeaderBytes = 4096;
    static constexpr qsizetype kMaxErrorReplyBytes = 149;
    static constexpr quint64 kEncryptHeaderSize = 128;

    // The download quota of a piece: true to go on, false refuses (the
    // request stops with KespCancelled). The download area installs it (a
    // user who is not a paying one counts the piece against the share's
    // allowance or the owner's); without one every piece is allowed.
    using QuotaHook = std::function<bool(const DownloadParameter& params, quint64 bytes)>;
    static void setQuotaHook(QuotaHook hook);

    // params: the caller's, not owned (null: the request stops with code 7).
    // handle: the request's libcurl handle, to read the HTTP status (null in
    // tests that feed blocks themselves).
    explicit DownloadDataParam(DownloadParameter* params, CURL* handle = nullptr);
    ~DownloadDataParam();
    DownloadDataParam(const DownloadDataParam&) = delete;
    DownloadDataParam& operator=(const DownloadDataParam&) = delete;

    // One block of the stream; answers n to go on, 0 to stop the request.
    size_t consume(const char* ptr, size_t n);
    // The end of the request (libcurl's result): reads a stream whose header
    // never completed as the error reply. Answers the code that ended the
    // request (0 none); stores it in the parameter. shortStream() tells
    // whether the stream ended before its FILELENGTH bytes.
    quint64 finish(bool transferSucceeded);

    DownloadParameter* params() const { return m_params; }
    // Data buffered and not yet handed on (header bytes, or a piece being filled).
    void AddData(const char* data, qsizetype length);
    qsizetype GetDataLength() const;
    void AddReadBytes(quint64 bytes) { m_readBytes += bytes; }
    quint64 getReadBytes() const { return m_readBytes; }
    bool bFirstDecrypt() const { return m_bFirstDecrypt; }
    void setBFirstDecrypt(bool value) { m_bFirstDecrypt = value; }

    quint64 code() const { return m_code; }
    bool httpError() const { return m_httpError; }
    bool shortStream() const { return m_shortStream; }
    // The description of why the request failed when libcurl itself did not.
    QString failureText() const;

private:
    // Parses the buffered header; false while it is not whole.
    bool readHeader();
    // Copies file bytes into pieces, handing each full one on.
    void appendPayload(const char* data, qsizetype length);
    void handPiece();
    void stop(quint64 code);
    quint64 remainingToAccept() const;

    DownloadParameter* m_params;
    CURL* m_handle;
    QByteArray m_header;  // the stream's header while it is incomplete
    QByteArray m_piece;   // the piece being filled
    quint64 m_readBytes = 0;
    quint64 m_headerBytes = 0;  // the cipher header consumed in this request
    bool m_bFirstDecrypt = true;
    bool m_httpChecked = false;
    bool m_httpError = false;
    bool m_shortStream = false;
    quint64 m_code = 0;
    bool m_stopNow = false;  // a code that ends the block at once (all but a cancel from the progress object)
};
