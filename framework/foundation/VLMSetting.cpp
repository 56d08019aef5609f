#include "VLMSetting.h"

#include <Bundle.h>
#include <PropertyList.h>

namespace {
QString copyOf(const QString& s) { return s.isNull() ? QString() : QString(s.constData(), s.size()); }
}  // namespace

QString VLMSetting::GetSettingValueForKey(const QString& key, const QString& defaultValue) {
    return GetSettingValueForKey(key, defaultValue, QStringLiteral("setting"), QStringLiteral("plist"));
}

QString VLMSetting::GetSettingValueForKey(const QString& key, const QString& defaultValue, const QString& resourceName,
                                          const QString& resourceType) {
    if (defaultValue.isNull()) return QString();
    if (key.isEmpty() || resourceName.isEmpty() || resourceType.isEmpty()) return copyOf(defaultValue);
    const QVariant root = vlm::plist::readFile(vlm::Bundle::pathForResource(resourceName, resourceType));
    if (root.typeId() != QMetaType::QVariantMap) return copyOf(defaultValue);
    const QVariantMap map = root.toMap();
    const auto it = map.constFind(key);
    if (it == map.constEnd()) return copyOf(defaultValue);
    switch (it->typeId()) {
        case QMetaType::QString:
            return it->toString();
        case QMetaType::Bool:
            return it->toBool() ? QStringLiteral("1") : QStringLiteral("0");
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            return it->toString();
        default:
            return copyOf(defaultValue);
    }
}

QVariant VLMSetting::GetSettingObjectForKey(const QString& key) {
    const QVariant root =
        vlm::plist::readFile(vlm::Bundle::pathForResource(QStringLiteral("setting"), QStringLiteral("plist")));
    return root.toMap().value(key);
}
