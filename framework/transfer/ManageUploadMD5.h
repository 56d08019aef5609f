#pragma once
// Carries the file digest of one upload ("magicCode") from the thread that
// computes it to the part requests, which read whatever is ready when they
// are built: the text stays empty until the digest is done.
//
// One manager per upload call. A digest on a thread of its own (files above
// VLMMD5::kThreadThreshold) is handed to the manager, which joins it in
// waitingMD5ThreadFinish and, at the latest, in its destructor: the thread
// never outlives the manager it writes to.
#include <QString>

#include <mutex>
#include <thread>

class ManageUploadMD5 {
public:
    ManageUploadMD5() = default;
    ~ManageUploadMD5();
    ManageUploadMD5(const ManageUploadMD5&) = delete;
    ManageUploadMD5& operator=(const ManageUploadMD5&) = delete;

    // The digest text, "" until it is set.
    QString getMD5() const;
    void setMD5(const QString& md5);

    // Takes the thread computing the digest (at most one per manager).
    void setCurrentThread(std::thread&& thread);
    // Returns once the digest thread (if any) has ended.
    void waitingMD5ThreadFinish();

    // The reader of the parts digests the file as it reads it (no thread of
    // its own): set before the reader starts.
    void setFedByReader(bool on) { m_fedByReader = on; }
    bool fedByReader() const { return m_fedByReader; }

private:
    mutable std::mutex m_lock;  // m_strMD5
    QString m_strMD5 = QStringLiteral("");
    std::mutex m_threadLock;  // m_md5Thread
    std::thread m_md5Thread;
    bool m_fedByReader = false;
};
