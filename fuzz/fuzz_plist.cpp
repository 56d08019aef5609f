// Property lists: any bytes parse to a tree or to nothing, and a tree that
// parsed is written in both forms and read back. A tree with a UID beside it
// (the object references of keyed archives) keeps the UID in both forms.
#include <PropertyList.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QVariant tree = vlm::plist::fromData(bytes);
    if (!tree.isValid()) return 0;
    for (const auto format : {vlm::plist::Format::Xml, vlm::plist::Format::Binary}) {
        const QByteArray written = vlm::plist::toData(tree, format);
        if (!written.isEmpty()) vlm::plist::fromData(written);
        // The UID's value (archives number objects in 32 bits) from the
        // input's first bytes.
        quint64 value = 0;
        for (size_t i = 0; i < size && i < 4; ++i) value = (value << 8) | data[i];
        const QVariantMap withUid{{QStringLiteral("$top"), QVariant::fromValue(vlm::plist::Uid{value})},
                                  {QStringLiteral("tree"), tree}};
        const QByteArray archived = vlm::plist::toData(withUid, format);
        if (archived.isEmpty()) continue;
        // One level more may pass the nesting limit: such a file reads as missing.
        const QVariant reread = vlm::plist::fromData(archived);
        if (!reread.isValid()) continue;
        vlm::plist::Uid back;
        if (!vlm::plist::toUid(reread.toMap().value(QStringLiteral("$top")), &back) || back.value != value)
            std::abort();
    }
    return 0;
}
