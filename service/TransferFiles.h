#pragma once
// Stored files of the transfer pages, reached from tests, benchmarks and the
// control pages (pages/TransferPages.cpp).
#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

class Service;

// Puts a copy of `sourceFile` into the user's own storage at `servicePath`
// (service form, names in token form, "\" separators), making missing
// folders and replacing a file of that name; the file's item id.
std::optional<std::uint64_t> placeFile(Service& service, const std::string& userName, const std::string& servicePath,
                                       const std::string& sourceFile, std::int64_t mtime, std::string* error = nullptr);
// The file on disk that holds the stored bytes of the user's file at
// `servicePath` (own storage or the // view; a ".part" being uploaded
// included), "" when there is none.
std::string storedFilePath(Service& service, const std::string& userName, const std::string& servicePath);
// Where the drop-box page stores what it receives: <root>/<dropboxID>/<Subfolder>/<name>.
std::string dropboxRoot(const Service& service);

// The upload digest "magicCode" of a file: MD5 over the file with each
// 128-byte block (the last one zero-padded) transformed, upper-case hex and
// "1"; "" when the file cannot be read.
std::string magicCodeOfFile(const std::string& path);

}  // namespace velmora
