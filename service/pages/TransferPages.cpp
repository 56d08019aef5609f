// Pages of the transfer family: uploads of one part of one file and batches
// of small files (/api/file/Upload.aspx), uploads of support logs
// (/api/file/Upload_dropbox.aspx) and the ranged download stream
// (/file/DF.aspx); their test switches under "/__emulator/transfer".
//
// An upload goes into "<name>.part", an item of the target folder listed like
// a file (its length, the modification time of its first part), whose bytes
// live in PartFiles under the item's id until every byte of [0, fileSize) has
// arrived; then it takes the place of "<name>". Parts may come in any order
// and at once; each is written outside the store's lock.
#include "Dispatcher.h"
#include "Items.h"
#include "Multipart.h"
#include "Pages.h"
#include "Service.h"
#include "TransferFiles.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace velmora {
namespace {

const char* const kUploadPage = "/api/file/Upload.aspx";
const char* const kDropboxPage = "/api/file/Upload_dropbox.aspx";
const char* const kDownloadPage = "/file/DF.aspx";
const char* const kPartSuffix = ".part";

// Upload statuses.
constexpr int kUploadMissingFolder = 5;
constexpr int kUploadNoSpace = 7;
constexpr int kUploadNoPart = 8;
constexpr int kUploadDigestMismatch = 9;
constexpr int kUploadDenied = 10;
constexpr int kUploadTooManyItems = 11;
constexpr int kUploadBadRequest = 13;
constexpr int kUploadWholeFilePresent = 24;
constexpr int kUploadConflict = 74;
// Download statuses.
constexpr int kDownloadDenied = 8;
constexpr int kDownloadNoBytes = 16;  // the account's download allowance is used up
constexpr int kDownloadBadSpan = 13;
constexpr int kDownloadMissing = 78;
// The client reads a download reply of at most this many bytes as an error text.
constexpr std::size_t kMaxDownloadError = 149;
// Shares: writing needs this level, reading this one.
constexpr double kWritePermission = 6.0;
constexpr double kReadPermission = 3.0;

// ---------------------------------------------------------------- helpers

// A whole unsigned decimal number, nothing else.
std::optional<std::uint64_t> wholeNumber(std::string_view text) {
    auto v = parseU64(text);
    if (!v || std::to_string(*v) != text) return std::nullopt;
    return v;
}

// Inflates one gzip stream of at most `limit` bytes; false for a broken or
// longer stream, or bytes after its end.
bool gunzip(std::string_view in, std::uint64_t limit, std::string* out) {
    if (in.empty() || in.size() > UINT_MAX) return false;
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
    out->assign(
        static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, std::max<std::size_t>(in.size() * 4, 16384))),
        '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    std::size_t produced = 0;
    int rc = Z_OK;
    for (;;) {
        if (produced == out->size()) {
            if (out->size() > limit) break;
            out->resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, out->size() * 2)));
        }
        const std::size_t room = std::min<std::size_t>(out->size() - produced, UINT_MAX);
        z.next_out = reinterpret_cast<Bytef*>(out->data() + produced);
        z.avail_out = static_cast<uInt>(room);
        rc = inflate(&z, Z_NO_FLUSH);
        produced += room - z.avail_out;
        if (rc != Z_OK || produced > limit) break;
    }
    const bool ok = rc == Z_STREAM_END && z.avail_in == 0 && produced <= limit;
    inflateEnd(&z);
    out->resize(produced);
    return ok;
}

// A received gzip part, as it came, for a test to read (keepGzipParts).
void keepGzipPart(const fs::path& path, std::string_view data) {
    const std::string temp = path.string() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

std::string hexOf(const unsigned char* bytes, unsigned int n) {
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

std::string sha256Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr);
    return hexOf(digest, n);
}

std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The parts of a multipart form: fields by their exact names, the file item.
struct Form {
    std::map<std::string, std::string_view> fields;
    const MultipartItem* file = nullptr;
    std::optional<std::string> field(const std::string& name) const {
        auto it = fields.find(name);
        if (it == fields.end()) return std::nullopt;
        return std::string(it->second);
    }
    std::string text(const std::string& name) const { return field(name).value_or(std::string()); }
};

// Reads the form and records what breaks its rules for this page: fields it
// does not name, fields sent twice, fields the client always sends but that
// are missing.
Form readForm(PageContext& ctx, const std::vector<MultipartItem>& items, const std::set<std::string>& known,
              const std::set<std::string>& required) {
    Form form;
    std::set<std::string> seen;
    for (const MultipartItem& item : items) {
        if (item.fileName) {
            form.file = &item;
            continue;
        }
        if (!seen.insert(lowerAscii(item.name)).second) {
            recordViolation(ctx, "multipart field \"" + item.name + "\" sent twice");
            continue;
        }
        if (!known.count(item.name))
            recordViolation(ctx, "multipart field \"" + item.name + "\" is not one of the page's");
        form.fields.emplace(item.name, item.value);
    }
    for (const std::string& name : required)
        if (!form.fields.count(name)) recordViolation(ctx, "multipart field \"" + name + "\" is missing");
    return form;
}

// The stored name: the last "/" component of the file item's file name.
std::string storedName(const std::string& fileName) {
    const std::size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

// A server date, or now (with a violation) when the text is not one.
std::int64_t dateField(PageContext& ctx, const std::string& name, const std::string& text) {
    if (auto t = parseServerDate(text)) return *t;
    recordViolation(ctx, "multipart field \"" + name + "\" is not a server date (MM/dd/yyyy HH:mm:ss)");
    return nowSeconds();
}

std::string partKey(std::uint64_t itemId) { return std::to_string(itemId); }

// The file that holds an item's bytes: its content, or the ".part" of an upload.
std::string contentFileOf(Service& service, const Item& item) {
    std::error_code ec;
    const std::string content = service.store().contentPath(item.id);
    if (fs::exists(content, ec)) return content;
    const std::string part = service.parts().path(partKey(item.id));
    if (fs::exists(part, ec)) return part;
    return content;
}

// A file about to be replaced keeps its bytes as its newest version when its
// owner keeps versions.
void keepAsVersion(Store& store, const Item& file, std::uint64_t uploader) {
    auto owner = store.userById(file.owner);
    store.archiveContent(file, uploader, owner && owner->keepVersions ? owner->versionCount : 0);
}

// Removes an upload's ".part" item with its bytes.
void removePart(Service& service, const Item& part) {
    service.store().removeTree(part.id);
    service.parts().remove(partKey(part.id));
}

Reply uploadFailure(int status, std::string_view why) { return Reply::failure(status, why); }

// A large body that the service's disk could not take (see Dispatcher::handlePost).
std::optional<Reply> lostBody(const PageContext& ctx) {
    const int error = ctx.request.spoolError;
    if (error == 0) return std::nullopt;
    return uploadFailure(error == ENOSPC ? kUploadNoSpace : status::Failed,
                         error == ENOSPC ? "The service's disk is full" : "The request's body cannot be kept");
}

// The value the settings page gives for a key.
std::string settingValue(Service& service, const std::string& key, const std::string& fallback) {
    const auto overrides = service.controls().settingOverrides();
    if (auto it = overrides.find(key); it != overrides.end()) return it->second;
    if (auto it = service.seedSettings().find(key); it != service.seedSettings().end()) return it->second;
    return fallback;
}

// ---------------------------------------------------------------- magic code

}  // namespace

std::string magicCodeOfFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    constexpr std::size_t kChunk = 2 << 20;
    static const std::array<unsigned char, 128> kAdd = [] {
        std::array<unsigned char, 128> a{};
        for (int k = 0; k < 128; ++k) a[k] = static_cast<unsigned char>(k + 0x44);
        return a;
    }();
    std::string buffer(kChunk, '\0');
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_md5(), nullptr);
    bool ok = true;
    for (std::uint64_t at = 0;;) {
        std::size_t n = 0;
        while (n < kChunk) {
            const ssize_t got = ::pread(fd, buffer.data() + n, kChunk - n, static_cast<off_t>(at + n));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) ok = false;
            if (got <= 0) break;
            n += static_cast<std::size_t>(got);
        }
        if (!ok || n == 0) break;
        const std::size_t padded = (n + 127) / 128 * 128;
        std::memset(buffer.data() + n, 0, padded - n);
        auto* b = reinterpret_cast<unsigned char*>(buffer.data());
        unsigned char t[128];
        for (std::size_t s = 0; s < padded; s += 128) {
            for (int k = 0; k < 128; ++k) t[k] = static_cast<unsigned char>(b[s + k] + kAdd[k]);
            std::memcpy(b + s, t + 64, 64);
            std::memcpy(b + s + 64, t, 64);
        }
        EVP_DigestUpdate(md, b, padded);
        at += n;
        if (n < kChunk) break;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(md, digest, &len);
    EVP_MD_CTX_free(md);
    ::close(fd);
    if (!ok) return {};
    return upperAscii(hexOf(digest, len) + "1");
}

namespace {

// ---------------------------------------------------------------- uploads

const std::set<std::string> kPartFields = {"offset",  "bytes",       "magicCode", "overwrite",  "folderPath",
                                           "sesID",   "fileCaption", "fileDescr", "modifyTime", "previousModifyTime",
                                           "fileSize"};
const std::set<std::string> kPartRequired = {
    "offset",      "bytes",     "overwrite",  "folderPath",         "sesID",
    "fileCaption", "fileDescr", "modifyTime", "previousModifyTime", "fileSize"};

// The checks of one part that need no catalogue: its numbers, its data
// (inflated when gzipped) and the span it covers.
struct PartData {
    std::uint64_t offset = 0;
    std::uint64_t fileSize = 0;
    std::string name;
    std::string inflated;
    std::string_view plain;  // the part's bytes as stored
};

std::optional<Reply> readPartData(PageContext& ctx, const Form& form, PartData* out) {
    if (!form.file) return uploadFailure(kUploadBadRequest, "The form holds no file item");
    if (form.file->contentType != "image/jpeg")
        recordViolation(ctx, "the file item's Content-Type is \"" + form.file->contentType + "\", not image/jpeg");
    const auto offset = wholeNumber(form.text("offset"));
    const auto bytes = wholeNumber(form.text("bytes"));
    const auto fileSize = wholeNumber(form.text("fileSize"));
    if (!offset || !bytes || !fileSize)
        return uploadFailure(kUploadBadRequest, "offset, bytes and fileSize must be numbers");
    out->name = storedName(*form.file->fileName);
    if (!validTokenName(out->name)) return uploadFailure(kUploadBadRequest, "The file name is not valid");
    const std::string_view data = form.file->value;
    if (*bytes != data.size()) return uploadFailure(kUploadBadRequest, "bytes is not the length of the data");
    if (*offset > *fileSize) return uploadFailure(kUploadBadRequest, "The part lies beyond the file's size");
    out->plain = data;
    if (isTrue(ctx.request.query.value("compress"))) {
        if (!gunzip(data, *fileSize - *offset, &out->inflated))
            return uploadFailure(kUploadBadRequest, "The part is not one gzip stream within the file's size");
        out->plain = out->inflated;
        if (const std::string dir = ctx.service.transfers().keepGzipParts(); !dir.empty())
            keepGzipPart(fs::path(dir) / (std::to_string(*offset) + ".gz"), data);
    }
    if (out->plain.size() > *fileSize - *offset)
        return uploadFailure(kUploadBadRequest, "The part lies beyond the file's size");
    out->offset = *offset;
    out->fileSize = *fileSize;
    return std::nullopt;
}

// The folder an upload writes into, with the checks of the target; fails
// with the page's status.
struct Destination {
    Item folder;
    std::uint64_t shareId = 0;
    std::optional<Item> target;  // the file of that name
};

std::optional<Reply> findFolder(PageContext& ctx, const std::string& folderPath, std::uint64_t addressShareId,
                                Destination* out) {
    auto path = parseServicePath(folderPath);
    if (!path) return uploadFailure(kUploadMissingFolder, "The folder does not exist");
    const Resolved where = resolvePath(ctx.store, *ctx.user, *path);
    if (where.kind == Resolved::ShareRoot || where.kind == Resolved::ShareOwner)
        return uploadFailure(kUploadDenied, "Files cannot be stored here");
    if (where.kind != Resolved::Item || !where.item.folder)
        return uploadFailure(kUploadMissingFolder, "The folder does not exist");
    if (addressShareId != where.shareId)
        recordViolation(ctx, "shareID " + std::to_string(addressShareId) + " in the address, but folder \"" +
                                 folderPath + "\" belongs to share " + std::to_string(where.shareId));
    if (where.permission < kWritePermission) return uploadFailure(kUploadDenied, "No permission to write here");
    out->folder = where.item;
    out->shareId = where.shareId;
    return std::nullopt;
}

// The file of that name in the destination's folder, which must be no
// folder and held by no other user.
std::optional<Reply> findTarget(PageContext& ctx, const std::string& name, Destination* out) {
    out->target = ctx.store.child(out->folder.id, name);
    if (out->target && out->target->folder) return uploadFailure(status::Failed, "A folder holds that name");
    // Checked at every part: a lock may be taken while the upload runs.
    if (out->target)
        if (auto held = lockedByOther(ctx.store, *out->target, ctx.user->id, ctx.service.clock().now()))
            return uploadFailure(status::Failed, lockText(ctx.store, *held));
    return std::nullopt;
}

std::optional<Reply> findDestination(PageContext& ctx, const std::string& folderPath, const std::string& name,
                                     std::uint64_t addressShareId, Destination* out) {
    if (auto fail = findFolder(ctx, folderPath, addressShareId, out)) return fail;
    return findTarget(ctx, name, out);
}

// Conflict mode: the client's time of the file it replaces is not the stored one.
bool conflicts(PageContext& ctx, const Destination& d, const std::string& previousTime) {
    if (!ctx.service.transfers().conflictMode() || previousTime.empty() || !d.target) return false;
    const auto t = parseServerDate(previousTime);
    return !t || std::llabs(*t - d.target->mtime) > 2;
}

// Space and item count for `adding` bytes (replacing `replacing`) in a folder
// of `owner`, with `newItems` new names.
std::optional<Reply> checkRoom(PageContext& ctx, std::uint64_t ownerId, std::int64_t adding, std::int64_t freed,
                               const std::map<std::uint64_t, std::int64_t>& newItemsPerFolder) {
    auto owner = ctx.store.userById(ownerId);
    if (!owner) return uploadFailure(status::Failed, "The storage has no owner");
    if (owner->maxSpace > 0 && ctx.service.usedSpace(ownerId) - freed + adding > owner->maxSpace)
        return uploadFailure(kUploadNoSpace, "Not enough space");
    if (isTrue(ctx.request.query.value("checkMaxSubItems")) && owner->maxSubItems > 0)
        for (const auto& [folderId, added] : newItemsPerFolder) {
            if (added <= 0) continue;
            // Counted as far as the limit decides.
            const auto count = static_cast<std::int64_t>(
                ctx.store.childCount(folderId, static_cast<std::size_t>(owner->maxSubItems) + 1));
            if (count + added > owner->maxSubItems) {
                Reply r = uploadFailure(kUploadTooManyItems, "The folder holds the most items allowed");
                r.add("RETURN_MAXSUBITEMSCOUNT", owner->maxSubItems);
                return r;
            }
        }
    return std::nullopt;
}

// A forced reply of the test switches, when one is set for the page.
std::optional<Reply> forcedReply(PageContext& ctx) {
    auto forced = ctx.service.transfers().takeForcedUpload(ctx.request.path);
    if (!forced) return std::nullopt;
    if (!forced->status) {
        Reply r = Reply::withoutStatus();
        r.add("RETURN_STATUSDESCR", "Injected reply without a status");
        return r;
    }
    const int s = *forced->status;
    Reply r = s == status::Ok || s == kUploadWholeFilePresent ? Reply(s) : Reply::failure(s, "Injected status");
    if (s == status::Ok || s == kUploadWholeFilePresent) r.add("RETURN_FILEID", 0);
    if (s == kUploadTooManyItems) r.add("RETURN_MAXSUBITEMSCOUNT", ctx.user->maxSubItems);
    return r;
}

// Turns a complete ".part" into the file; the reply of the request that did it.
Reply finishUpload(PageContext& ctx, std::uint64_t partId, const std::string& name) {
    Service& service = ctx.service;
    PartFiles& parts = service.parts();
    const std::string key = partKey(partId);
    if (!parts.claim(key)) {
        // Another request is finishing it.
        Reply r(status::Ok);
        r.add("RETURN_FILEID", partId);
        return r;
    }
    const std::string magic = parts.magic(key);
    if (!magic.empty() && service.transfers().magicCheck() && magicCodeOfFile(parts.path(key)) != upperAscii(magic)) {
        parts.release(key);
        return uploadFailure(kUploadDigestMismatch, "The file's magic code does not match its bytes");
    }
    auto lock = ctx.store.lock();
    const auto part = ctx.store.item(partId);
    const auto size = parts.declaredSize(key);
    if (!part || !size) {
        parts.release(key);
        return uploadFailure(kUploadNoPart, "The partial file is gone");
    }
    auto target = ctx.store.child(part->parent, name);
    if (target && target->folder) {
        parts.release(key);
        return uploadFailure(status::Failed, "A folder holds that name");
    }
    Item done = target ? *target : *part;
    if (target) keepAsVersion(ctx.store, *target, ctx.user->id);
    if (!parts.commit(key, ctx.store.contentPath(done.id))) {
        parts.release(key);
        return uploadFailure(status::Failed, "The file cannot be stored");
    }
    // A replaced file keeps its id, name (letter case included) and creation
    // time; a new one is the ".part" renamed.
    if (!target) done.name = name;
    done.size = static_cast<std::int64_t>(*size);
    done.mtime = part->mtime;
    done.caption = part->caption;
    done.descr = part->descr;
    done.magic = magic;
    done.status = "Y";
    ctx.store.updateItem(done);
    if (target) ctx.store.removeTree(part->id);
    Reply r(status::Ok);
    r.add("RETURN_FILEID", done.id);
    return r;
}

Reply uploadOnePart(PageContext& ctx, const std::vector<MultipartItem>& items) {
    const Form form = readForm(ctx, items, kPartFields, kPartRequired);
    if (form.file && form.file->name != "KEspGroupUpload")
        recordViolation(ctx, "the file item is named \"" + form.file->name + "\", not KEspGroupUpload");
    PartData data;
    if (auto fail = readPartData(ctx, form, &data)) return *fail;
    const std::int64_t modifyTime = dateField(ctx, "modifyTime", form.text("modifyTime"));
    const std::string magic = form.text("magicCode");
    const std::uint64_t addressShare = parseU64(ctx.request.query.value("shareID")).value_or(0);
    Service& service = ctx.service;
    PartFiles& parts = service.parts();

    std::uint64_t partId = 0;
    {
        auto lock = ctx.store.lock();
        Destination d;
        if (auto fail = findDestination(ctx, form.text("folderPath"), data.name, addressShare, &d)) return *fail;
        if (conflicts(ctx, d, form.text("previousModifyTime")))
            return uploadFailure(kUploadConflict, "The stored file changed since the client listed it");
        auto part = ctx.store.child(d.folder.id, data.name + kPartSuffix);
        if (part && part->folder) return uploadFailure(status::Failed, "A folder holds the partial file's name");
        if (data.offset == 0) {
            // The service already holds this very file.
            if (service.transfers().sameFileMode() && !magic.empty() && d.target &&
                upperAscii(d.target->magic) == upperAscii(magic) &&
                d.target->size == static_cast<std::int64_t>(data.fileSize)) {
                Item t = *d.target;
                t.mtime = modifyTime;
                ctx.store.updateItem(t);
                if (part) removePart(service, *part);
                Reply r(kUploadWholeFilePresent);
                r.add("RETURN_FILEID", t.id);
                return r;
            }
            const std::int64_t freed = (d.target ? d.target->size : 0) + (part ? part->size : 0);
            std::map<std::uint64_t, std::int64_t> newItems;
            if (!d.target) newItems[d.folder.id] = part ? 0 : 1;
            if (auto fail = checkRoom(ctx, d.folder.owner, static_cast<std::int64_t>(data.fileSize), freed, newItems))
                return *fail;
            // Begun again: a new ".part".
            if (part) removePart(service, *part);
            Item p;
            p.owner = d.folder.owner;
            p.parent = d.folder.id;
            p.name = data.name + kPartSuffix;
            p.mtime = modifyTime;
            p.ctime = nowSeconds();
            p.creator = ctx.user->id;
            p.caption = form.text("fileCaption");
            p.descr = form.text("fileDescr");
            auto id = ctx.store.addItem(p);
            if (!id || !parts.start(partKey(*id), data.fileSize)) {
                if (id) ctx.store.removeTree(*id);
                return uploadFailure(status::Failed, "The partial file cannot be made");
            }
            partId = *id;
        } else {
            // Never for a part at offset 0: the client would move the file itself to the recycle bin.
            if (!part || !parts.exists(partKey(part->id)))
                return uploadFailure(kUploadNoPart, "There is no partial file to continue");
            if (parts.declaredSize(partKey(part->id)) != data.fileSize)
                return uploadFailure(kUploadBadRequest, "fileSize differs from the one the upload began with");
            partId = part->id;
        }
    }

    // The bytes, beside the store.
    const std::string key = partKey(partId);
    int error = 0;
    if (!parts.write(key, data.offset, data.plain, false, &error)) {
        if (error == ENOENT) return uploadFailure(kUploadNoPart, "The partial file is gone");
        if (error == ENOSPC) return uploadFailure(kUploadNoSpace, "The service's disk is full");
        return uploadFailure(status::Failed, "The part cannot be written");
    }
    if (!magic.empty()) parts.setMagic(key, magic);
    // The listed length of the ".part".
    if (!ctx.store.setFileSize(partId, static_cast<std::int64_t>(parts.extent(key))))
        return uploadFailure(kUploadNoPart, "The partial file is gone");
    if (parts.complete(key, data.fileSize)) return finishUpload(ctx, partId, data.name);
    if (data.offset + data.plain.size() >= data.fileSize)
        return uploadFailure(status::Failed, "The file's last part came while earlier parts are missing");
    Reply r(status::Ok);
    r.add("RETURN_FILEID", partId);
    return r;
}

// A batch: several small files whole, their fields numbered, their bytes one
// after the other in the one file item.
Reply uploadBatch(PageContext& ctx, const std::vector<MultipartItem>& items) {
    const std::string countText = [&] {
        for (const MultipartItem& i : items)
            if (!i.fileName && i.name == "numFiles") return std::string(i.value);
        return std::string();
    }();
    const auto count = wholeNumber(countText);
    if (!count || *count == 0 || *count > 10000) return uploadFailure(kUploadBadRequest, "numFiles is not valid");
    static const char* const kNumbered[] = {"fileName",           "fileCaption", "fileDescr", "modifyTime",
                                            "previousModifyTime", "fileSize",    "folderPath"};
    std::set<std::string> known = {"overwrite", "numFiles", "sesID"};
    for (std::uint64_t i = 0; i < *count; ++i)
        for (const char* f : kNumbered) known.insert(f + std::to_string(i));
    const Form form = readForm(ctx, items, known, known);
    if (!form.file) return uploadFailure(kUploadBadRequest, "The form holds no file item");

    struct One {
        std::string name, caption, descr, folderPath;
        std::int64_t mtime = 0;
        std::uint64_t size = 0;
        std::string previousTime;
    };
    std::vector<One> files;
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < *count; ++i) {
        const std::string n = std::to_string(i);
        One f;
        f.name = form.text("fileName" + n);
        f.caption = form.text("fileCaption" + n);
        f.descr = form.text("fileDescr" + n);
        f.folderPath = form.text("folderPath" + n);
        f.previousTime = form.text("previousModifyTime" + n);
        f.mtime = dateField(ctx, "modifyTime" + n, form.text("modifyTime" + n));
        const auto size = wholeNumber(form.text("fileSize" + n));
        if (!size || !validTokenName(f.name)) return uploadFailure(kUploadBadRequest, "File " + n + " is not valid");
        f.size = *size;
        if (total + f.size < total) return uploadFailure(kUploadBadRequest, "The sizes do not add up");
        total += f.size;
        files.push_back(std::move(f));
    }
    std::string inflated;
    std::string_view data = form.file->value;
    if (isTrue(ctx.request.query.value("compress"))) {
        if (!gunzip(data, total, &inflated))
            return uploadFailure(kUploadBadRequest, "The data is not one gzip stream of the files' sizes");
        data = inflated;
    }
    if (data.size() != total) return uploadFailure(kUploadBadRequest, "The files' sizes do not add up to the data");

    // Each file's bytes into a file of its own first, outside the store's lock.
    Store& store = ctx.store;
    std::vector<std::string> temps;
    const auto dropTemps = [&temps] {
        std::error_code ec;
        for (const std::string& t : temps) fs::remove(t, ec);
    };
    std::uint64_t at = 0;
    for (const One& f : files) {
        const std::string temp = (fs::path(store.dataDir()) / "files" / ("batch-" + newSessionId() + ".tmp")).string();
        temps.push_back(temp);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool ok = fd >= 0;
        std::size_t done = 0;
        while (ok && done < f.size) {
            const ssize_t n = ::write(fd, data.data() + at + done, f.size - done);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += static_cast<std::size_t>(n);
        }
        if (fd >= 0) ::close(fd);
        if (!ok) {
            dropTemps();
            return uploadFailure(errno == ENOSPC ? kUploadNoSpace : status::Failed, "A file cannot be written");
        }
        at += f.size;
    }

    // Then every check and every change under one hold of the lock: all
    // files or none, in one commit.
    auto lock = store.lock();
    // Ended early only to remove an item (removeTree commits on its own).
    std::optional<Store::Group> group(std::in_place, store);
    const std::uint64_t addressShare = parseU64(ctx.request.query.value("shareID")).value_or(0);
    std::vector<Destination> places(files.size());
    std::map<std::uint64_t, std::int64_t> adding, freed;  // per storage owner
    std::map<std::uint64_t, std::map<std::uint64_t, std::int64_t>> newItems;
    std::set<std::pair<std::uint64_t, std::string>> names;
    std::vector<bool> firstOfName(files.size(), false);
    // Each folder is resolved once: the files of a batch mostly share one.
    std::map<std::string, Destination> folders;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto folder = folders.find(files[i].folderPath);
        if (folder == folders.end()) {
            Destination d;
            if (auto fail = findFolder(ctx, files[i].folderPath, addressShare, &d)) {
                dropTemps();
                return *fail;
            }
            folder = folders.emplace(files[i].folderPath, d).first;
        }
        places[i] = folder->second;
        if (auto fail = findTarget(ctx, files[i].name, &places[i])) {
            dropTemps();
            return *fail;
        }
        if (conflicts(ctx, places[i], files[i].previousTime)) {
            dropTemps();
            return uploadFailure(kUploadConflict, "A stored file changed since the client listed it");
        }
        const std::uint64_t owner = places[i].folder.owner;
        adding[owner] += static_cast<std::int64_t>(files[i].size);
        const bool first = names.insert({places[i].folder.id, Store::nameKey(files[i].name)}).second;
        firstOfName[i] = first;
        if (first && places[i].target) freed[owner] += places[i].target->size;
        if (first && !places[i].target) newItems[owner][places[i].folder.id] += 1;
    }
    for (const auto& [owner, bytes] : adding)
        if (auto fail = checkRoom(ctx, owner, bytes, freed[owner], newItems[owner])) {
            dropTemps();
            return *fail;
        }
    std::string ids;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const One& f = files[i];
        // An earlier file of this batch may have the name now.
        std::optional<Item> target = firstOfName[i] ? places[i].target : store.child(places[i].folder.id, f.name);
        Item it;
        const bool replacing = target && !target->folder;
        if (replacing) {
            it = *target;
        } else {
            it.owner = places[i].folder.owner;
            it.parent = places[i].folder.id;
            it.name = f.name;
            it.ctime = nowSeconds();
            it.creator = ctx.user->id;
            auto id = store.addItem(it);
            if (!id) {
                dropTemps();
                return uploadFailure(status::Failed, "A file cannot be stored");
            }
            it.id = *id;
        }
        if (replacing) keepAsVersion(store, it, ctx.user->id);
        std::error_code ec;
        fs::rename(temps[i], store.contentPath(it.id), ec);
        if (ec) {
            // Its bytes are not in place: the batch ends here, as a failure
            // naming it. The files before it are stored; a replaced file
            // keeps its record, and an item made for a new one goes.
            dropTemps();
            std::string why = "File " + std::to_string(i) + " cannot be stored: " + ec.message();
            if (!replacing) {
                group.reset();
                store.removeTree(it.id);
            }
            return uploadFailure(status::Failed, why);
        }
        it.size = static_cast<std::int64_t>(f.size);
        it.mtime = f.mtime;
        it.caption = f.caption;
        it.descr = f.descr;
        it.magic.clear();
        store.updateItem(it);
        if (!ids.empty()) ids += ',';
        ids += std::to_string(it.id);
    }
    Reply r(status::Ok);
    r.add("RETURN_FILEID", ids);
    return r;
}

Reply upload(PageContext& ctx) {
    if (auto forced = forcedReply(ctx)) return *forced;
    if (auto lost = lostBody(ctx)) return *lost;
    const auto& items = ctx.request.multipart;
    if (!items) return uploadFailure(kUploadBadRequest, ctx.request.multipartError);
    for (const MultipartItem& item : *items)
        if (!item.fileName && item.name == "numFiles") return uploadBatch(ctx, *items);
    return uploadOnePart(ctx, *items);
}

// ---------------------------------------------------------------- drop box

// A folder path of the drop box ("ann\DedOD 2024-05-01 10-00-00"), as
// components safe to put below the drop-box folder.
std::optional<std::vector<std::string>> safeComponents(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\\', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view c = text.substr(start, end - start);
        start = end + 1;
        if (c.empty()) continue;
        if (!validTokenName(c)) return std::nullopt;
        out.emplace_back(c);
    }
    return out;
}

Reply dropboxUpload(PageContext& ctx) {
    if (auto forced = forcedReply(ctx)) return *forced;
    if (auto lost = lostBody(ctx)) return *lost;
    const Params& q = ctx.request.query;
    const auto& items = ctx.request.multipart;
    if (!items) return uploadFailure(kUploadBadRequest, ctx.request.multipartError);
    const Form form = readForm(ctx, *items, kPartFields, kPartRequired);
    if (form.fields.count("magicCode")) recordViolation(ctx, "a drop-box upload carries magicCode");
    if (!form.text("folderPath").empty()) recordViolation(ctx, "a drop-box upload names a folderPath");
    const User& u = *ctx.user;
    if (q.value("Name") != u.name)
        recordViolation(ctx, "Name \"" + q.value("Name") + "\" in the address is not the session's user");
    if (q.value("uniqueID") != std::to_string(u.id))
        recordViolation(ctx,
                        "uniqueID \"" + q.value("uniqueID") + "\" in the address is not the session's customer id");
    const std::string boxId = q.value("dropboxID");
    if (boxId != settingValue(ctx.service, "RETURN_SUPPORTDROPBOXID", "support"))
        recordViolation(ctx, "dropboxID \"" + boxId + "\" is not the one the settings page gives");

    PartData data;
    if (auto fail = readPartData(ctx, form, &data)) return *fail;
    const auto sub = safeComponents(q.value("Subfolder"));
    if (!sub || !validTokenName(boxId)) return uploadFailure(kUploadBadRequest, "The drop-box folder is not valid");
    fs::path relative = boxId;
    for (const std::string& c : *sub) relative /= c;
    relative /= data.name;
    const fs::path target = fs::path(dropboxRoot(ctx.service)) / relative;
    PartFiles& parts = ctx.service.parts();
    const std::string key = "dropbox-" + sha256Hex(relative.string()).substr(0, 40);
    if (data.offset == 0) {
        if (!parts.start(key, data.fileSize)) return uploadFailure(status::Failed, "The partial file cannot be made");
    } else if (!parts.exists(key)) {
        return uploadFailure(kUploadNoPart, "There is no partial file to continue");
    } else if (parts.declaredSize(key) != data.fileSize) {
        return uploadFailure(kUploadBadRequest, "fileSize differs from the one the upload began with");
    }
    int error = 0;
    if (!parts.write(key, data.offset, data.plain, false, &error))
        return uploadFailure(error == ENOSPC ? kUploadNoSpace : kUploadNoPart, "The part cannot be written");
    if (parts.complete(key, data.fileSize) && parts.claim(key)) {
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (!parts.commit(key, target.string())) {
            parts.release(key);
            return uploadFailure(status::Failed, "The file cannot be stored");
        }
    }
    return Reply(status::Ok);
}

// ---------------------------------------------------------------- downloads

// An error of the download page: the client reads it as text only when the
// whole reply is at most 149 bytes.
StreamReply downloadFailure(int status, std::string_view why) {
    StreamReply out;
    std::string text = Reply::failure(status, why).text();
    if (text.size() > kMaxDownloadError) text = Reply(status).text();
    out.failureText = text;
    return out;
}

// An allowance set by a test (setAccount): the request's bytes are counted
// against it, and refused when they do not fit.
bool chargeDownload(PageContext& ctx, std::uint64_t length) {
    const auto o = ctx.service.controls().accountOverride(ctx.user->id);
    if (!o || !o->maxDownloadBytes) return true;
    auto lock = ctx.store.lock();
    auto u = ctx.store.userById(ctx.user->id);
    if (!u) return false;
    const auto wanted = u->usedDownloadBytes + static_cast<std::int64_t>(length);
    if (*o->maxDownloadBytes > 0 && wanted > *o->maxDownloadBytes) return false;
    return ctx.store.setAccountLimits(u->id, u->maxSpace, wanted);
}

StreamReply download(PageContext& ctx) {
    const ApiRequest& rq = ctx.request;
    const DownloadPlan plan = ctx.service.transfers().takeDownloadPlan();
    const auto path = parseServicePath(rq.body.value("filePath"));
    if (!path || path->components.empty()) return downloadFailure(kDownloadMissing, "No such file");
    if (isTrue(rq.body.value("share")) != path->shareView)
        recordViolation(
            ctx, path->shareView ? "a path under \\\\ without share=true" : "share=true for a path of the own storage");
    const auto start = wholeNumber(rq.body.value("startByte"));
    const auto count = wholeNumber(rq.body.value("numBytes"));

    int fd = -1;
    std::uint64_t size = 0;
    {
        auto lock = ctx.store.lock();
        const Resolved where = resolvePath(ctx.store, *ctx.user, *path);
        if (where.kind != Resolved::Item || where.item.folder) return downloadFailure(kDownloadMissing, "No such file");
        if (where.permission < kReadPermission) return downloadFailure(kDownloadDenied, "No permission");
        size = static_cast<std::uint64_t>(where.item.size);
        // Opened under the lock: an upload that replaces the file renames over it.
        fd = ::open(contentFileOf(ctx.service, where.item).c_str(), O_RDONLY | O_CLOEXEC);
    }
    const auto closeAndFail = [&fd](StreamReply reply) {
        if (fd >= 0) ::close(fd);
        return reply;
    };
    if (!start || !count || *count == 0 || *start >= size)
        return closeAndFail(downloadFailure(kDownloadBadSpan, "Bad span"));
    std::uint64_t length = *count;
    if (length > size - *start) {
        if (!plan.clamp) return closeAndFail(downloadFailure(kDownloadBadSpan, "Bad span"));
        length = size - *start;
    }
    struct stat st {};
    if (plan.unreadable || fd < 0 || ::fstat(fd, &st) != 0 ||
        static_cast<std::uint64_t>(st.st_size) < *start + length) {
        // The stored bytes cannot be read: the stream's own error form, which
        // may name the length it measured.
        StreamReply out;
        out.failureText = plan.unreadableLength >= 0 ? "BEGINSTATUSCODE=\"2\" FILELENGTH=\"" +
                                                           std::to_string(plan.unreadableLength) + "\" />\r\n"
                                                     : std::string("BEGINSTATUSCODE=\"2\" />\r\n");
        return closeAndFail(out);
    }
    if (!chargeDownload(ctx, length)) return closeAndFail(downloadFailure(kDownloadNoBytes, "No download bytes left"));
    StreamReply out;
    // The payload begins at the sixth byte after the closing quote of the length.
    out.header = "BEGINSTATUSCODE=\"0\" FILELENGTH=\"" + std::to_string(length) + "\" />\r\n";
    out.fd = fd;
    out.offset = *start;
    out.length = length;
    out.splitAt = plan.splitHeaderAt;
    out.splitPauseMs = plan.splitPauseMs;
    if (plan.shortAfter >= 0) out.sendLength = static_cast<std::uint64_t>(plan.shortAfter);
    if (plan.http500) out.httpStatus = 500;
    return out;
}

}  // namespace

void registerTransferPages(PageRegistry& registry) {
    ApiPage up =
        apiPage(SessionRule::Required, upload,
                {SessionIn::Query,
                 BodyKind::Multipart,
                 {"sesID", "shareID", "checkMaxSubItems", "parentPath", "compress", "separator", "srcID", "refID"}});
    up.neverCompress = true;
    registry.addApi(kUploadPage, up);

    ApiPage box = apiPage(SessionRule::Required, dropboxUpload,
                          {SessionIn::Query,
                           BodyKind::Multipart,
                           {"sesID", "dropboxID", "Name", "Subfolder", "uniqueID", "compress", "srcID", "refID"}});
    box.neverCompress = true;
    registry.addApi(kDropboxPage, box);

    ApiPage df =
        apiPage(SessionRule::Required, nullptr,
                {SessionIn::Body,
                 BodyKind::Form,
                 {"sesID", "filePath", "startByte", "numBytes", "apiVersion", "separator", "share", "srcID", "refID"}});
    df.neverCompress = true;
    df.stream = download;
    registry.addApi(kDownloadPage, df);
}

// ---------------------------------------------------------------- files for tests

std::string dropboxRoot(const Service& service) { return (fs::path(service.options().dataDir) / "dropbox").string(); }

std::optional<std::uint64_t> placeFile(Service& service, const std::string& userName, const std::string& servicePath,
                                       const std::string& sourceFile, std::int64_t mtime, std::string* error) {
    const auto fail = [error](const std::string& why) -> std::optional<std::uint64_t> {
        if (error) *error = why;
        return std::nullopt;
    };
    Store& store = service.store();
    const auto user = store.userByNameOrEmail(userName);
    if (!user) return fail("no such user");
    const auto path = parseServicePath(servicePath);
    if (!path || path->shareView || path->components.empty()) return fail("not a path of the own storage");
    for (const std::string& c : path->components)
        if (!validTokenName(c)) return fail("a name is not valid: " + c);
    std::error_code ec;
    const auto size = fs::file_size(sourceFile, ec);
    if (ec) return fail("cannot read " + sourceFile);
    auto lock = store.lock();
    // The folders made, the item and its size: one commit.
    const Store::Group group(store);
    Item folder = store.root(user->id);
    for (std::size_t i = 0; i + 1 < path->components.size(); ++i) {
        auto next = store.child(folder.id, path->components[i]);
        if (next && !next->folder) return fail("a file is in the way: " + path->components[i]);
        if (!next) {
            Item f;
            f.owner = user->id;
            f.parent = folder.id;
            f.name = path->components[i];
            f.folder = true;
            f.creator = user->id;
            f.mtime = f.ctime = nowSeconds();
            auto id = store.addItem(f);
            if (!id) return fail("cannot make a folder");
            f.id = *id;
            next = f;
        }
        folder = *next;
    }
    const std::string& name = path->components.back();
    auto existing = store.child(folder.id, name);
    if (existing && existing->folder) return fail("a folder holds that name");
    Item it;
    if (existing) {
        it = *existing;
    } else {
        it.owner = user->id;
        it.parent = folder.id;
        it.name = name;
        it.creator = user->id;
        it.ctime = nowSeconds();
        auto id = store.addItem(it);
        if (!id) return fail("cannot add the file");
        it.id = *id;
    }
    const std::string temp = store.contentPath(it.id) + ".placing";
    fs::copy_file(sourceFile, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(temp, store.contentPath(it.id), ec);
    if (ec) return fail("cannot copy the file: " + ec.message());
    it.size = static_cast<std::int64_t>(size);
    it.mtime = mtime;
    it.magic.clear();
    store.updateItem(it);
    return it.id;
}

std::string storedFilePath(Service& service, const std::string& userName, const std::string& servicePath) {
    Store& store = service.store();
    const auto user = store.userByNameOrEmail(userName);
    const auto path = parseServicePath(servicePath);
    if (!user || !path) return {};
    auto lock = store.lock();
    const Resolved where = resolvePath(store, *user, *path);
    if (where.kind != Resolved::Item || where.item.folder) return {};
    const std::string file = contentFileOf(service, where.item);
    std::error_code ec;
    return fs::exists(file, ec) ? file : std::string();
}

// ---------------------------------------------------------------- controls

namespace {

void jsonAnswer(httplib::Response& res, const QJsonObject& o, int status = 200) {
    res.status = status;
    res.set_content(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

bool fromLoopback(const httplib::Request& req) {
    return req.remote_addr == "127.0.0.1" || req.remote_addr == "::1" || req.remote_addr == "::ffff:127.0.0.1";
}

}  // namespace

// POST /__emulator/transfer with any of
//   splitHeaderAt=K[&pauseMs=MS][&times=N]  the DF stream's first write holds K header bytes (K < 0: off)
//   clamp=1|0                               FILELENGTH = what is left instead of status 13
//   shortAfter=K[&times=N]                  the DF reply ends cleanly after K payload bytes (K < 0: off)
//   http500OnRequest=N                      the N-th DF request from now answers HTTP 500 (with the stream)
//   unreadable=N[&length=L]                 the next N DF requests (-1: all, 0: off) get the reply of
//                                           bytes that cannot be read, with FILELENGTH="L" when L >= 0
//   uploadStatus=S|none[&count=N][&page=P]  the next N upload requests get only that reply (count 0: off)
//   conflict=1|0  sameFile=1|0  magicCheck=1|0
//   keepGzipParts=DIR                       gzip parts also written to DIR/<offset>.gz as received ("": off)
// GET  /__emulator/file?user=U&path=P       {"path": the stored file, "size": ...}
// (POST /__emulator/file/place: placeFileFromBody below)
void registerTransferControls(Service& service, ControlPages& pages) {
    const auto args = [](const httplib::Request& req) {
        const std::size_t q = req.target.find('?');
        Params p = Params::parse(q == std::string::npos ? std::string() : req.target.substr(q + 1));
        return p;
    };
    pages[{"POST", "/__emulator/transfer"}] = [&service, args](const httplib::Request& req, httplib::Response& res) {
        if (!fromLoopback(req)) return jsonAnswer(res, {{QStringLiteral("ok"), false}}, 403);
        Params a = args(req);
        if (a.items().empty()) a = Params::parse(req.body);
        TransferSwitches& t = service.transfers();
        const auto number = [&a](const char* name, std::int64_t fallback) {
            const auto v = a.find(name);
            if (!v || v->empty()) return fallback;
            try {
                return static_cast<std::int64_t>(std::stoll(*v));
            } catch (...) {
                return fallback;
            }
        };
        if (a.has("splitHeaderAt"))
            t.splitHeaderAt(number("splitHeaderAt", -1), static_cast<int>(number("pauseMs", 200)),
                            static_cast<int>(number("times", -1)));
        if (a.has("clamp")) t.setClamp(isTrue(a.value("clamp")));
        if (a.has("shortAfter")) t.shortenStreams(number("shortAfter", -1), static_cast<int>(number("times", -1)));
        if (a.has("http500OnRequest")) t.http500OnRequest(static_cast<int>(number("http500OnRequest", 0)));
        if (a.has("unreadable")) t.unreadableDownloads(static_cast<int>(number("unreadable", 0)), number("length", -1));
        if (a.has("uploadStatus")) {
            ForcedUpload f;
            if (a.value("uploadStatus") != "none") f.status = static_cast<int>(number("uploadStatus", 0));
            t.forceUploadReply(a.value("page", kUploadPage), f, static_cast<int>(number("count", 1)));
        }
        if (a.has("conflict")) t.setConflictMode(isTrue(a.value("conflict")));
        if (a.has("sameFile")) t.setSameFileMode(isTrue(a.value("sameFile")));
        if (a.has("magicCheck")) t.setMagicCheck(isTrue(a.value("magicCheck")));
        if (a.has("keepGzipParts")) t.setKeepGzipParts(a.value("keepGzipParts"));
        jsonAnswer(res, {{QStringLiteral("ok"), true}});
    };
    pages[{"GET", "/__emulator/file"}] = [&service, args](const httplib::Request& req, httplib::Response& res) {
        if (!fromLoopback(req)) return jsonAnswer(res, {{QStringLiteral("ok"), false}}, 403);
        const Params a = args(req);
        const std::string file = storedFilePath(service, a.value("user"), a.value("path"));
        if (file.empty()) return jsonAnswer(res, {{QStringLiteral("ok"), false}}, 404);
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        jsonAnswer(res, {{QStringLiteral("ok"), true},
                         {QStringLiteral("path"), qs(file)},
                         {QStringLiteral("size"), static_cast<qint64>(ec ? 0 : size)}});
    };
}

// POST /__emulator/file/place?user=U&path=P[&modified=MM/dd/yyyy HH:mm:ss]: the
// body becomes the file. It is written to a file of the data folder as it
// arrives (a benchmark places files of gigabytes), then put in place.
void placeFileFromBody(Service& service, const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
    if (!fromLoopback(req)) return jsonAnswer(res, {{QStringLiteral("ok"), false}}, 403);
    const std::size_t q = req.target.find('?');
    const Params a = Params::parse(q == std::string::npos ? std::string() : req.target.substr(q + 1));
    const std::string temp = (fs::path(service.options().dataDir) / ("placing-" + newSessionId() + ".tmp")).string();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    const bool whole = reader([&](const char* data, std::size_t length) {
        while (written && length > 0) {
            const ssize_t n = ::write(fd, data, length);
            if (n < 0 && errno == EINTR) continue;
            written = n > 0;
            if (written) {
                data += n;
                length -= static_cast<std::size_t>(n);
            }
        }
        return true;  // a failed write still reads the rest of the body
    });
    if (fd >= 0 && ::close(fd) != 0) written = false;
    std::string error = !whole ? "the body ended early" : !written ? "cannot write the file" : "";
    std::optional<std::uint64_t> id;
    if (error.empty())
        id = placeFile(service, a.value("user"), a.value("path"), temp,
                       parseServerDate(a.value("modified")).value_or(nowSeconds()), &error);
    std::error_code ec;
    fs::remove(temp, ec);
    if (!id) return jsonAnswer(res, {{QStringLiteral("ok"), false}, {QStringLiteral("error"), qs(error)}}, 400);
    jsonAnswer(res, {{QStringLiteral("ok"), true}, {QStringLiteral("id"), qs(std::to_string(*id))}});
}

}  // namespace velmora
