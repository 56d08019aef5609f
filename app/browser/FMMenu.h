#pragma once
// A menu as the panes and their file managers build it: ordered entries with
// a title, a tag, an action name, a represented object (a path, for the path
// pop-up), an icon name, enabled and hidden flags, separators and submenus.
// QtCore only; the widget library turns it into a QMenu or fills the path
// pop-up's combo box with it (browser/widgets/FMMenuWidgets.h).
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

namespace browser {

class FMMenu;

struct FMMenuItem {
    QString title;
    int tag = 0;
    // The pane's action this entry runs ("openAction", ...).
    QString action;
    QVariant representedObject;
    // A theme icon name or a bundled image path; empty for none.
    QString iconName;
    bool enabled = true;
    bool hidden = false;
    bool separator = false;
    std::shared_ptr<FMMenu> submenu;

    static FMMenuItem separatorItem();
    // One line: "title [tag] action -> object {icon}" with "(disabled)",
    // "(hidden)" marks; "-" for a separator.
    QString description() const;
};

class FMMenu {
public:
    explicit FMMenu(QString title = QString()) : m_title(std::move(title)) {}

    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }

    int numberOfItems() const { return int(m_items.size()); }
    const QList<FMMenuItem>& itemArray() const { return m_items; }
    // Null for an index out of range.
    FMMenuItem* itemAtIndex(int index);
    const FMMenuItem* itemAtIndex(int index) const;
    // The first entry with the tag; null when none has it.
    FMMenuItem* itemWithTag(int tag);
    int indexOfItemWithTag(int tag) const;
    int indexOfItemWithRepresentedObject(const QVariant& object) const;

    FMMenuItem& addItem(FMMenuItem item);
    FMMenuItem& addItem(const QString& title, const QString& action = QString(), int tag = 0);
    void addSeparator();
    // Index clamped to 0 .. numberOfItems().
    FMMenuItem& insertItem(FMMenuItem item, int index);
    void removeItemAtIndex(int index);
    // Removes the entries from the last to the first.
    void removeAllItems();

    // The entries' descriptions, one a line, submenus indented by two spaces.
    QString description() const;

private:
    void describe(QStringList& lines, const QString& indent) const;

    QString m_title;
    QList<FMMenuItem> m_items;
};

// The pane's `removeAllMenuItems:`: nothing for a null menu.
void removeAllMenuItems(FMMenu* menu);

}  // namespace browser
