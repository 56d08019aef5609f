#pragma once
// The browser's widget side: menus as QMenus and combo boxes, and the icon
// maker that turns the file managers' icon names into QIcons.
#include "browser/FMMenu.h"

#include <QFont>
#include <QIcon>

#include <functional>

class QComboBox;
class QEvent;
class QMenu;
class QObject;
class QPoint;
class QTreeView;
class QWidget;

namespace browser {

class FMFileUIController;

// Installs the icon maker (theme names, else image files, cached per name)
// and the local items' information window.
void installBrowserWidgets();

// The icon of a theme name or an image path, or of the first of a "|" chain
// of them that gives one; null when none does. Cached per name.
QIcon iconOfName(const QString& iconName);

// A QMenu of the entries: each action carries the tag and the represented
// object (its data: the object, its "tag" property: the tag, its
// objectName: the action name); hidden entries are invisible actions.
QMenu* makeQMenu(const FMMenu& menu, QWidget* parent = nullptr);
// Fills a menu that shows (a context menu, a button's menu) with the
// entries, as makeQMenu does, in place of what it held. The actions belong
// to that menu alone: an action that a second menu also holds reaches the
// handlers of both menus' triggered signal, and runs twice.
void fillQMenu(QMenu* qmenu, const FMMenu& menu);

// Fills the path pop-up: one item per visible, non-separator entry, with
// its icon, its title and the represented object as the item's data.
void fillComboBox(QComboBox* box, const FMMenu& menu);

// The look both panes' outlines share: the name column's cell (an
// ImageAndTextCell), every cell in the system font at 12 points, the name
// column sized to the pane and the others to their contents; in a narrow
// pane the kind column gives way (elided) so that the name keeps a third.
void setUpPaneOutline(QTreeView* outline);
// The font of the panes' cells.
QFont paneCellFont();
// The width an outline set up as above needs to show a text file's row
// whole (its date, size and kind) with a third of its rows' width left for
// the name, frame and scroll bar included: what a window gives its panes at
// first.
int paneOutlineWidthForAFileRow(const QTreeView* outline);

// The pane's row under a point of the outline's viewport, or -1.
int paneRowAt(const FMFileUIController& pane, const QTreeView* outline, const QPoint& viewportPos);

// For a pane view's event filter: a right-button press on a row outside the
// selection selects that row alone (the menu that follows names it, and its
// items act on it), on a selected row or below the rows it keeps the
// selection; its release asks for the context menu at that point. True when
// the event was such a press or release (taken).
bool takeRightButtonOnOutline(QTreeView* outline, QObject* watched, QEvent* event);

// For a pane view's event filter on the outline's viewport: a drag enters
// when it carries data of the pane's kinds at all; each move and the drop
// are answered by the pane for the row rowAt gives (-1: the shown folder).
// True when the event was a drag event (taken).
bool takeDragOnOutline(FMFileUIController& pane, QTreeView* outline, QEvent* event,
                       const std::function<int(const QPoint&)>& rowAt);

}  // namespace browser
