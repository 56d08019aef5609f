#pragma once
// The session gate of the service client. A logon, renewal or log-off
// rewrites the session on the gate's exclusive side; every call sends its
// requests on the shared side, so that none goes out with the emptied session
// of a logon in progress, and one that waited uses the new session.
//
// When several calls meet a lost session (status 1) at once, one re-logon
// runs and the others share its outcome: the session it stored, or its code
// (a refused password included, so that the threads do not lock the account
// by each sending the stored password again).
#include <QtGlobal>

#include <functional>
#include <mutex>
#include <shared_mutex>

namespace vlm::session {

// The shared side: held by a call while it builds and sends its request.
std::shared_lock<std::shared_mutex> enterCall();
// The exclusive side: held by a logon, renewal or log-off while it rewrites
// the session.
std::unique_lock<std::shared_mutex> enterLogon();

// Counts the sessions stored (by logons and renewals) and ended (by
// log-offs), so that a call that met a lost session can tell whether another
// thread has logged on since its request went out.
quint64 generation();
void sessionChanged();

// Runs the call on the shared side. When it answers status 1 (the session is
// lost), one re-logon (shared with the other threads that met the same lost
// session) and the call once more, never more than once; a failed re-logon's
// code is the answer. The call must not log on itself.
quint64 callWithSession(const std::function<quint64()>& call);
// The re-logon for a call that met a lost session whose request went out at
// generationSeen: a session stored since is reused (0), else one re-logon
// runs for every thread that waits here.
quint64 reLogonAfterLostSession(quint64 generationSeen);

}  // namespace vlm::session
