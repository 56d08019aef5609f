// Property lists: any bytes parse to a tree or to nothing, and a tree that
// parsed is written in both forms and read back.
#include <PropertyList.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QVariant tree = vlm::plist::fromData(bytes);
    if (!tree.isValid()) return 0;
    for (const auto format : {vlm::plist::Format::Xml, vlm::plist::Format::Binary}) {
        const QByteArray written = vlm::plist::toData(tree, format);
        if (!written.isEmpty()) vlm::plist::fromData(written);
    }
    return 0;
}
