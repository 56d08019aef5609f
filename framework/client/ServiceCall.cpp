#include "ServiceCall.h"

#include "APISettings.h"
#include "CurlWrapper.h"
#include "SessionGate.h"
#include "TransferApiUtil.h"

#include <Functions.h>
#include <ManageDebugLog.h>
#include <StringFormat.h>
#include <VLMSetting.h>

#include <algorithm>
#include <charconv>
#include <iterator>

// ---- ServiceReply ----

ServiceReply::ServiceReply(const QString& address, const QString& text)
    : m_address(address),
      m_text(text.isNull() ? QStringLiteral("") : text),
      m_status(Functions::GetValueByKey(QStringLiteral("RETURN_STATUS"), m_text)) {}

bool ServiceReply::hasNumericStatus() const {
    bool ok = false;
    m_status.toULongLong(&ok);
    return ok;
}

quint64 ServiceReply::statusCode() const {
    bool ok = false;
    const quint64 code = m_status.toULongLong(&ok);
    return ok ? code : KespUnexpectedReply;
}

QStringView ServiceReply::valueView(const char* key) const {
    if (!m_indexed) {
        // Which elements repeat an earlier key: each is compared with the
        // earlier elements whose key has its length (a chain per length).
        constexpr qsizetype kChains = 64;
        qint32 lastOfLength[kChains];
        std::fill(std::begin(lastOfLength), std::end(lastOfLength), -1);
        std::vector<qint32> previous;  // the earlier element with the same key length
        m_elements.reserve(32);        // a balance or a settings page; longer replies grow it
        previous.reserve(32);
        vlm::reply::ElementWalker walk(m_text);
        vlm::reply::Element e;
        while (walk.next(e)) {
            const QStringView elementKey = e.keyIn(m_text);
            const qsizetype chain = e.keyLength() % kChains;
            bool repeated = false;
            for (qint32 j = lastOfLength[chain]; j >= 0 && !repeated; j = previous[size_t(j)])
                repeated = m_elements[size_t(j)].element.keyIn(m_text) == elementKey;
            previous.push_back(lastOfLength[chain]);
            lastOfLength[chain] = qint32(m_elements.size());
            m_elements.push_back({e, repeated});
        }
        m_indexed = true;
    }
    // The first element with the key: among the elements that do not repeat
    // an earlier key there is one at most, so the look-up may start anywhere.
    const QLatin1StringView wanted(key);
    const size_t count = m_elements.size();
    for (size_t n = 0, i = m_next; n < count; ++n, ++i) {
        if (i == count) i = 0;
        const Indexed& indexed = m_elements[i];
        const vlm::reply::Element& e = indexed.element;
        if (e.keyLength() != wanted.size() || indexed.repeated || e.keyIn(m_text) != wanted) continue;
        m_next = i + 1;
        if (e.end < 0) return QStringView();
        return QStringView(m_text).mid(e.valueStart(), e.end - e.valueStart());
    }
    return QStringView();
}

QString ServiceReply::value(const char* key) const { return valueView(key).toString(); }

// The readings of numbers take the value where it lies: a service call reads
// a dozen of them, and each copy was an allocation.
quint64 ServiceReply::number(const char* key) const { return APISettings::integerValue(valueView(key)); }

bool ServiceReply::flag(const char* key) const { return APISettings::boolValue(valueView(key)); }

double ServiceReply::decimal(const char* key) const {
    const QStringView text = valueView(key);
    // The service's plain form ("-12.50") read directly; QString::toDouble
    // reads it to the same double (both round correctly) at several times
    // the cost. Anything else goes through it.
    char plain[32];
    qsizetype n = 0, digits = 0;
    bool point = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9') {
            ++digits;
        } else if (u == u'.' && !point && digits > 0) {
            point = true;
            digits = 0;  // the fraction needs digits of its own
        } else if (!(u == u'-' && n == 0)) {
            return text.toDouble();
        }
        if (n == qsizetype(sizeof plain)) return text.toDouble();
        plain[n++] = char(u);
    }
    double value = 0;
    if (digits == 0 || std::from_chars(plain, plain + n, value).ptr != plain + n) return text.toDouble();
    return value;
}

// ---- Page formats ----

QString fillPageFormat(const QString& format, const QStringList& values) {
    QList<FormatValue> texts;
    texts.reserve(values.size());
    for (const QString& value : values) texts.append(FormatValue(value));
    return stringWithFormat(format, texts);
}

// ---- ServiceCall ----

ServiceCall::ServiceCall(const QString& pageFormat, std::initializer_list<Value> values)
    : m_format(pageFormat), m_values(values) {}

ServiceCall ServiceCall::toAddress(const QString& address) {
    ServiceCall call(address);
    call.m_isAddress = true;
    return call;
}

ServiceCall& ServiceCall::append(const QString& tail) {
    m_tail += tail;
    return *this;
}

ServiceCall& ServiceCall::withoutReLogon() {
    m_gate = Gate::Call;
    return *this;
}

ServiceCall& ServiceCall::withoutGate() {
    m_gate = Gate::None;
    return *this;
}

ServiceCall& ServiceCall::withSecretQuery() {
    m_secretQuery = true;
    return *this;
}

ServiceCall& ServiceCall::withLogonTimeOut() {
    m_logonTimeOut = true;
    return *this;
}

ServiceCall& ServiceCall::sentBy(Sender sender) {
    m_sender = std::move(sender);
    return *this;
}

ServiceCall& ServiceCall::readsMissingStatusAs(quint64 code) {
    m_missingStatus = code;
    return *this;
}

ServiceCall& ServiceCall::logsUnexpected(const QString& what) {
    m_unexpected = what;
    return *this;
}

ServiceCall& ServiceCall::logsFailure(const QString& format) {
    m_failureLog = format;
    return *this;
}

QString ServiceCall::address() const {
    if (m_isAddress) return m_format.isEmpty() ? QString() : m_format + m_tail;
    const QString base = TransferApiUtil::GetFullURLWithSubURL(m_format);
    if (base.isEmpty()) return QString();
    QStringList values;
    values.reserve(qsizetype(m_values.size()));
    for (const Value& value : m_values) {
        if (std::holds_alternative<SessionID>(value))
            values << TransferApiUtil::shareTransferApiUtil().sessionID();
        else
            values << std::get<QString>(value);
    }
    return fillPageFormat(base, values) + m_tail;
}

ServiceReply ServiceCall::send(const QString& address, long totalTimeOutMs) {
    return ServiceReply(address, CurlWrapper::GetURLReturnValue(address, totalTimeOutMs));
}

quint64 ServiceCall::read(const ServiceReply& reply, const Reading& onSuccess, const Reading& onFailure) const {
    if (reply.isEmpty()) return KespNetError;
    const QString& status = reply.status();
    const bool unexpected = status.isNull() || (status != QStringLiteral("0") && !reply.hasNumericStatus());
    if (unexpected && !m_unexpected.isNull()) {
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("Unexpected error: ") + m_unexpected);
        ManageDebugLog::shareManageDebugLog().AddLog(m_secretQuery ? CStringURL::initWithString(reply.address()).baseURL
                                                                   : reply.address());
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("Unexpected error:") + reply.text());
    }
    if (status.isNull()) return m_missingStatus == KespNoError ? onSuccess(reply) : m_missingStatus;
    if (status == QStringLiteral("0")) return onSuccess(reply);
    if (!m_failureLog.isNull()) ManageDebugLog::shareManageDebugLog().AddLog(m_failureLog.arg(reply.text()));
    if (status == QStringLiteral("1") && m_gate == Gate::CallWithReLogon) return KespNotLogon;
    return onFailure ? onFailure(reply) : reply.statusCode();
}

quint64 ServiceCall::once(const Reading& onSuccess, const Reading& onFailure) const {
    if (vlm::session::cancelled()) return KespCancelled;
    const QString address = this->address();  // may ask the redirect page
    if (vlm::session::cancelled()) return KespCancelled;
    if (address.isEmpty()) return KespNetError;
    const ServiceReply reply = m_sender ? ServiceReply(address, m_sender(address))
                                        : send(address, m_logonTimeOut ? vlm::session::logonRequestTimeOutMs() : 0);
    // A cancelled request comes back as a network failure: it is the cancel.
    if (vlm::session::cancelled()) return KespCancelled;
    return read(reply, onSuccess, onFailure);
}

quint64 ServiceCall::run(const Reading& onSuccess, const Reading& onFailure) const {
    // The settings a call reads (hosts, source fragment, transport, time-outs)
    // come from one look at the settings file.
    const VLMSetting::ReadScope settings;
    switch (m_gate) {
        case Gate::CallWithReLogon:
            return vlm::session::callWithSession([&] { return once(onSuccess, onFailure); });
        case Gate::Call:
            return vlm::session::callWithoutReLogon([&] { return once(onSuccess, onFailure); });
        case Gate::None:
            break;
    }
    const vlm::session::CallScope scope;  // cancellable all the same
    return once(onSuccess, onFailure);
}
