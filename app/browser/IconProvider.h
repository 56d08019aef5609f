#pragma once
// Icons of the panes by name: the file managers answer an icon name (a theme
// name such as "folder", or the path of an image of the program's own), or
// a chain of them separated by "|", the first that gives an icon winning
// ("text-plain|text-x-generic"); the
// widget library installs the function that makes the icon of a name
// (browser/widgets/installBrowserWidgets), and QtCore code hands the icon on
// as a QVariant (a QIcon) without seeing the GUI module. With nothing
// installed (no display) an icon is an invalid QVariant.
#include <QString>
#include <QVariant>

#include <functional>

namespace browser {

using IconMaker = std::function<QVariant(const QString& iconName)>;

// Installs (or, with an empty function, removes) the icon maker. GUI thread.
void installIconMaker(IconMaker maker);
// The icon of a name; invalid for an empty name or without a maker.
QVariant iconForName(const QString& iconName);

// A name whose icon is the base's with an image laid over it (a file's icon
// with its lock mark): the two names joined by a line break.
QString overlaidIconName(const QString& base, const QString& overlay);

}  // namespace browser
