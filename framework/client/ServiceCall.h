#pragma once
// The one road of a service call. A call states its page format, its values
// and how it reads the reply; the road builds the address, sends it under the
// session gate, reads the status, logs on again after a lost session, and
// maps what the call does not:
//
//   quint64 TransferApiUtil::GetAccountBalance(AccountBalance& balance) {
//       return ServiceCall(QStringLiteral("/api/secure/accountBalance.aspx?sesID=%@&action=refresh"),
//                          {ServiceCall::sessionID})
//           .run([&balance](const ServiceReply& reply) {
//               balance.setMaxSpace(reply.number("RETURN_MAXSPACE"));
//               ...
//               return KespNoError;
//           });
//   }
//
// The road, step by step:
// 1. Address: the format through GetFullURLWithSubURL (the web-application
//    host in front, the source fragment behind), its placeholders filled
//    left to right with the values, then the tail. No address: KespNetError.
// 2. Send, on the shared side of the session gate (SessionGate.h). A call
//    made inside another call on the same thread runs on its side.
// 3. Read: no reply: KespNetError. No status line: KespNetError (or the code
//    the call names). Status "0": the call's success reading. Status "1": the
//    shared re-logon, then the whole call once more (steps 1 to 3, so the new
//    session id is sent). Any other status: the call's failure reading, by
//    default the status's number (KespUnexpectedReply for text that is none).
// A cancel of the thread (CurlHandleController::CancelConnection) ends the
// call with KespCancelled at any step, and nothing more is sent for it.
//
// Calls are class methods of TransferApiUtil in the family files
// (TransferApiUtil+Session.cpp, +Account.cpp, +Folder.cpp, ...).
#include "ResultCode.h"

#include <ReplyElements.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <variant>
#include <vector>

// A reply of a service page, read by the reply grammar: "<P>KEY=VALUE</P>"
// elements, a key matching only where an element begins (ReplyElements.h).
class ServiceReply {
public:
    ServiceReply() = default;
    ServiceReply(const QString& address, const QString& text);

    const QString& address() const { return m_address; }  // as sent
    const QString& text() const { return m_text; }        // "" when nothing came back
    bool isEmpty() const { return m_text.isEmpty(); }
    // RETURN_STATUS; null when the reply has no status line.
    const QString& status() const { return m_status; }
    bool hasNumericStatus() const;
    // The status as a result code: its number, or KespUnexpectedReply for a
    // status that is no number (or is missing).
    quint64 statusCode() const;

    // The value of the first element with that key (with case); null when the
    // reply does not hold it. The elements are found once, on the first use.
    QString value(const char* key) const;
    // The value's leading decimal number (0 when there is none; saturates).
    quint64 number(const char* key) const;
    // The value as a switch: YES for a text beginning with Y, y, T, t or 1-9.
    bool flag(const char* key) const;
    // The value read as QString::toDouble reads it (0 when it is none).
    double decimal(const char* key) const;

private:
    // The value where it lies in the reply's text; null as value() is.
    QStringView valueView(const char* key) const;

    // An element of the reply, and whether an earlier element has its key.
    struct Indexed {
        vlm::reply::Element element;
        bool repeated;
    };

    QString m_address;
    QString m_text;
    QString m_status;
    mutable std::vector<Indexed> m_elements;
    // Where the next look-up starts: after the element found last, since a
    // call reads its values mostly in the order of the reply.
    mutable size_t m_next = 0;
    mutable bool m_indexed = false;
};

// Fills the placeholders of a page format (%@, %qu, %lld, %d, %f...), left to
// right, with the texts, through the one formatter of the program
// (stringWithFormat): inserted text is not scanned again, and placeholders
// beyond the values stay as they are.
QString fillPageFormat(const QString& format, const QStringList& values);

class ServiceCall {
public:
    // A value that stands for the session id as it is when the request is
    // built: a call repeated after a re-logon sends the new one.
    struct SessionID {};
    static constexpr SessionID sessionID{};
    using Value = std::variant<QString, SessionID>;
    // A reading of a reply: the call's result code.
    using Reading = std::function<quint64(const ServiceReply&)>;
    // A transport of the call's own: sends the address, answers the reply text.
    using Sender = std::function<QString(const QString& address)>;

    // A page of the web-application host: the format (placeholders unfilled)
    // and its values in order. Free texts are escaped with EncodeURL by the
    // caller; paths first go through the character mapping.
    ServiceCall(const QString& pageFormat, std::initializer_list<Value> values);
    explicit ServiceCall(const QString& pageFormat) : ServiceCall(pageFormat, {}) {}
    // A full address built by the caller (sent as it is).
    static ServiceCall toAddress(const QString& address);

    // Text added after the filled format ("&velmorazip=true").
    ServiceCall& append(const QString& tail);
    // Status 1 is the call's answer, with no re-logon; the call still waits
    // while a logon rewrites the session.
    ServiceCall& withoutReLogon();
    // Outside the session gate: for the logon's own pages, whose caller holds
    // the gate's exclusive side, and for pages that need no session.
    ServiceCall& withoutGate();
    // The query carries a password or the session being renewed: the debug
    // log gets the page's address without it.
    ServiceCall& withSecretQuery();
    // A small page of the logon's road (the settings page): the request has
    // the logon's total time-out wherever it is asked, since a logon may wait
    // for it while holding every other call.
    ServiceCall& withLogonTimeOut();
    // Sends through the transport given instead of the API request (a body
    // of the call's own); every other step stays.
    ServiceCall& sentBy(Sender sender);
    // How a reply without a status line reads (KespNetError unless set);
    // KespNoError hands it to the success reading.
    ServiceCall& readsMissingStatusAs(quint64 code);
    // A reply without a status line, or with a status that is no number, is
    // written to the debug log as "Unexpected error: <what>" with the address
    // and the reply (the log masks their secrets).
    ServiceCall& logsUnexpected(const QString& what);
    // A status other than "0" is written to the debug log with this format
    // ("%1" the reply).
    ServiceCall& logsFailure(const QString& format);

    // The whole road (see above). onFailure reads every status other than
    // "0" (and "1" when the road logs on again); without it the status's
    // number is the answer.
    quint64 run(const Reading& onSuccess, const Reading& onFailure = {}) const;

    // The road's steps, for a call that does more between them (the logon
    // rewrites the session between building and sending, and may send twice).
    // The address as it would be sent now; null when there is none.
    QString address() const;
    // One request, outside the session gate (with a total time-out in
    // milliseconds; 0: the transport's rule).
    static ServiceReply send(const QString& address, long totalTimeOutMs = 0);
    // Step 3 without the re-logon.
    quint64 read(const ServiceReply& reply, const Reading& onSuccess, const Reading& onFailure = {}) const;

private:
    enum class Gate { CallWithReLogon, Call, None };

    quint64 once(const Reading& onSuccess, const Reading& onFailure) const;

    QString m_format;
    std::vector<Value> m_values;
    QString m_tail;
    bool m_isAddress = false;
    Gate m_gate = Gate::CallWithReLogon;
    quint64 m_missingStatus = KespNetError;
    QString m_unexpected;
    QString m_failureLog;
    bool m_secretQuery = false;
    bool m_logonTimeOut = false;
    Sender m_sender;
};
