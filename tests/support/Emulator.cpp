/*
 * Runs a velmora::Service inside the test process and wraps it for tests in Qt types. All
 * constructors end in start(), which gives the service a data directory under m_dir and a seed
 * file; the other methods then reach it through m_service, largely by way of its controls(),
 * store() and transfers(). Strings pass between the two sides through qs() and ss() as UTF-8.
 * Several helpers report a refusal with ADD_FAILURE, which fails the test but lets it go on, so a
 * returned 0 or false can still reach the lines that follow.
 */
#include "Emulator.h"

#include <Request.h>
#include <Service.h>
#include <TransferFiles.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace vlmtest {
namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string ss(const QString& s) { return s.toStdString(); }

// Fewer PBKDF2 rounds than the service's default keep the fixture fast; the
// stored form (salted PBKDF2) is the same.
constexpr int kTestIterations = 2000;

}  // namespace

// Header names match without regard to case. The first match wins when a header is repeated, and
// an absent one gives a null array.
QByteArray EmulatorRequest::header(const QByteArray& name) const {
    for (const auto& [k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

QString EmulatorRequest::param(const QString& name) const {
    // The body comes before the query: with id=1 in the body and id=2 in the query the result is
    // 1. A name found in neither gives a null string, which callers test with isNull(), as
    // fullLogons() does.
    const auto body_ = velmora::Params::parse(body.toStdString());
    if (auto v = body_.find(ss(name))) return qs(*v);
    const auto query_ = velmora::Params::parse(query.toStdString());
    if (auto v = query_.find(ss(name))) return qs(*v);
    return {};
}

QString Emulator::defaultSeedFile() { return QStringLiteral(VELMORA_SERVICE_SEED_DIR "/test.json"); }

Emulator::Emulator() : Emulator(defaultSeedFile()) {}

Emulator::Emulator(const QString& seedFile) { start(seedFile); }

Emulator::Emulator(const QString& seedFile, std::function<void(velmora::PageRegistry&)> extraPages) {
    start(seedFile, std::move(extraPages));
}

Emulator::Emulator(const QString& seedFile, const QString& tlsCertFile, const QString& tlsKeyFile) {
    start(seedFile, {}, tlsCertFile, tlsKeyFile);
}

Emulator::~Emulator() {
    if (m_service) m_service->stop();
}

void Emulator::start(const QString& seedFile, std::function<void(velmora::PageRegistry&)> extraPages,
                     const QString& tlsCertFile, const QString& tlsKeyFile) {
    m_seed = seedFile;
    m_service = std::make_unique<velmora::Service>();
    if (extraPages) m_service->addPages(std::move(extraPages));
    velmora::ServiceOptions o;
    o.dataDir = ss(m_dir.path() + QStringLiteral("/data"));
    o.seedFile = ss(seedFile);
    o.port = 0;
    o.pbkdf2Iterations = kTestIterations;
    o.keepAliveSeconds = 1;
    o.tlsCertFile = ss(tlsCertFile);
    o.tlsKeyFile = ss(tlsKeyFile);
    std::string error;
    // The test is marked failed but the constructor returns normally; isRunning() tells the caller
    // whether the object can be used.
    if (!m_service->start(o, &error)) ADD_FAILURE() << "the emulator did not start: " << error;
}

bool Emulator::isRunning() const { return m_service && m_service->running(); }
QString Emulator::hostPort() const { return qs(m_service->hostPort()); }
quint16 Emulator::port() const { return static_cast<quint16>(m_service->port()); }
QString Emulator::baseUrl() const { return qs(m_service->baseUrl()); }
QString Emulator::webHostPort() const { return qs(m_service->webHostPort()); }
quint16 Emulator::webPort() const { return static_cast<quint16>(m_service->webPort()); }
QString Emulator::webBaseUrl() const { return qs(m_service->webBaseUrl()); }
QString Emulator::dataDir() const { return qs(m_service->options().dataDir); }
QString Emulator::seedFile() const { return m_seed; }
velmora::Service& Emulator::service() { return *m_service; }

void Emulator::applyToBundle(FixtureBundle& bundle) const {
    bundle.updateSettings({{QStringLiteral("Host1"), hostPort()}, {QStringLiteral("Host2"), hostPort()}});
}

QList<EmulatorUser> Emulator::users() const {
    // The seed file is read again on each call, so these are the users as seeded: a change made
    // with setAccount() does not show here.
    QList<EmulatorUser> out;
    for (const velmora::SeedUser& u : velmora::readSeedUsers(ss(m_seed))) {
        EmulatorUser e;
        e.role = qs(u.role);
        e.name = qs(u.name);
        e.email = qs(u.email);
        e.password = qs(u.password);
        e.type = qs(u.type);
        e.customerId = u.customerId;
        e.parentId = u.parentId;
        e.twoFactor = u.twoFactor;
        out.append(e);
    }
    return out;
}

EmulatorUser Emulator::user(const QString& roleOrName) const {
    // The role is tried against every user before any name is, so a role wins over an equal name
    // earlier in the list. Roles match exactly, names without regard to case; no match gives a
    // default EmulatorUser.
    const QList<EmulatorUser> all = users();
    for (const EmulatorUser& u : all)
        if (u.role == roleOrName) return u;
    for (const EmulatorUser& u : all)
        if (u.name.compare(roleOrName, Qt::CaseInsensitive) == 0) return u;
    return {};
}

// Copies the service's log, so the list is a snapshot: requests that arrive later, or a
// clearRequests(), do not change it.
QList<EmulatorRequest> Emulator::requests() const {
    QList<EmulatorRequest> out;
    for (const velmora::LoggedRequest& r : m_service->controls().requests()) {
        EmulatorRequest e;
        e.seq = r.seq;
        e.method = qs(r.method);
        e.path = qs(r.path);
        e.query = QByteArray::fromStdString(r.query);
        for (const auto& [k, v] : r.headers)
            e.headers.append({QByteArray::fromStdString(k), QByteArray::fromStdString(v)});
        e.listener = qs(r.listener);
        e.body = QByteArray::fromStdString(r.body);
        e.bodySize = r.bodySize;
        e.bodySha256 = QByteArray::fromStdString(r.bodySha256);
        e.sessionId = qs(r.sessionId);
        for (const std::string& v : r.violations) e.violations << qs(v);
        out.append(e);
    }
    return out;
}

QList<EmulatorRequest> Emulator::requests(const QString& page) const {
    QList<EmulatorRequest> out;
    for (const EmulatorRequest& r : requests())
        if (r.path.compare(page, Qt::CaseInsensitive) == 0) out.append(r);
    return out;
}

void Emulator::clearRequests() { m_service->controls().clearRequests(); }

void Emulator::waitForRequests(const QString& page, int count) const {
    // A negative count becomes 0 first; cast straight to size_t, -1 would be a huge number the
    // wait could hardly reach.
    m_service->controls().waitForRequests(ss(page), std::size_t(std::max(count, 0)));
}

QStringList Emulator::violations() const {
    QStringList out;
    // The three strings go in with one arg() call, so a %1 that happens to stand in a path is not
    // taken for a place marker.
    for (const velmora::Violation& v : m_service->controls().violations())
        out << QStringLiteral("#%1 %2 %3: %4").arg(v.seq).arg(qs(v.method), qs(v.path), qs(v.reason));
    return out;
}

void Emulator::expectNoViolations() {
    // Each violation is a failure of its own, so one run shows them all. The request log is
    // emptied afterwards; a test that still needs it has to call requests() first.
    for (const QString& v : violations()) ADD_FAILURE() << "request breaks the wire's rules: " << v.toStdString();
    clearRequests();
}

namespace {
// Turns the test-side fault into the service's form. http500StatusZero alone is enough to get the
// HTTP 500, as it sets both flags. A forcedStatus below 0 means none and leaves the service's
// field at its default, so 0 can be forced as a real status.
velmora::PageFault pageFault(const EmulatorFault& f) {
    velmora::PageFault p;
    p.delayMs = f.delayMs;
    p.http500 = f.http500 || f.http500StatusZero;
    p.http500WithStatusZero = f.http500StatusZero;
    p.errorPageRedirect = f.errorPageRedirect;
    if (f.forcedStatus >= 0) p.forcedStatus = f.forcedStatus;
    p.forcedStatusCount = f.forcedStatusCount;
    p.statusText = ss(f.statusText);
    p.cutAfterBytes = f.cutAfterBytes;
    p.bytesPerSecond = f.bytesPerSecond;
    p.times = f.times;
    return p;
}
}  // namespace

void Emulator::setFault(const QString& page, const EmulatorFault& f) {
    m_service->controls().setFault(ss(page), pageFault(f));
}

void Emulator::setFault(const QString& page, const QString& itemPath, const EmulatorFault& f) {
    m_service->controls().setFault(ss(page), ss(itemPath), pageFault(f));
}

// Like the setters after it, this starts from a fresh EmulatorFault, so the fields it does not set
// keep their defaults. For a delay together with another fault, fill one EmulatorFault and pass it
// to setFault().
void Emulator::setDelay(const QString& page, int ms, int times) {
    EmulatorFault f;
    f.delayMs = ms;
    f.times = times;
    setFault(page, f);
}

void Emulator::failWithHttp500(const QString& page, int times, bool statusZeroBody) {
    EmulatorFault f;
    f.http500 = true;
    f.http500StatusZero = statusZeroBody;
    f.times = times;
    setFault(page, f);
}

void Emulator::redirectToErrorPage(const QString& page, int times) {
    EmulatorFault f;
    f.errorPageRedirect = true;
    f.times = times;
    setFault(page, f);
}

// Here count goes to forcedStatusCount and times keeps its default, unlike in the other setters. A
// negative status forces nothing, since pageFault() skips it.
void Emulator::forceStatus(const QString& page, int status, int count) {
    EmulatorFault f;
    f.forcedStatus = status;
    f.forcedStatusCount = count;
    setFault(page, f);
}

void Emulator::answerUnreadableStatus(const QString& page, const QString& text, int times) {
    EmulatorFault f;
    f.statusText = text;
    f.times = times;
    setFault(page, f);
}

void Emulator::cutConnectionAfter(const QString& page, qint64 bytes, int times) {
    EmulatorFault f;
    f.cutAfterBytes = bytes;
    f.times = times;
    setFault(page, f);
}

void Emulator::limitBandwidth(const QString& page, qint64 bytesPerSecond, int times) {
    EmulatorFault f;
    f.bytesPerSecond = bytesPerSecond;
    f.times = times;
    setFault(page, f);
}

void Emulator::clearFault(const QString& page) { m_service->controls().clearFault(ss(page)); }
void Emulator::clearFaults() { m_service->controls().clearFaults(); }
void Emulator::endDelays() { m_service->endDelays(); }
void Emulator::compressAllReplies(bool on) { m_service->controls().setCompressAll(on); }
void Emulator::useGzip(bool on) { m_service->controls().setGzipCompression(on); }

void Emulator::overrideSetting(const QString& key, const QString& value) {
    m_service->controls().overrideSetting(ss(key), ss(value));
}

int Emulator::expireSessions(const QString& userName, bool renewable) {
    return m_service->expireUserSessions(ss(userName), renewable);
}

void Emulator::setAccount(const QString& userName, const EmulatorAccount& account) {
    velmora::AccountSettings a;
    a.maxSpace = account.maxSpace;
    a.usedSpace = account.usedSpace;
    a.maxDownloadBytes = account.maxDownloadBytes;
    a.usedDownloadBytes = account.usedDownloadBytes;
    a.cashBalance = account.cashBalance;
    a.svcCouponBalance = account.svcCouponBalance;
    a.creditLine = account.creditLine;
    if (!account.type.isEmpty()) a.type = ss(account.type);
    if (!m_service->setAccount(ss(userName), a)) ADD_FAILURE() << "setAccount: no such user " << qPrintable(userName);
}

void Emulator::expireSession(const QString& sessionId, bool renewable) {
    m_service->expireSession(ss(sessionId), renewable);
}

void Emulator::listingExtraKeys(bool on) { m_service->controls().setListingExtraKeys(on); }
void Emulator::folderTimesFollow(bool on) { m_service->setFolderTimesFollow(on); }
void Emulator::nextVersionIds(quint64 first) { m_service->store().setNextVersionId(first); }
void Emulator::logBodyDigests(bool on) { m_service->controls().setBodyDigests(on); }

void Emulator::expireSessionAfter(const QString& sessionId, int requests, bool renewable) {
    m_service->controls().expireSessionAfter(ss(sessionId), requests, renewable);
}

// Moves the service's own clock, not the computer's. lockFile() reads the same clock, so a lock
// placed after advanceClock(60) counts from a minute ahead.
void Emulator::advanceClock(qint64 seconds) { m_service->clock().advance(seconds); }

void Emulator::revokeTrustedDevices(const QString& userName) { m_service->revokeDevices(ss(userName)); }
void Emulator::passTwoFactor(const QString& sessionId) { m_service->passTwoFactor(ss(sessionId)); }

QStringList Emulator::liveSessions(const QString& userName) const {
    QStringList out;
    auto u = m_service->store().userByNameOrEmail(ss(userName));
    // An unknown user gives an empty list, the same as a user without live sessions, so a mistyped
    // name does not fail the test here.
    if (!u) return out;
    for (const velmora::Session& s : m_service->store().sessions())
        if (s.userId == u->id && s.state == velmora::SessionState::Live) out.append(qs(s.id));
    return out;
}

void Emulator::splitDownloadHeader(qint64 bytes, int pauseMs, int times) {
    m_service->transfers().splitHeaderAt(bytes, pauseMs, times);
}
void Emulator::clampDownloads(bool on) { m_service->transfers().setClamp(on); }
void Emulator::shortenDownloads(qint64 payloadBytes, int times) {
    m_service->transfers().shortenStreams(payloadBytes, times);
}
void Emulator::failDownloadWithHttp500(int nth) { m_service->transfers().http500OnRequest(nth); }
void Emulator::unreadableDownloads(int times, qint64 length) {
    m_service->transfers().unreadableDownloads(times, length);
}

void Emulator::forceUploadStatus(int status, int count, const QString& page) {
    velmora::ForcedUpload f;
    if (status >= 0) f.status = status;
    m_service->transfers().forceUploadReply(ss(page), f, count);
}

void Emulator::conflictMode(bool on) { m_service->transfers().setConflictMode(on); }
void Emulator::sameFileMode(bool on) { m_service->transfers().setSameFileMode(on); }
void Emulator::checkMagicCode(bool on) { m_service->transfers().setMagicCheck(on); }
int Emulator::peakConcurrent(const QString& page) const {
    return m_service->controls().peakConcurrent(page.toStdString());
}
void Emulator::keepGzipParts(const QString& dir) { m_service->transfers().setKeepGzipParts(dir.toStdString()); }

quint64 Emulator::placeFile(const QString& userName, const QString& servicePath, const QString& localFile,
                            const QDateTime& modified) {
    std::string error;
    // Times are passed in whole seconds: 12:00:00.900 is placed as 12:00:00, so a test that
    // compares times needs a value without milliseconds. A refusal fails the test and returns 0.
    const auto id = velmora::placeFile(*m_service, ss(userName), ss(servicePath), ss(localFile),
                                       modified.toSecsSinceEpoch(), &error);
    if (!id) ADD_FAILURE() << "the emulator did not take " << ss(localFile) << ": " << error;
    return id.value_or(0);
}

QString Emulator::storedFilePath(const QString& userName, const QString& servicePath) const {
    return qs(velmora::storedFilePath(*m_service, ss(userName), ss(servicePath)));
}

quint64 Emulator::folderId(const QString& userName, const QString& servicePath) {
    velmora::Store& store = m_service->store();
    // The lookup has two steps, and a missing user ends in the same failure as a missing path. The
    // id found here is what placeRawItem() takes as parentId.
    const auto user = store.userByNameOrEmail(ss(userName));
    const auto folder = user ? velmora::seedItem(store, user->id, ss(servicePath)) : std::nullopt;
    if (!folder) ADD_FAILURE() << "no folder " << ss(servicePath) << " of " << ss(userName);
    return folder ? folder->id : 0;
}

// Writes straight to the store, with the parent given by id and the name as raw bytes. No QString
// conversion touches the name, so one that is not valid UTF-8 can be passed on, which placeFile()
// cannot do since its path comes from a QString.
quint64 Emulator::placeRawItem(const QString& userName, quint64 parentId, const std::string& name, bool folder,
                               const QByteArray& content, const QDateTime& modified) {
    velmora::Store& store = m_service->store();
    const auto user = store.userByNameOrEmail(ss(userName));
    if (!user) {
        ADD_FAILURE() << "no user " << ss(userName);
        return 0;
    }
    velmora::Item it;
    it.owner = user->id;
    it.parent = parentId;
    it.name = name;
    it.folder = folder;
    it.creator = user->id;
    it.mtime = it.ctime = modified.toSecsSinceEpoch();
    // The item goes in first, because the store hands out the id under which the content is
    // written and the size is set.
    const auto id = store.addItem(it);
    if (id && !folder) {
        if (!store.writeContent(*id, content.toStdString())) ADD_FAILURE() << "no content for " << name;
        store.setFileSize(*id, content.size());
    }
    if (!id) ADD_FAILURE() << "the store did not take " << name;
    return id.value_or(0);
}

QString Emulator::dropboxDir() const { return qs(velmora::dropboxRoot(*m_service)); }
QString Emulator::sinkUrl() const { return webBaseUrl() + QStringLiteral("/__emulator/sink"); }
quint64 Emulator::sinkBytes() const { return m_service->sinkBytes(); }

void Emulator::setOperationPace(int msPerItem) { m_service->jobs().setPace(msPerItem); }

bool Emulator::lockFile(const QString& holder, const QString& path, const QString& owner, qint64 seconds) {
    std::string error;
    // seedLock() takes the owner before the path, while this method takes the path before the
    // owner. All are plain strings, so a swap would still compile.
    const bool ok = velmora::seedLock(m_service->store(), ss(holder), ss(owner), ss(path), m_service->clock().now(),
                                      seconds, "W", "E", &error);
    if (!ok) ADD_FAILURE() << "no lock: " << error;
    return ok;
}

bool Emulator::unlockFile(const QString& path, const QString& owner) {
    // Unlike lockFile() this does not fail the test: an unknown owner, a missing file and a failed
    // removeLock() all give false, which the caller has to check.
    auto o = m_service->store().userByNameOrEmail(ss(owner));
    auto file = o ? velmora::seedItem(m_service->store(), o->id, ss(path)) : std::nullopt;
    return file && m_service->store().removeLock(file->id);
}

QList<EmulatorMail> Emulator::mails() const {
    QList<EmulatorMail> out;
    for (const velmora::Mail& m : m_service->store().mails()) {
        // A sender id of 0 is not looked up; then, and for an id the store does not know, the
        // sender's name stays a null string.
        auto sender = m.sender ? m_service->store().userById(m.sender) : std::nullopt;
        out.append({sender ? qs(sender->name) : QString(), qs(m.recipients), qs(m.subject), qs(m.body)});
    }
    return out;
}

void Emulator::reset() {
    std::string error;
    // The Service object stays the same one, so a reference taken from service() remains valid; a
    // failed reset marks the test failed and returns.
    if (!m_service->reset(&error)) ADD_FAILURE() << "the emulator did not reset: " << error;
}

}  // namespace vlmtest
