#pragma once
// The file digest of an upload, sent as "magicCode" so that the service can
// check the stored file: the MD5 of the file after a transform of every
// 128-byte block (byte k of a block becomes byte + k + 0x44, modulo 256, and
// the block's two 64-byte halves change places; the file's last block is
// padded with zeros to 128 bytes first), as 32 upper-case hexadecimal digits
// followed by "1".
//
// The file is read in chunks of 2 MiB into one buffer. Files up to 15 MiB are
// digested on the caller's thread before the first part is sent; larger ones
// on a thread of their own while the parts go out (ManageUploadMD5 carries
// the text to the requests and joins the thread), or, where the reader of
// the parts reads the whole file in order, from the bytes it reads (Feed).
#include <QString>
#include <QtGlobal>

#include <memory>

class ManageUploadMD5;
class TrueProgressCallback;

class VLMMD5 {
public:
    VLMMD5() = delete;

    // The digest of bytes that arrive in order, in pieces of any length; the
    // pieces themselves are left as they are.
    class Feed {
    public:
        Feed();
        ~Feed();
        Feed(const Feed&) = delete;
        Feed& operator=(const Feed&) = delete;
        void add(const char* data, qint64 length);
        // The digest text of everything added; null when MD5 is not available.
        QString finish();

    private:
        struct Context;
        std::unique_ptr<Context> m_context;
        std::unique_ptr<unsigned char[]> m_scratch;  // a piece being transformed
        qint64 m_held = 0;                           // bytes of an unfinished block at its start
    };

    static constexpr qint64 kChunk = 2097152;
    static constexpr qint64 kBlock = 128;
    static constexpr int kAddend = 0x44;
    // A file larger than this is digested on a thread of its own.
    static constexpr quint64 kThreadThreshold = 15728640;

    // The digest text; null for an empty path, a file that cannot be opened
    // or read, or a cancel (the progress object's bCancelMD5, looked at after
    // each full chunk).
    static QString MD5File(const QString& path, const std::shared_ptr<TrueProgressCallback>& progress);

    // false for an empty path, else true. Above kThreadThreshold the digest
    // runs on a new thread that the manager takes, and the call returns at
    // once; otherwise it runs now. A digest that is not empty is stored with
    // the manager's setMD5.
    static bool CreateFileMD5(const QString& path, quint64 fileSize,
                              const std::shared_ptr<TrueProgressCallback>& progress, ManageUploadMD5& manager);
    // The body of the digest thread.
    static void CreateFileMD5Proc(const QString& path, const std::shared_ptr<TrueProgressCallback>& progress,
                                  ManageUploadMD5& manager);

    // Transforms buffer[0, length) in place and answers the number of bytes
    // to digest: length rounded up to a whole number of blocks, the padding
    // written as zeros and transformed too. The buffer must have room for
    // that padding. 0 for no buffer or length 0.
    static quint64 ModifyBuffer(unsigned char* buffer, quint64 length);
};
