#pragma once
// How a transfer meets the session gate: it takes the gate's shared side only
// to read the session id into the address of one request, never across a
// part, a range or a file, so a long download cannot hold up a logon, a
// renewal or a log-off (they take the exclusive side), and each request that
// waited for one of them goes out with the session it stored.
#include <ServiceCall.h>

#include <QString>

#include <initializer_list>

class TransferSession {
public:
    TransferSession() = delete;

    // The full address of one transfer request: the page format through
    // GetFullURLWithSubURL, filled with the values (ServiceCall::sessionID
    // stands for the session id), built on the shared side of the gate. Null
    // when there is no address, or when this thread's call was cancelled
    // while it waited.
    static QString requestAddress(const QString& pageFormat, std::initializer_list<ServiceCall::Value> values);
};
