/*
 * Keeps the installed maker in one function-local static that each lookup reads afresh, so a
 * replacement serves the next call.
 */
#include "browser/IconProvider.h"

namespace browser {

namespace {
IconMaker& iconMaker() {
    static IconMaker maker;
    return maker;
}
}  // namespace

void installIconMaker(IconMaker maker) { iconMaker() = std::move(maker); }

QVariant iconForName(const QString& iconName) {
    // Calling an empty std::function would throw std::bad_function_call.
    if (iconName.isEmpty() || !iconMaker()) return {};
    return iconMaker()(iconName);
}

QString overlaidIconName(const QString& base, const QString& overlay) {
    return overlay.isEmpty() ? base : base + QLatin1Char('\n') + overlay;
}

}  // namespace browser
