#pragma once
// The session gate of the service client. A logon, renewal or log-off
// rewrites the session on the gate's exclusive side; every call sends its
// requests on the shared side, so that none goes out with the emptied session
// of a logon in progress, and one that waited uses the new session.
//
// Rules of the gate:
// - Writers first: once a logon, renewal or log-off waits for the exclusive
//   side, calls that arrive wait behind it, so a stream of calls on other
//   threads cannot hold it off.
// - One thread, one entry: a call made inside another call on the same thread
//   (a call composed of others) runs on the side its outermost call holds and
//   never asks the gate again. A lost session (status 1) met inside it goes
//   back to the outermost call, which runs the re-logon and repeats itself.
// - Cancel reaches every wait: CurlHandleController::CancelConnection of a
//   thread ends its call with KespCancelled wherever the call is (waiting at
//   the gate, waiting for or running a re-logon, or inside a request), and
//   nothing more is sent for it.
// - A call never completes under another user's session: when the session
//   changed owner (log-off, logon of another account) after the call began,
//   the call answers KespNotLogon without sending.
//
// When several calls meet a lost session at once, one re-logon runs and the
// others share its outcome: the session it stored, or its code (a refused
// password included, so that the threads do not lock the account by each
// sending the stored password again).
#include <QtGlobal>

#include <functional>

namespace vlm::session {

// A service call in progress on this thread, from its outermost entry to its
// end. Nested scopes on the same thread belong to the outermost one. While it
// lasts, a cancel of the thread reaches the call wherever it waits; the owner
// of the session it began under is what the gate compares.
class CallScope {
public:
    CallScope();
    // A scope on a worker thread that carries on a call begun on another
    // thread (the ranges of a download): the owner it compares is the one of
    // that call (ownerEpochOfCall()), not the one of now.
    explicit CallScope(quint64 ownerEpoch);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
};

// The exclusive side, held by a logon, renewal or log-off while it rewrites
// the session (writers first). code() is KespNoError once held, KespCancelled
// when the thread's call was cancelled while waiting, or KespNotLogon when the
// thread holds the shared side (a call must not log on itself: the wait would
// never end). A thread that holds the exclusive side already holds it again
// at once. Requests sent while it is held have a total time-out (see
// logonRequestTimeOutMs). Releasing it publishes the session's owner.
class LogonSide {
public:
    LogonSide();
    ~LogonSide();
    LogonSide(const LogonSide&) = delete;
    LogonSide& operator=(const LogonSide&) = delete;
    quint64 code() const { return m_code; }

private:
    quint64 m_code;
    bool m_outermost = false;
};

// Runs the call on the shared side. When it (or a call nested in it) meets
// status 1 (the session is lost): one re-logon, shared with the other threads
// that met the same lost session, and the call once more, never more than
// once; a failed re-logon's code is the answer. Inside another call on the
// same thread it runs at once on the outer call's side, and a status 1 goes
// back to the outermost call. The call must not log on itself.
quint64 callWithSession(const std::function<quint64()>& call);
// The same without the re-logon: status 1 is the call's own answer.
quint64 callWithoutReLogon(const std::function<quint64()>& call);

// The owner's epoch of this thread's call (of now when no call runs), to
// hand to a CallScope on a worker thread.
quint64 ownerEpochOfCall();
// True when the session changed owner (log-off, logon of another account)
// since this thread's call began.
bool ownerChanged();

// True when this thread's call has been cancelled (CancelConnection).
bool cancelled();
// True while this thread holds the exclusive side.
bool holdsLogonSide();
// The total time-out of a request sent on the exclusive side, in milliseconds:
// the setting "LogonRequestTimeOut" in seconds (the connect time-out plus
// 60 s by default).
long logonRequestTimeOutMs();

// Wakes every thread waiting at the gate or for a re-logon, so that a cancelled
// one sees its cancel (called by CurlHandleController::CancelConnection).
void wakeWaiters();

// Counts the sessions stored (by logons and renewals) and ended (by
// log-offs), so that a call that met a lost session can tell whether another
// thread has logged on since its request went out.
quint64 generation();
void sessionChanged();

// The re-logon for a call that met a lost session whose request went out at
// generationSeen: a session stored since is reused (0), else one re-logon
// runs for every thread that waits here.
quint64 reLogonAfterLostSession(quint64 generationSeen);

}  // namespace vlm::session
