/*
 * Builds and searches the ordered entries behind a menu and prints them as text. A lookup by tag
 * runs the index search first and passes its answer to the bounds-checked accessor, so a miss
 * comes out as null. Adding and inserting hand back a reference into the entry list, to be used
 * before the list changes again. The text form goes down through submenus recursively.
 */
#include "browser/FMMenu.h"

#include <QStringList>

namespace browser {

FMMenuItem FMMenuItem::separatorItem() {
    FMMenuItem item;
    item.separator = true;
    return item;
}

QString FMMenuItem::description() const {
    if (separator) return QStringLiteral("-");
    QString line = title;
    // A tag of 0 counts as none and is left out: title "Open", tag 5 and action "openAction" give
    // "Open [5] openAction".
    if (tag) line += QStringLiteral(" [%1]").arg(tag);
    if (!action.isEmpty()) line += QLatin1Char(' ') + action;
    if (representedObject.isValid()) line += QStringLiteral(" -> ") + representedObject.toString();
    if (!iconName.isEmpty()) line += QStringLiteral(" {") + iconName + QLatin1Char('}');
    if (!enabled) line += QStringLiteral(" (disabled)");
    if (hidden) line += QStringLiteral(" (hidden)");
    return line;
}

FMMenuItem* FMMenu::itemAtIndex(int index) { return index >= 0 && index < m_items.size() ? &m_items[index] : nullptr; }

const FMMenuItem* FMMenu::itemAtIndex(int index) const {
    return index >= 0 && index < m_items.size() ? &m_items[index] : nullptr;
}

// A missing tag arrives as -1, which the range check turns into null.
FMMenuItem* FMMenu::itemWithTag(int tag) { return itemAtIndex(indexOfItemWithTag(tag)); }

// Separators are passed over because they keep the default tag 0 and would otherwise answer a
// search for 0.
int FMMenu::indexOfItemWithTag(int tag) const {
    for (int i = 0; i < m_items.size(); ++i)
        if (!m_items[i].separator && m_items[i].tag == tag) return i;
    return -1;
}

int FMMenu::indexOfItemWithRepresentedObject(const QVariant& object) const {
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items[i].representedObject == object) return i;
    return -1;
}

FMMenuItem& FMMenu::addItem(FMMenuItem item) {
    m_items.append(std::move(item));
    return m_items.last();
}

FMMenuItem& FMMenu::addItem(const QString& title, const QString& action, int tag) {
    FMMenuItem item;
    item.title = title;
    item.action = action;
    item.tag = tag;
    return addItem(std::move(item));
}

void FMMenu::addSeparator() { m_items.append(FMMenuItem::separatorItem()); }

FMMenuItem& FMMenu::insertItem(FMMenuItem item, int index) {
    // With 3 entries, index 9 becomes 3 and appends, while -1 becomes 0 and goes first. The
    // returned reference uses the clamped index too.
    index = qBound(0, index, int(m_items.size()));
    m_items.insert(index, std::move(item));
    return m_items[index];
}

void FMMenu::removeItemAtIndex(int index) {
    if (index >= 0 && index < m_items.size()) m_items.removeAt(index);
}

void FMMenu::removeAllItems() {
    for (int i = int(m_items.size()) - 1; i >= 0; --i) m_items.removeAt(i);
}

QString FMMenu::description() const {
    QStringList lines;
    describe(lines, QString());
    return lines.join(QLatin1Char('\n'));
}

void FMMenu::describe(QStringList& lines, const QString& indent) const {
    for (const FMMenuItem& item : m_items) {
        lines << indent + item.description();
        if (item.submenu) item.submenu->describe(lines, indent + QStringLiteral("  "));
    }
}

void removeAllMenuItems(FMMenu* menu) {
    if (menu) menu->removeAllItems();
}

}  // namespace browser
