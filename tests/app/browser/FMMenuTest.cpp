/*
 * Checks one sample menu twice: first as plain data, then after it has been turned into Qt
 * widgets. The data test reads the menu's text form, looks entries up by tag, object and index,
 * and then changes the menu until it is empty. The widget test builds a QMenu and a combo box from
 * the same sample and compares what each keeps of it.
 */
#include "browser/FMMenu.h"
#include "browser/widgets/BrowserWidgets.h"

#include <GuiApplication.h>
#include <QtPrinters.h>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QMenu>

namespace {

using browser::FMMenu;
using browser::FMMenuItem;

// The indexes in both tests rest on this order: b is 0, a 1, the separator 2, the hidden entry 3,
// the submenu 4 and host 5. An entry added or moved here changes those numbers.
FMMenu samplePathMenu() {
    FMMenu menu;
    FMMenuItem b;
    b.title = QStringLiteral("b");
    b.representedObject = QStringLiteral("/a/b");
    b.iconName = QStringLiteral("folder");
    menu.addItem(b);
    // Copied from b, so it keeps the folder icon, which the description shows for both.
    FMMenuItem a = b;
    a.title = QStringLiteral("a");
    a.representedObject = QStringLiteral("/a");
    a.enabled = false;
    menu.addItem(a);
    menu.addSeparator();
    FMMenuItem hidden;
    hidden.title = QStringLiteral("secret");
    hidden.tag = 5003;
    hidden.action = QStringLiteral("deleteAction");
    hidden.hidden = true;
    menu.addItem(hidden);
    auto sub = std::make_shared<FMMenu>(QStringLiteral("Arrange By"));
    sub->addItem(QStringLiteral("Name"), QStringLiteral("arrangeByNameAction"), 5018);
    FMMenuItem arrange;
    arrange.title = QStringLiteral("Arrange By");
    arrange.tag = 5017;
    arrange.submenu = sub;
    menu.addItem(arrange);
    FMMenuItem root;
    root.title = QStringLiteral("host");
    root.representedObject = QStringLiteral("FMRoot");
    root.iconName = QStringLiteral("computer");
    menu.addItem(root);
    return menu;
}

TEST(FMMenuTest, EntriesKeepTheirOrderAndDescribeThemselves) {
    FMMenu menu = samplePathMenu();
    EXPECT_EQ(menu.description(), QStringLiteral("b -> /a/b {folder}\n"
                                                 "a -> /a {folder} (disabled)\n"
                                                 "-\n"
                                                 "secret [5003] deleteAction (hidden)\n"
                                                 "Arrange By [5017]\n"
                                                 "  Name [5018] arrangeByNameAction\n"
                                                 "host -> FMRoot {computer}"));
    EXPECT_EQ(menu.indexOfItemWithTag(5017), 4);
    EXPECT_EQ(menu.itemWithTag(5003)->title, QStringLiteral("secret"));
    EXPECT_EQ(menu.itemWithTag(1), nullptr);
    EXPECT_EQ(menu.indexOfItemWithRepresentedObject(QStringLiteral("FMRoot")), 5);
    EXPECT_EQ(menu.itemAtIndex(6), nullptr);
    // An index beyond the end is accepted: 99 in a menu of six still adds the separator, giving
    // seven.
    menu.insertItem(FMMenuItem::separatorItem(), 99);
    EXPECT_EQ(menu.numberOfItems(), 7);
    menu.removeItemAtIndex(0);
    EXPECT_EQ(menu.itemAtIndex(0)->title, QStringLiteral("a"));
    browser::removeAllMenuItems(&menu);
    EXPECT_EQ(menu.numberOfItems(), 0);
    // A null menu must be tolerated; there is nothing to compare, the call only has to return.
    browser::removeAllMenuItems(nullptr);
}

TEST(FMMenuTest, TheWidgetsCarryTagsObjectsAndHiddenEntries) {
    vlmtest::guiApplication();
    const FMMenu menu = samplePathMenu();
    std::unique_ptr<QMenu> qmenu(browser::makeQMenu(menu));
    const QList<QAction*> actions = qmenu->actions();
    ASSERT_EQ(actions.size(), 6);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("b"));
    EXPECT_EQ(actions[0]->data().toString(), QStringLiteral("/a/b"));
    EXPECT_FALSE(actions[1]->isEnabled());
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->property("tag").toInt(), 5003);
    EXPECT_EQ(actions[3]->objectName(), QStringLiteral("deleteAction"));
    EXPECT_FALSE(actions[3]->isVisible());
    ASSERT_TRUE(actions[4]->menu());
    EXPECT_EQ(actions[4]->menu()->actions().at(0)->property("tag").toInt(), 5018);

    QComboBox box;
    browser::fillComboBox(&box, menu);
    ASSERT_EQ(box.count(), 4);  // no separator, no hidden entry
    EXPECT_EQ(box.itemText(0), QStringLiteral("b"));
    // Leaving out two of the six entries moves host from index 5 in the menu to 3 in the box.
    EXPECT_EQ(box.itemData(3).toString(), QStringLiteral("FMRoot"));
}

}  // namespace
