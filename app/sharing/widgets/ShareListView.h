#pragma once
// The server pane's list of shares or publishes: a table over the share
// table's rows (sharing::FMShareUIController), one row selected at most,
// the name editable in place, texts at 12 points, the kind's image beside
// each name. A double click opens the row's properties; a right click
// selects the row under it (or nothing, outside the rows) and shows the
// table's context menu.
#include <QPointer>
#include <QTableView>

class QMenu;

namespace sharing {

class FMShareUIController;

class ShareListView : public QTableView {
    Q_OBJECT
public:
    explicit ShareListView(FMShareUIController& table, QWidget* parent = nullptr);

    // The context menu for a right click at that point of the viewport, as
    // it would pop up (the row under it is selected first); the caller owns
    // it. Null once the table has gone.
    QMenu* contextMenuAt(const QPoint& viewportPos);

private:
    QPointer<FMShareUIController> m_table;
};

// Installs the factory of the share tables' widgets.
void installShareListView();

}  // namespace sharing
