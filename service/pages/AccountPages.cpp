// Pages of the account family: the account's space, money and counters.
#include "Pages.h"
#include "Service.h"

#include <string>

namespace velmora {
namespace {

Reply accountBalance(PageContext& ctx) {
    const User& u = *ctx.user;
    const std::int64_t used = ctx.store.usedSpace(u.id);
    const auto mib = [](std::int64_t bytes) { return std::to_string(bytes >> 20) + " MB"; };
    Reply r(status::Ok);
    r.add("RETURN_MAXSPACE", u.maxSpace);
    r.add("RETURN_FILESPACEUSED", used);
    r.add("RETURN_MSGSPACEUSED", 0);
    r.add("RETURN_MAXDOWNLOADBYTES", u.maxDownloadMiB << 20);
    r.add("RETURN_USEDDOWNLOADBYTES", u.usedDownloadBytes);
    r.add("RETURN_LASTLOGONDATE", serverDate(u.lastLogon ? u.lastLogon : nowSeconds()));
    r.add("RETURN_TOTALLOGONTIMES", u.logonCount);
    r.add("RETURN_TOTALSHARELOGONTIMES", 0);
    r.add("RETURN_TOTALFILES", ctx.store.fileCount(u.id));
    r.add("RETURN_TOTALMSGS", 0);
    r.addDecimal("RETURN_TOTALPOINTS", u.points);
    r.addDecimal("RETURN_CASHBALANCE", u.cashBalance);
    r.addDecimal("RETURN_SVCCOUPONBALANCE", u.svcCouponBalance);
    r.addDecimal("RETURN_PRODCOUPONBALANCE", u.prodCouponBalance);
    r.addDecimal("RETURN_CREDITLINE", u.creditLine);
    r.add("RETURN_MAXSUBITEMS", u.maxSubItems);
    r.add("RETURN_USERTYPE", u.type);
    r.add("RETURN_MAXSPACE_DESCR", mib(u.maxSpace));
    r.add("RETURN_USEDMAXSPACE_DESCR", mib(used));
    r.add("RETURN_MAXDOWNLOADBYTES_DESCR", u.maxDownloadMiB ? mib(u.maxDownloadMiB << 20) : "Unlimited");
    r.add("RETURN_USEDDOWNLOADBYTES_DESCR", mib(u.usedDownloadBytes));
    r.add("RETURN_SHOWHIDDENITEM", u.showHidden ? "Y" : "N");
    r.add("RETURN_KEEPFILEVERSION", u.keepVersions ? "Y" : "N");
    r.add("RETURN_DELETEFILETOTRASHFOLDER", u.deleteToTrash ? "Y" : "N");
    r.add("RETURN_FILEVERSIONNUM", u.versionCount);
    return r;
}

}  // namespace

void registerAccountPages(PageRegistry& registry) {
    const ApiPage balance = apiPage(SessionRule::Required, accountBalance, apiForm({"sesID", "action"}));
    registry.addApi("/api/secure/accountBalance.aspx", balance);
    // Also answered under /api/file/.
    registry.addApi("/api/file/accountBalance.aspx", balance);
}

}  // namespace velmora
