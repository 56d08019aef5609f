#pragma once
// The service emulator as a one-line test fixture.
//
//   vlmtest::Emulator emu;                 // temp data folder, test seed, free port, started
//   vlmtest::FixtureBundle bundle;
//   emu.applyToBundle(bundle);             // setting.plist: Host1 = Host2 = the working host
//   const auto ann = emu.normalUser();     // name, e-mail, password of the test seed
//
// The emulator is a real HTTP peer on 127.0.0.1 (its own threads, in this
// process) with two listeners, as the service has two hosts: the working host
// (hostPort(): the settings page and /api/Redirect.aspx only) and the
// web-application host that the redirect names (webHostPort(): every other
// page). A page asked on the other host answers 404. Test controls are direct
// calls with the same effect as the "/__emulator/" pages:
//
// Request log -- every API and web request in arrival order: listener,
// method, path, raw query, headers, the body's first 4 KiB with its full size
// and SHA-256, the session id the emulator took from it, and its violations.
// Control pages are not logged. logBodyDigests(false) leaves the SHA-256 out
// (benchmarks: on an upload it costs about as much as storing the bytes).
// waitForRequests(page, n) waits until n requests of the page are logged (an
// in-process call only: a test waits on what arrived, not on the clock).
//
// Violations -- every request is checked against the wire's rules (session id
// in "?sesID=", POST with the form Content-Type and a Content-Length, field
// names as the page spells them, every value escaped exactly as the client
// escapes it, the page's host). A breach is served all the same and recorded:
// violations() lists them, expectNoViolations() fails the running test on any
// (client tests call it when they end). clearRequests() and reset() clear them.
//
// Faults -- per page path (compared without regard to case, e.g.
// "/api/file/GetFolderFileList.aspx") or "*" for every page; `times` is the
// number of requests a fault applies to (-1: until cleared):
//   setDelay            wait before answering (also a stall beyond the client's 120 s limit);
//                       endDelays() answers the requests logged so far that still wait, so
//                       that a test can hold a reply for minutes and end the hold itself
//   failWithHttp500     HTTP 500 with a short error text (no RETURN_STATUS), or,
//                       with statusZeroBody, with "<P>RETURN_STATUS=0</P>" as its body
//   redirectToErrorPage 302 to "/errorpage.aspx?aspxerrorpath=<page>", whose body names that address
//   forceStatus         the next `count` requests get only RETURN_STATUS=<status> (and a
//                       RETURN_STATUSDESCR); the page itself does nothing
//   cutConnectionAfter  the reply header promises the whole body, then the connection is
//                       closed after `bytes` bytes of it
//   limitBandwidth      the reply body is sent at most `bytesPerSecond`
//   setFault            all of the above at once
//
// Sessions -- expireSessions(user, renewable): every live session of the
// user answers RETURN_STATUS=1 on the next API call; `renewable` lets a
// renewal (relogon=true) bring it back with status 0, otherwise the renewal
// answers 1 too. revokeTrustedDevices(user) makes the user's next logon
// need two-factor confirmation again (status 69, when the user has it on).
// passTwoFactor(sessionId) does what passing the two-factor web page does:
// the next VerifyDevice.aspx of that session confirms it.
// expireSessionAfter(sessionId, n, renewable): the session answers n more
// requests, then expires. advanceClock(seconds) moves the clock of session
// time-outs, logon lock-outs, locks and copies' created times. A renewal
// always hands out a new session id.
//
// Replies -- compressAllReplies(true) sends every API reply in the compressed
// form, not only those that asked with velmorazip=true; useGzip(true) picks the
// gzip form over length + zlib. overrideSetting("RETURN_GZIP", "0") changes a
// value of the settings page. listingExtraKeys(true) puts keys the client
// does not read between the fourteen of every listed item.
// Folder times follow changes below them, as the service's do: every item
// added, changed, moved or removed sets the modify time of each folder above
// it (both parents of a move, up to the storage root) to the service's now;
// on by default and after reset(); folderTimesFollow(false) turns it off.
// nextVersionIds(first): the versions made from now on (an upload or a
// rollback that replaces a file's bytes) take the ids first, first + 1, ...
// (the service's ids are unsigned 64-bit: this reaches those above 2^63);
// 0, as after reset(), gives the catalogue's own again.
//
// Transfers -- /api/file/Upload.aspx (parts of one file, and batches),
// /api/file/Upload_dropbox.aspx and the download stream /file/DF.aspx. The
// per-page faults above apply to them too (cut, delay, bandwidth cap per
// connection, session expiry). Their own switches:
//   splitDownloadHeader   the stream's first write holds only `bytes` of its text header;
//                         the rest (with the first file bytes) follows `pauseMs` later
//   clampDownloads        a span beyond the file's end is answered with FILELENGTH = the
//                         bytes left instead of status 13
//   shortenDownloads      the DF reply ends after `payloadBytes` file bytes as a whole HTTP
//                         reply (Content-Length to match), FILELENGTH still the full count
//   failDownloadWithHttp500  the n-th DF request from now (1: the next) answers HTTP 500
//                         whose body is the sound stream
//   unreadableDownloads   the next `times` DF requests (-1: all, 0: off) get the reply of
//                         stored bytes that cannot be read (BEGINSTATUSCODE="2"), naming
//                         FILELENGTH="<length>" when `length` is 0 or more
//   forceUploadStatus     the next `count` requests to the page (-1: all) get only
//                         RETURN_STATUS=<status>, or with status -1 a reply without
//                         RETURN_STATUS; the page stores nothing
//   conflictMode          74 when previousModifyTime is more than 2 s from the stored file's time
//   sameFileMode          24 to a first part whose magicCode and fileSize match the stored file
//   checkMagicCode        a finished upload's magicCode is checked (on; 9 on a mismatch)
//   keepGzipParts         each gzip part that inflated cleanly is also written, as received,
//                         to <dir>/<offset>.gz (a part sent again replaces it); "" off
// Files: placeFile puts a local file into a user's storage (folders made as
// needed); storedFilePath names the file holding a stored file's bytes (to
// compare with cmp); dropboxDir is where the drop-box page stores
// (<dropboxID>/<Subfolder>/<name>). sinkUrl is a page of the web-application
// host that reads any body, counts it (sinkBytes) and drops it: the baseline
// of upload benchmarks.
//
// Operations -- setOperationPace(ms): each copy, move, delete and folder
// emptying waits `ms` after each item, so that a test can watch its progress
// (GetProgress.aspx) and stop it (action=stop, which ends the operation with
// status 6). 0 (the default) runs them at once.
//
// Locks -- lockFile(holder, path, owner, seconds): `holder` holds the file at
// `path` of `owner`'s storage ("/Projects/plan.txt", names as users see them;
// the holder's own storage when `owner` is empty) for `seconds` on the
// service's clock; unlockFile(path, owner) takes it away. Delete, move, file
// edits and rollbacks of other users are refused while it holds.
//
// Mails -- mails() lists what the service was asked to send (share
// notifications, SendEmail.aspx, free-try welcomes, logon details), oldest first.
//
// reset() empties the log, clears faults and overrides, and rebuilds the data
// from the seed (all sessions end).
#include "TestHome.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include <functional>

namespace velmora {
class Service;
class PageRegistry;
}  // namespace velmora

namespace vlmtest {

// A user of the seed, with the password in the clear as the seed gives it.
struct EmulatorUser {
    QString role;  // "normal", "twofactor", "subuser", "second", "groupadmin", "inactive"
    QString name;
    QString email;
    QString password;
    QString type;  // account type letter
    quint64 customerId = 0;
    quint64 parentId = 0;
    bool twoFactor = false;
    bool isNull() const { return name.isEmpty(); }
};

struct EmulatorRequest {
    quint64 seq = 0;
    QString method;
    QString path;
    QByteArray query;  // raw
    QList<QPair<QByteArray, QByteArray>> headers;
    QString listener;  // "working" or "webapp"
    QByteArray body;   // raw, its first 4 KiB (whole for every present client test)
    quint64 bodySize = 0;
    QByteArray bodySha256;  // hex, of the whole body
    QString sessionId;
    QStringList violations;

    QByteArray header(const QByteArray& name) const;  // no regard to case; "" when missing
    // A parameter of the body (else of the query), decoded the service's way:
    // names without regard to case, lenient %XY, "+" kept. Null when missing.
    QString param(const QString& name) const;
};

struct EmulatorMail {
    QString sender;  // account name, "" for the service itself
    QString recipients;
    QString subject;
    QString body;
};

// An account's quotas (bytes) and balances; empty fields stay as they are.
// usedSpace is what the account shows used now (later uploads add to it); a
// set maxDownloadBytes is counted and enforced by the download page (16).
struct EmulatorAccount {
    std::optional<qint64> maxSpace;
    std::optional<qint64> usedSpace;
    std::optional<qint64> maxDownloadBytes;
    std::optional<qint64> usedDownloadBytes;
    std::optional<double> cashBalance;
    std::optional<double> svcCouponBalance;
    std::optional<double> creditLine;
    QString type;  // "" keeps the account's type
};
struct EmulatorFault {
    int delayMs = 0;
    bool http500 = false;
    bool errorPageRedirect = false;
    bool http500StatusZero = false;  // the HTTP 500's body is "<P>RETURN_STATUS=0</P>"
    int forcedStatus = -1;           // -1: none
    int forcedStatusCount = 1;       // -1: every request
    QString statusText;              // the reply is only RETURN_STATUS=<text>, a status that is no number
    qint64 cutAfterBytes = -1;
    qint64 bytesPerSecond = 0;
    int times = -1;
};

class Emulator {
public:
    Emulator();  // temp data folder, the default test seed, port 0, started
    explicit Emulator(const QString& seedFile);
    // With page families of the test's own beside the emulator's.
    Emulator(const QString& seedFile, std::function<void(velmora::PageRegistry&)> extraPages);
    // TLS on both listeners with the given certificate and key (PEM files,
    // see TestCertificates); the addresses then say https.
    Emulator(const QString& seedFile, const QString& tlsCertFile, const QString& tlsKeyFile);
    ~Emulator();  // stops it
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    bool isRunning() const;
    QString hostPort() const;  // "127.0.0.1:PORT" of the working host
    quint16 port() const;
    QString baseUrl() const;      // "http://127.0.0.1:PORT"
    QString webHostPort() const;  // the web-application host
    quint16 webPort() const;
    QString webBaseUrl() const;
    QString dataDir() const;
    QString seedFile() const;
    void applyToBundle(FixtureBundle& bundle) const;  // setting.plist: Host1 = Host2 = hostPort()

    // The default test seed (service/seeds/test.json).
    static QString defaultSeedFile();

    // Users of the seed.
    QList<EmulatorUser> users() const;
    EmulatorUser user(const QString& roleOrName) const;  // by role, else by name; null when none
    EmulatorUser normalUser() const { return user(QStringLiteral("normal")); }
    EmulatorUser twoFactorUser() const { return user(QStringLiteral("twofactor")); }
    EmulatorUser subUser() const { return user(QStringLiteral("subuser")); }
    EmulatorUser secondUser() const { return user(QStringLiteral("second")); }

    // Request log.
    QList<EmulatorRequest> requests() const;
    QList<EmulatorRequest> requests(const QString& page) const;  // path compared without case
    void clearRequests();
    // Waits until the log holds `count` requests of the page (path compared
    // without case); no time limit: a request that never comes is a hang the
    // test runner's time-out ends.
    void waitForRequests(const QString& page, int count) const;
    // The most requests of the page served at once (from the moment a request
    // is logged until its reply is handed back) since the log was cleared.
    int peakConcurrent(const QString& page) const;

    // Breaches of the wire, one line each ("#seq METHOD path: reason").
    QStringList violations() const;
    // Fails the running test (ADD_FAILURE) for each violation, then clears them.
    void expectNoViolations();

    // Faults.
    void setFault(const QString& page, const EmulatorFault& fault);
    // Only the page's requests naming the item (parentPath, folderPath,
    // filePath or path).
    void setFault(const QString& page, const QString& itemPath, const EmulatorFault& fault);
    void setDelay(const QString& page, int ms, int times = -1);
    void failWithHttp500(const QString& page, int times = -1, bool statusZeroBody = false);
    void redirectToErrorPage(const QString& page, int times = -1);
    void forceStatus(const QString& page, int status, int count = 1);
    // The page answers a status that is no number ("RETURN_STATUS=<text>").
    void answerUnreadableStatus(const QString& page, const QString& text = QStringLiteral("Error"), int times = -1);
    void cutConnectionAfter(const QString& page, qint64 bytes, int times = -1);
    void limitBandwidth(const QString& page, qint64 bytesPerSecond, int times = -1);
    void clearFault(const QString& page);
    void clearFaults();
    void endDelays();

    // Replies and settings.
    void compressAllReplies(bool on);
    void useGzip(bool on);
    void overrideSetting(const QString& key, const QString& value);
    void listingExtraKeys(bool on);
    void folderTimesFollow(bool on);
    void nextVersionIds(quint64 first);
    void logBodyDigests(bool on);  // off: the log's bodySha256 stays empty (benchmarks)

    // Sessions and devices.
    int expireSessions(const QString& userName, bool renewable);  // returns how many
    void expireSession(const QString& sessionId, bool renewable);
    void revokeTrustedDevices(const QString& userName);
    void passTwoFactor(const QString& sessionId);
    void expireSessionAfter(const QString& sessionId, int requests, bool renewable);
    void advanceClock(qint64 seconds);
    // Quotas, balances and type of a user's account (the balance, upload and
    // download pages honour them); ADD_FAILURE for an unknown user.
    void setAccount(const QString& userName, const EmulatorAccount& account);
    QStringList liveSessions(const QString& userName) const;

    // Transfers.
    void splitDownloadHeader(qint64 bytes, int pauseMs = 200, int times = -1);  // bytes < 0: off
    void clampDownloads(bool on);
    void shortenDownloads(qint64 payloadBytes, int times = -1);  // payloadBytes < 0: off
    void failDownloadWithHttp500(int nth);
    void unreadableDownloads(int times, qint64 length = -1);
    void forceUploadStatus(int status, int count = 1,
                           const QString& page = QStringLiteral("/api/file/Upload.aspx"));  // count 0: off
    void conflictMode(bool on);
    void sameFileMode(bool on);
    void checkMagicCode(bool on);
    void keepGzipParts(const QString& dir);  // "" off
    // The item id, 0 on failure (with ADD_FAILURE). `servicePath` in service
    // form ("\Docs\a.bin"), names in token form.
    quint64 placeFile(const QString& userName, const QString& servicePath, const QString& localFile,
                      const QDateTime& modified);
    QString storedFilePath(const QString& userName, const QString& servicePath) const;  // "" when none
    // The id of the user's folder at `servicePath` (made when missing); 0 on
    // failure (with ADD_FAILURE).
    quint64 folderId(const QString& userName, const QString& servicePath);
    // An item stored under `name` as it stands (any bytes: "..", "a/b", a
    // NUL, which no request can make) in the folder `parentId`; a file holds
    // `content`. The item id, 0 on failure (with ADD_FAILURE).
    quint64 placeRawItem(const QString& userName, quint64 parentId, const std::string& name, bool folder,
                         const QByteArray& content, const QDateTime& modified);
    QString dropboxDir() const;
    QString sinkUrl() const;
    quint64 sinkBytes() const;
    //
    // Operations, locks and mails.
    void setOperationPace(int msPerItem);
    bool lockFile(const QString& holder, const QString& path, const QString& owner = QString(),
                  qint64 seconds = 4 * 3600);
    bool unlockFile(const QString& path, const QString& owner);
    QList<EmulatorMail> mails() const;

    void reset();

    velmora::Service& service();

private:
    void start(const QString& seedFile, std::function<void(velmora::PageRegistry&)> extraPages = {},
               const QString& tlsCertFile = QString(), const QString& tlsKeyFile = QString());

    QTemporaryDir m_dir;
    QString m_seed;
    std::unique_ptr<velmora::Service> m_service;
};

}  // namespace vlmtest
