/*
 * Builds the address of one transfer request inside a session gate call.
 */
#include "TransferSession.h"

#include <ResultCode.h>
#include <SessionGate.h>

QString TransferSession::requestAddress(const QString& pageFormat, std::initializer_list<ServiceCall::Value> values) {
    QString address;
    const ServiceCall call(pageFormat, values);
    const quint64 code = vlm::session::callWithoutReLogon([&] {
        address = call.address();
        // Success even when the address is null; the caller then gets that null back.
        return KespNoError;
    });
    return code == KespNoError ? address : QString();
}
