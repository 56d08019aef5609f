#pragma once
// The thin view of a browser pane ("FMFileUIController.ui"): the outline
// (outlineViewCtrl) over the pane's sort proxy and selection model, back and
// forward (segmentCtrl), the path pop-up (pathPopButton) and the action
// button (actionPopButton). It forwards what the user does to the pane and
// shows what the pane asks for; it holds no state of its own.
//
// A right-button press never changes the selection; the row under a context
// menu or a double-click is told to the pane and cleared afterwards. Drags
// start from the rows. A drag enters when it carries a type the pane takes;
// its moves and its drop go to the pane with the row under the pointer and
// whether the drag started in this outline.
#include <QWidget>

#include <memory>

class QMenu;
class QTreeView;

namespace Ui {
class FMFileUIView;
}

namespace browser {

class FMFileUIController;

class FMFileUIView : public QWidget {
    Q_OBJECT
public:
    explicit FMFileUIView(FMFileUIController& pane, QWidget* parent = nullptr);
    ~FMFileUIView() override;

    QTreeView* outlineView() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int rowAt(const QPoint& viewportPos) const;
    // The row a drop at the point means: -1 between rows or below the last.
    int dropRowAt(const QPoint& viewportPos) const;
    // Fills a menu with the pane's context menu as it stands.
    void fillMenu(QMenu* menu);

    FMFileUIController& m_pane;
    std::unique_ptr<Ui::FMFileUIView> m_ui;
};

}  // namespace browser
