// The search page: items at every depth below a folder (own storage or a
// share) whose names match, filtered by modification time and file size, a
// page at a time.
//
// Names are compared without regard to case; "*" stands for any run of
// characters and "?" for one, and then the whole name must match; a text
// without either matches names that contain it; an empty text matches every
// name. Dates bound the modification time (inclusive); a size bound (either
// one above 0) keeps files of that size only. Hidden items are found only when
// the account shows hidden items; the recycle bin is searched only from inside
// it. Hits come folder by folder (depth first, names in order); pages count from 0.
#include "Items.h"
#include "Pages.h"
#include "Service.h"

#include <QString>

#include <algorithm>
#include <map>
#include <unordered_map>

namespace velmora {
namespace {

constexpr int kStatusBadSearch = 2;  // no such folder, or a value that cannot be read
constexpr std::int64_t kDefaultPageSize = 3000;

QString folded(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded();
}

// Glob match of the whole name ("*" any run, "?" one character).
bool globMatch(const QString& name, const QString& pattern) {
    qsizetype n = 0, p = 0, star = -1, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == QLatin1Char('?') || (pattern[p] != QLatin1Char('*') && pattern[p] == name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            star = p++;
            mark = n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*')) ++p;
    return p == pattern.size();
}

struct Matcher {
    QString pattern;
    bool wildcard = false;
    bool matches(const std::string& name) const {
        if (pattern.isEmpty()) return true;
        const QString n = folded(name);
        return wildcard ? globMatch(n, pattern) : n.contains(pattern);
    }
};

struct Hit {
    Item item;
    std::string folderPath;            // the containing folder, as the user sees it
    std::vector<std::string> sortKey;  // name keys from the searched folder down
    const Resolved* base = nullptr;
};

Reply search(PageContext& ctx) {
    const ApiRequest& rq = ctx.request;
    const User& u = *ctx.user;
    Matcher matcher;
    matcher.pattern = folded(rq.value("objName"));
    matcher.wildcard = matcher.pattern.contains(QLatin1Char('*')) || matcher.pattern.contains(QLatin1Char('?'));
    std::optional<std::int64_t> after, before;
    if (const std::string t = rq.value("afterDate"); !t.empty() && !(after = parseServerDate(t)))
        return Reply::failure(kStatusBadSearch, "The start date is not valid");
    if (const std::string t = rq.value("beforeDate"); !t.empty() && !(before = parseServerDate(t)))
        return Reply::failure(kStatusBadSearch, "The end date is not valid");
    const std::uint64_t minSize = parseU64(rq.value("minSize")).value_or(0);
    const std::uint64_t maxSize = parseU64(rq.value("maxSize")).value_or(0);
    const bool sizeFilter = minSize > 0 || maxSize > 0;
    const std::int64_t page = static_cast<std::int64_t>(parseU64(rq.value("page")).value_or(0));
    std::int64_t pageSize = static_cast<std::int64_t>(parseU64(rq.value("pageSize")).value_or(0));
    if (pageSize <= 0) pageSize = kDefaultPageSize;

    auto lock = ctx.store.lock();
    auto path = parseServicePath(rq.value("parentPath"));
    const Resolved where = path ? resolvePath(ctx.store, u, *path) : Resolved{};
    std::vector<Resolved> bases;
    if (where.kind == Resolved::Item && where.item.folder && !where.archived) {
        bases.push_back(where);
    } else if (where.kind == Resolved::ShareRoot || where.kind == Resolved::ShareOwner) {
        for (const Share& s : ctx.store.sharesVisibleTo(u)) {
            if (where.kind == Resolved::ShareOwner && s.owner != where.ownerId) continue;
            auto folder = ctx.store.item(s.folderId);
            if (folder) bases.push_back(resolvedFor(ctx.store, u, *folder));
        }
    } else {
        return Reply::failure(kStatusBadSearch, "The folder does not exist");
    }

    std::vector<Hit> hits;
    for (const Resolved& base : bases) {
        if (base.kind != Resolved::Item) continue;
        const std::string basePath = servicePathOf(ctx.store, base, base.item);
        auto bin = recycleBin(ctx.store, base.item.owner);
        const bool skipBin = bin && bin->id != base.item.id && !isBelow(ctx.store, base.item, bin->id);
        std::unordered_map<std::uint64_t, Item> below;
        for (Item& d : ctx.store.descendants(base.item.id)) below.emplace(d.id, std::move(d));
        for (const auto& [id, it] : below) {
            // The chain from the searched folder down to the item.
            std::vector<const Item*> chain{&it};
            bool skip = false;
            for (std::uint64_t up = it.parent; up != base.item.id;) {
                auto p = below.find(up);
                if (p == below.end()) {
                    skip = true;
                    break;
                }
                chain.push_back(&p->second);
                up = p->second.parent;
            }
            std::reverse(chain.begin(), chain.end());
            for (const Item* c : chain) {
                if (skipBin && c->id == bin->id) skip = true;
                if (!u.showHidden && c->status == "N") skip = true;
            }
            if (skip || !matcher.matches(it.name)) continue;
            if ((after && it.mtime < *after) || (before && it.mtime > *before)) continue;
            if (sizeFilter && (it.folder || static_cast<std::uint64_t>(it.size) < minSize ||
                               (maxSize > 0 && static_cast<std::uint64_t>(it.size) > maxSize)))
                continue;
            Hit h;
            h.item = it;
            h.base = &base;
            h.folderPath = basePath;
            for (std::size_t i = 0; i + 1 < chain.size(); ++i)
                h.folderPath += (h.folderPath.back() == '\\' ? "" : "\\") + chain[i]->name;
            for (const Item* c : chain) h.sortKey.push_back(Store::nameKey(c->name));
            hits.push_back(std::move(h));
        }
    }
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.base != b.base) return a.base < b.base;
        return a.sortKey < b.sortKey;
    });

    Reply r(status::Ok);
    r.add("RETURN_TOTAL", hits.size());
    const std::int64_t first = page * pageSize;
    for (std::int64_t i = first; i < first + pageSize && i < static_cast<std::int64_t>(hits.size()); ++i) {
        const Hit& h = hits[static_cast<std::size_t>(i)];
        const Item& it = h.item;
        r.add("RETURN_OBJID", it.id);
        r.add("RETURN_OBJNAME", it.name);
        r.add("RETURN_OBJPATH", h.folderPath);
        r.add("RETURN_OBJTYPE", it.folder ? "0" : "1");
        r.add("RETURN_OBJSIZE", it.folder ? it.below.size : it.size);
        r.add("RETURN_SUBFILESCOUNT", it.folder ? it.below.files : 0);
        r.add("RETURN_SUBFOLDERSCOUNT", it.folder ? it.below.folders : 0);
        r.add("RETURN_MODIFYTIME", serverDate(it.mtime));
        r.add("RETURN_CREATETIME", serverDate(it.ctime));
        r.add("RETURN_SHAREID", h.base->shareId);
        r.add("RETURN_PERMISSIONID", shortestDecimal(h.base->permission));
    }
    return r;
}

}  // namespace

void registerSearchPages(PageRegistry& registry) {
    registry.addApi("/api/File/Search.aspx", apiPage(SessionRule::Required, search,
                                                     apiForm({"sesID", "parentPath", "objName", "page", "pageSize",
                                                              "afterDate", "beforeDate", "minSize", "maxSize"})));
}

}  // namespace velmora
