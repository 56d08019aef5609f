// The check of a store purchase. The application does not use it; it is sent
// as one JSON request (CurlWrapper::ProduceJSONRequest), which reports a
// failed request as status 1, so the status is the answer and no re-logon
// follows it.
#include <CurlWrapper.h>
#include <ResultCode.h>
#include <ServiceCall.h>
#include <SessionGate.h>
#include <TransferApiUtil.h>

quint64 TransferApiUtil::VerifyPurchase(const QString& receipt, bool bSadBox) {
    const QByteArray body = QByteArrayLiteral("receiptdata=") + receipt.toUtf8();
    return vlm::session::callWithoutReLogon([&]() -> quint64 {
        if (vlm::session::cancelled()) return KespCancelled;
        const QString address =
            ServiceCall(QStringLiteral("/api/Secure/PurchaseOnAppStore.aspx?sesID=%@&test=%@"),
                        {ServiceCall::sessionID, bSadBox ? QStringLiteral("true") : QStringLiteral("false")})
                .address();
        if (address.isEmpty()) return KespNetError;
        const ServiceReply reply(address, CurlWrapper::ProduceJSONRequest(address, body));
        if (reply.status().isNull()) return KespNotLogon;
        return reply.statusCode();
    });
}
