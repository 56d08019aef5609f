#pragma once
// Client-side encryption of files kept in encrypted server folders.
//
// An encrypted file is a 128-byte header followed by the file's bytes: every
// whole 16-byte block enciphered alone with AES-128 (electronic codebook)
// under the password padded or cut to 16 bytes, the last 0 to 15 bytes
// complemented. The body is exactly as long as the plain file. Files on the
// server are made this way, so the format is kept byte for byte.
//
// The password comes from the password store (PasswordMan), from the
// per-process cache while loop mode is on, or from the user through the
// prompt that the application registers.
#include <QByteArray>
#include <QString>

#include <cstdint>

class PasswordMan;

// Header of an encrypted file; all integers little-endian on disk.
struct EncryptHeaderInfo {
    uint32_t iSize = 128;
    uint32_t dwVersion = 0x01321AF2;
    uint32_t dwCRCPSW = 0;  // zlib CRC-32 of the password's bytes
    unsigned char btReserve[116] = {};

    QByteArray toBytes() const;
    static EncryptHeaderInfo fromBytes(const char* bytes);  // 128 bytes
};

// The prompt that asks the user for an encryption key, registered by the
// application with EncryManager::SetEnterEncryKeyProc. It is called on the
// transfer worker thread; an implementation that shows windows hands them to
// the GUI thread and waits.
class EncryKeyPrompt {
public:
    virtual ~EncryKeyPrompt() = default;
    // True with the key the user entered, false when the user cancelled.
    // isEncrypt: the key to encipher with (true) or of files being deciphered.
    virtual bool EnterEncryKeyProc(QString& key, bool isEncrypt) = 0;
};

class EncryManager {
public:
    static constexpr int kHeaderSize = 128;
    static constexpr uint32_t kVersion = 0x01321AF2;
    static constexpr int kPasswordBufferSize = 64;  // 63 bytes and a terminator

    EncryManager();
    explicit EncryManager(const QString& svrFilePath);
    ~EncryManager();
    EncryManager(const EncryManager&) = delete;
    EncryManager& operator=(const EncryManager&) = delete;

    // ---- Process-wide ----
    // Registers the key prompt (not owned); null removes it. Unregister it only
    // when no transfer can still call it.
    static void SetEnterEncryKeyProc(EncryKeyPrompt* proc);
    // Loop mode reuses the last key accepted in each direction for later files
    // until it is left; both switches empty the two cached keys.
    static void EnterLoopMode();
    static void LeaveLoopMode();

    static bool BufferCrc32(const void* buffer, uint32_t bufferLength, uint32_t* outCRC32Value);

    // The body rule over any buffer, with the key made from the password's
    // UTF-8 bytes. Null or empty input gives empty data.
    static QByteArray EncryptDataWithPassword(const QByteArray& data, const QString& password);
    static QByteArray DecryptDataWithPassword(const QByteArray& data, const QString& password);
    // The same with the password as raw bytes (read up to a zero byte).
    static QByteArray EncryptDataWithPasswordBytes(const QByteArray& data, const QByteArray& password);
    static QByteArray DecryptDataWithPasswordBytes(const QByteArray& data, const QByteArray& password);
    // In place over a buffer of any length.
    static bool EncryptBufferWithPasswordBytes(char* buffer, qsizetype length, const QByteArray& password);
    static bool DecryptBufferWithPasswordBytes(char* buffer, qsizetype length, const QByteArray& password);

    // AES-128 in CBC over the whole data, the first 16 bytes of the data being
    // the initial chaining value. Null unless the length is a non-zero
    // multiple of 16.
    static QByteArray EncryptAES128WithPassword(const QByteArray& data, const QString& password);
    static QByteArray DecryptAES128WithPassword(const QByteArray& data, const QString& password);

    // ---- One file ----
    void InitWithPath(const QString& svrFilePath);
    void SetSvrPath(const QString& svrFilePath);
    QString svrFilePath() const { return m_svrFilePath; }
    void setSvrFilePath(const QString& path) { SetSvrPath(path); }

    // The 128 header bytes of a new encrypted file; null when no password
    // could be had.
    QByteArray CreateHeader();
    // True when a password matching the header (the first 128 bytes of the
    // data) is now held; false also for data shorter than the header.
    bool CheckHeader(const QByteArray& data);
    // Finds the password for enciphering (true) or deciphering (false).
    bool InitInfo(bool isEncrypt);

    QByteArray EncryptData(const QByteArray& data) const;
    QByteArray DecryptData(const QByteArray& data) const;
    bool EncryptBuffer(char* buffer, qsizetype length) const;
    bool DecryptBuffer(char* buffer, qsizetype length) const;

    const EncryptHeaderInfo& headerInfo() const { return m_headerInfo; }

private:
    QByteArray currentPassword() const;
    void setCurrentPassword(const QByteArray& password);
    void clearCurrentPassword();
    bool LookUpPassword(bool isEncrypt, PasswordMan& store);
    bool PromptForPassword(bool isEncrypt, PasswordMan& store);

    EncryptHeaderInfo m_headerInfo;
    char m_nowPSW[kPasswordBufferSize] = {};
    QString m_svrFilePath;
};
