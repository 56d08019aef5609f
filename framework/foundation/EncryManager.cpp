/*
 * Enciphers and deciphers file bodies and finds the password for them. An object works on one
 * server path: CreateHeader or CheckHeader runs InitInfo, which looks in the store, then in the
 * loop-mode cache, then asks the user, and leaves the password in m_nowPSW. The data and buffer
 * methods then use that password, so one of those calls has to succeed first. The static methods
 * take the password as an argument and need no object. Cache slots, loop flag and prompt are
 * shared by the whole process.
 */
#include "EncryManager.h"

#include "CRijndael.h"
#include "LoadString.h"
#include "PasswordMan.h"
#include "VLMMessagebox.h"

#include <QtEndian>

#include <openssl/crypto.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// The shared key slots, the loop flag and the registered prompt. Created on
// first use and never destroyed (worker threads may run during exit).
struct SharedState {
    std::mutex slotMutex;    // guards the two slots
    std::mutex promptMutex;  // at most one key prompt open at a time
    char encryptPSW[EncryManager::kPasswordBufferSize] = {};
    char decryptPSW[EncryManager::kPasswordBufferSize] = {};
    std::atomic<bool> loopMode{false};
    std::atomic<EncryKeyPrompt*> prompt{nullptr};
};

// Initialisation of a local static is thread-safe, so several workers may make the first call
// together. The object is left allocated on purpose: a static destructor could destroy the mutexes
// under a thread that still uses them.
SharedState& shared() {
    static SharedState* state = new SharedState;
    return *state;
}

// OPENSSL_cleanse is used instead of memset because a compiler may drop a memset on memory that is
// not read again.
void clearSlots() {
    SharedState& s = shared();
    std::lock_guard<std::mutex> lock(s.slotMutex);
    OPENSSL_cleanse(s.encryptPSW, sizeof s.encryptPSW);
    OPENSSL_cleanse(s.decryptPSW, sizeof s.decryptPSW);
}

// crc32 with a null buffer returns zlib's starting value, 0, so an empty password has the checksum
// 0.
uint32_t crcOf(const QByteArray& bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    return uint32_t(crc32(crc, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
}

// A password as a C string: up to its first zero byte, at most 63 bytes.
QByteArray asPassword(const QByteArray& bytes) {
    const qsizetype zero = bytes.indexOf('\0');
    return bytes.left(qMin<qsizetype>(zero < 0 ? bytes.size() : zero, EncryManager::kPasswordBufferSize - 1));
}

// Whole blocks through AES-128 one by one, the 0 to 15 bytes after them
// complemented. in and out may be the same buffer.
bool runBody(const char* in, char* out, qsizetype length, const QByteArray& password, bool encrypt) {
    if (length <= 0) return true;
    // For 40 bytes whole is 32: two blocks go through the cipher and bytes 32 to 39 are
    // complemented. Input shorter than 16 bytes makes no key at all, so the password has no effect
    // on it.
    const qsizetype whole = length / 16 * 16;
    if (whole > 0) {
        // The zero fill pads a short password to 16 bytes. A longer one is cut here, while the
        // checksum in the header covers up to 63 bytes, so two passwords with the same first 16
        // bytes give the same cipher key but usually different checksums.
        char key[17] = {};
        const QByteArray pass = asPassword(password);
        std::memcpy(key, pass.constData(), size_t(qMin<qsizetype>(pass.size(), 16)));
        CRijndael cipher;
        const bool keyed = cipher.MakeKey(key, CRijndael::sm_chain0, 16, 16);
        OPENSSL_cleanse(key, sizeof key);
        if (!keyed) return false;
        const bool ok = encrypt ? cipher.Encrypt(in, out, size_t(whole), CRijndael::ECB)
                                : cipher.Decrypt(in, out, size_t(whole), CRijndael::ECB);
        if (!ok) return false;
    }
    // Complementing twice restores the byte, so the same loop serves both directions.
    for (qsizetype i = whole; i < length; ++i) out[i] = char(~static_cast<unsigned char>(in[i]));
    return true;
}

QByteArray runBodyCopy(const QByteArray& data, const QByteArray& password, bool encrypt) {
    // Empty input gives an empty but non-null array, because null is kept for a cipher failure.
    // Callers can tell the two apart with isNull.
    if (data.isEmpty()) return QByteArray("");
    // This constructor makes a deep copy, so out shares its bytes with nobody. constData and data
    // then give the same address and runBody works in place without touching the caller's data.
    QByteArray out(data.constData(), data.size());
    if (!runBody(out.constData(), out.data(), out.size(), password, encrypt)) return QByteArray();
    return out;
}

QByteArray aes128Cbc(const QByteArray& data, const QString& password, bool encrypt) {
    // There is no padding: 32 bytes in give 32 bytes out, and 20 bytes give null.
    if (data.isEmpty() || data.size() % 16 != 0) return QByteArray();
    QByteArray pass = asPassword(password.toUtf8());
    char key[17] = {};
    std::memcpy(key, pass.constData(), size_t(qMin<qsizetype>(pass.size(), 16)));
    OPENSSL_cleanse(pass.data(), size_t(pass.size()));
    CRijndael cipher;
    // The first 16 bytes of data serve as the chaining value and still go through the cipher as
    // the first block; they are neither stripped nor prepended.
    const bool keyed = cipher.MakeKey(key, data.constData(), 16, 16);
    OPENSSL_cleanse(key, sizeof key);
    if (!keyed) return QByteArray();
    QByteArray out(data.size(), Qt::Uninitialized);
    const bool ok = encrypt ? cipher.Encrypt(data.constData(), out.data(), size_t(data.size()), CRijndael::CBC)
                            : cipher.Decrypt(data.constData(), out.data(), size_t(data.size()), CRijndael::CBC);
    return ok ? out : QByteArray();
}

}  // namespace

// ---- EncryptHeaderInfo ----

QByteArray EncryptHeaderInfo::toBytes() const {
    // Fields are written at fixed offsets 0, 4, 8 and 12, and 12 + 116 fills the 128 bytes
    // exactly. Copying the struct instead would tie the file format to the byte order of the
    // machine.
    QByteArray out(EncryManager::kHeaderSize, '\0');
    qToLittleEndian<quint32>(iSize, out.data());
    qToLittleEndian<quint32>(dwVersion, out.data() + 4);
    qToLittleEndian<quint32>(dwCRCPSW, out.data() + 8);
    std::memcpy(out.data() + 12, btReserve, sizeof btReserve);
    return out;
}

// Reads 128 bytes without a length check, so the caller has to make sure they are there, as
// CheckHeader does.
EncryptHeaderInfo EncryptHeaderInfo::fromBytes(const char* bytes) {
    EncryptHeaderInfo h;
    h.iSize = qFromLittleEndian<quint32>(bytes);
    h.dwVersion = qFromLittleEndian<quint32>(bytes + 4);
    h.dwCRCPSW = qFromLittleEndian<quint32>(bytes + 8);
    std::memcpy(h.btReserve, bytes + 12, sizeof h.btReserve);
    return h;
}

// ---- Class methods ----

void EncryManager::SetEnterEncryKeyProc(EncryKeyPrompt* proc) { shared().prompt.store(proc); }

void EncryManager::EnterLoopMode() {
    shared().loopMode.store(true);
    clearSlots();
}

void EncryManager::LeaveLoopMode() {
    shared().loopMode.store(false);
    clearSlots();
}

bool EncryManager::BufferCrc32(const void* buffer, uint32_t bufferLength, uint32_t* outCRC32Value) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // With no buffer or a zero length the starting value 0 is the result. The return value is true
    // in either case and says nothing about the input.
    if (buffer && bufferLength) crc = crc32(crc, static_cast<const Bytef*>(buffer), uInt(bufferLength));
    if (outCRC32Value) *outCRC32Value = uint32_t(crc);
    return true;
}

QByteArray EncryManager::EncryptDataWithPassword(const QByteArray& data, const QString& password) {
    QByteArray pass = password.toUtf8();
    QByteArray out = runBodyCopy(data, pass, true);
    OPENSSL_cleanse(pass.data(), size_t(pass.size()));
    return out;
}

QByteArray EncryManager::DecryptDataWithPassword(const QByteArray& data, const QString& password) {
    QByteArray pass = password.toUtf8();
    QByteArray out = runBodyCopy(data, pass, false);
    OPENSSL_cleanse(pass.data(), size_t(pass.size()));
    return out;
}

QByteArray EncryManager::EncryptDataWithPasswordBytes(const QByteArray& data, const QByteArray& password) {
    return runBodyCopy(data, password, true);
}

QByteArray EncryManager::DecryptDataWithPasswordBytes(const QByteArray& data, const QByteArray& password) {
    return runBodyCopy(data, password, false);
}

bool EncryManager::EncryptBufferWithPasswordBytes(char* buffer, qsizetype length, const QByteArray& password) {
    return (buffer || length == 0) && runBody(buffer, buffer, length, password, true);
}

bool EncryManager::DecryptBufferWithPasswordBytes(char* buffer, qsizetype length, const QByteArray& password) {
    return (buffer || length == 0) && runBody(buffer, buffer, length, password, false);
}

QByteArray EncryManager::EncryptAES128WithPassword(const QByteArray& data, const QString& password) {
    return aes128Cbc(data, password, true);
}

QByteArray EncryManager::DecryptAES128WithPassword(const QByteArray& data, const QString& password) {
    return aes128Cbc(data, password, false);
}

// ---- One file ----

EncryManager::EncryManager() = default;

EncryManager::EncryManager(const QString& svrFilePath) { InitWithPath(svrFilePath); }

EncryManager::~EncryManager() { clearCurrentPassword(); }

// Drops the password along with the old path. SetSvrPath changes the path alone and keeps the
// password that is held.
void EncryManager::InitWithPath(const QString& svrFilePath) {
    clearCurrentPassword();
    m_svrFilePath = svrFilePath;
}

void EncryManager::SetSvrPath(const QString& svrFilePath) { m_svrFilePath = svrFilePath; }

QByteArray EncryManager::currentPassword() const {
    // The search stops at byte 63 at the latest, so the result is bounded even without a
    // terminator. The copy holds the password in clear, and the callers wipe it after use.
    return QByteArray(m_nowPSW, qsizetype(strnlen(m_nowPSW, sizeof m_nowPSW - 1)));
}

void EncryManager::setCurrentPassword(const QByteArray& password) {
    const QByteArray pass = asPassword(password);
    // Clearing the whole buffer first leaves no tail of a longer old password and provides the
    // terminator, as asPassword returns at most 63 of the 64 bytes.
    clearCurrentPassword();
    std::memcpy(m_nowPSW, pass.constData(), size_t(pass.size()));
}

void EncryManager::clearCurrentPassword() { OPENSSL_cleanse(m_nowPSW, sizeof m_nowPSW); }

QByteArray EncryManager::CreateHeader() {
    // Starts from a fresh header so that nothing from an earlier file stays in it. The checksum
    // can be set only after InitInfo, which determines the password.
    m_headerInfo = EncryptHeaderInfo();
    if (!InitInfo(true)) return QByteArray();
    QByteArray pass = currentPassword();
    m_headerInfo.dwCRCPSW = crcOf(pass);
    OPENSSL_cleanse(pass.data(), size_t(pass.size()));
    return m_headerInfo.toBytes();
}

bool EncryManager::CheckHeader(const QByteArray& data) {
    if (data.size() < kHeaderSize) return false;
    // The header must be loaded before InitInfo, because the password search compares candidates
    // with its dwCRCPSW.
    m_headerInfo = EncryptHeaderInfo::fromBytes(data.constData());
    return InitInfo(false);
}

// The store, then (in loop mode) the cached key of this direction. A stored
// password counts when enciphering, or when its CRC matches the header.
bool EncryManager::LookUpPassword(bool isEncrypt, PasswordMan& store) {
    QByteArray stored;
    if (store.GetPassword(m_svrFilePath, isEncrypt, stored)) {
        const bool counts = isEncrypt || crcOf(stored) == m_headerInfo.dwCRCPSW;
        if (counts) setCurrentPassword(stored);
        OPENSSL_cleanse(stored.data(), size_t(stored.size()));
        if (counts) return true;
    }
    SharedState& s = shared();
    if (!s.loopMode.load()) return false;
    char slot[kPasswordBufferSize];
    {
        // The lock is held just for the copy, and the checksum is worked out on the private copy
        // afterwards.
        std::lock_guard<std::mutex> lock(s.slotMutex);
        std::memcpy(slot, isEncrypt ? s.encryptPSW : s.decryptPSW, sizeof slot);
    }
    slot[kPasswordBufferSize - 1] = '\0';
    bool counts = false;
    if (slot[0] != '\0') {
        const QByteArray cached(slot, qsizetype(strlen(slot)));
        counts = crcOf(cached) == m_headerInfo.dwCRCPSW;
        if (counts) setCurrentPassword(cached);
    }
    OPENSSL_cleanse(slot, sizeof slot);
    return counts;
}

// Called by InitInfo with promptMutex held through the whole dialogue. That mutex is not
// recursive, so a prompt must not itself start an InitInfo that needs to ask for a key.
bool EncryManager::PromptForPassword(bool isEncrypt, PasswordMan& store) {
    EncryKeyPrompt* prompt = shared().prompt.load();
    if (!prompt) return false;
    QString key;
    if (!prompt->EnterEncryKeyProc(key, isEncrypt)) return false;
    QByteArray candidate;
    for (;;) {
        candidate = asPassword(key.toUtf8());
        key.fill(QChar(u'\0'));
        // When enciphering, the key is taken as entered, since there is no file to check it
        // against. When deciphering, its checksum has to match the header, unless the header holds
        // 0; otherwise the message is shown and the user is asked again until a key matches or the
        // prompt is cancelled.
        if (isEncrypt || m_headerInfo.dwCRCPSW == 0 || crcOf(candidate) == m_headerInfo.dwCRCPSW) break;
        OPENSSL_cleanse(candidate.data(), size_t(candidate.size()));
        VLMMessagebox::InitWithMessage(
            QStringLiteral(""),
            LoadString::GetValueByKey(QStringLiteral("EncryKeyError"), QStringLiteral("EncryKeyError")), 0);
        key.clear();
        if (!prompt->EnterEncryKeyProc(key, false)) return false;
    }
    setCurrentPassword(candidate);
    store.SetPassword(m_svrFilePath, isEncrypt, candidate);
    OPENSSL_cleanse(candidate.data(), size_t(candidate.size()));
    return true;
}

bool EncryManager::InitInfo(bool isEncrypt) {
    PasswordMan store;
    SharedState& s = shared();
    // Held from the prompt until the key is in the cache slot, so that a
    // thread that waited for the prompt finds the key there.
    std::unique_lock<std::mutex> promptLock(s.promptMutex, std::defer_lock);
    // The first look is made without the prompt lock, so files whose key is already known do not
    // wait behind an open prompt.
    bool found = LookUpPassword(isEncrypt, store);
    if (!found) {
        promptLock.lock();
        // A thread that waited here may find the key another one just got.
        found = LookUpPassword(isEncrypt, store) || PromptForPassword(isEncrypt, store);
    }
    if (!found) {
        // A failed search must not leave the password of an earlier file in the object.
        clearCurrentPassword();
        return false;
    }
    if (s.loopMode.load()) {
        std::lock_guard<std::mutex> lock(s.slotMutex);
        std::memcpy(isEncrypt ? s.encryptPSW : s.decryptPSW, m_nowPSW, sizeof m_nowPSW);
    }
    if (promptLock.owns_lock()) promptLock.unlock();
    if (isEncrypt) {
        // A later download of this file finds the key it was enciphered with.
        QByteArray pass = currentPassword();
        store.SetPathPassword(m_svrFilePath, pass);
        OPENSSL_cleanse(pass.data(), size_t(pass.size()));
    }
    return true;
}

QByteArray EncryManager::EncryptData(const QByteArray& data) const {
    QByteArray pass = currentPassword();
    QByteArray out = runBodyCopy(data, pass, true);
    OPENSSL_cleanse(pass.data(), size_t(pass.size()));
    return out;
}

QByteArray EncryManager::DecryptData(const QByteArray& data) const {
    QByteArray pass = currentPassword();
    QByteArray out = runBodyCopy(data, pass, false);
    OPENSSL_cleanse(pass.data(), size_t(pass.size()));
    return out;
}

bool EncryManager::EncryptBuffer(char* buffer, qsizetype length) const {
    QByteArray pass = currentPassword();
    const bool ok = EncryptBufferWithPasswordBytes(buffer, length, pass);
    OPENSSL_cleanse(pass.data(), size_t(pass.size()));
    return ok;
}

bool EncryManager::DecryptBuffer(char* buffer, qsizetype length) const {
    QByteArray pass = currentPassword();
    const bool ok = DecryptBufferWithPasswordBytes(buffer, length, pass);
    OPENSSL_cleanse(pass.data(), size_t(pass.size()));
    return ok;
}
