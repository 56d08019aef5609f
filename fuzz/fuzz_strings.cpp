// String tables: any bytes (old-style text in UTF-8 or UTF-16, or a property
// list) parse to pairs or to an error.
#include <StringsFile.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QMap<QString, QString> pairs;
    QString error;
    vlm::StringsFile::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), pairs, &error);
    return 0;
}
