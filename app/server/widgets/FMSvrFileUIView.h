#pragma once
// The thin view of the server pane ("FMSvrFileUIController.ui"): back and
// forward (segmentCtrl), the path pop-up (pathPopButton), the action button
// (actionPopButton), and a stack of the outline (outlineScrollView with
// outlineViewCtrl) and the share table (shareScrollView), one of them shown
// as the pane says. It forwards what the user does to the pane and holds no
// state of its own.
#include <QWidget>

#include <memory>

class QTreeView;

namespace Ui {
class FMSvrFileUIView;
}

namespace server {

class FMSvrFileUIController;

class FMSvrFileUIView : public QWidget {
    Q_OBJECT
public:
    explicit FMSvrFileUIView(FMSvrFileUIController& pane, QWidget* parent = nullptr);
    ~FMSvrFileUIView() override;

    QTreeView* outlineView() const;
    // Whether the share table is the page shown.
    bool isShareTableShown() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int rowAt(const QPoint& viewportPos) const;
    void runAction(const QString& field);
    void attachShareList();

    FMSvrFileUIController& m_pane;
    std::unique_ptr<Ui::FMSvrFileUIView> m_ui;
    bool m_shareListAttached = false;
};

}  // namespace server
