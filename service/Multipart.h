#pragma once
// The client's multipart form (uploads): its own header form,
//   Content-Type: multipart/form-data: boundary=<27 hyphens><digits>
// (a colon after "form-data"), delimiters of two hyphens more, one item per
// field and the file item last, closed by the delimiter and "--".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct MultipartItem {
    std::string name;
    std::optional<std::string> fileName;  // set for a file item
    std::string contentType;              // of a file item
    std::string_view value;               // into the parsed body
    bool quoteInHead = false;             // a double quote inside the name or file name (read leniently)
};

// Items in order; nullopt (with the reason) when the body or header breaks the
// form. The file item is the last one: its data runs to the closing delimiter
// at the very end of the body and is never searched for a delimiter (binary
// data may hold one). A name or file name holding a double quote is read as
// far as the head's own quotes allow and flagged.
std::optional<std::vector<MultipartItem>> parseMultipart(std::string_view contentType, std::string_view body,
                                                         std::string* reason = nullptr);
// The reason a request breaks the form, nullopt when it keeps it. `parsed`
// (with `parseError`): the body's parse already done, else it is parsed here.
std::optional<std::string> multipartViolation(std::string_view contentType, std::string_view body,
                                              const std::optional<std::vector<MultipartItem>>* parsed = nullptr,
                                              const std::string& parseError = std::string());

}  // namespace velmora
