#pragma once
// The options window (OptionXibView.ui): the list of pages (tableView, drawn
// by OptionImageAndTextCell), the page stack (tabView) and the button row.
// A thin view of OptionViewXibController: it forwards what the user does and
// shows what the controller tells it.
#include "shell/OptionViewXibController.h"
#include "shell/widgets/OptionData.h"

#include <QDialog>

#include <memory>
#include <vector>

namespace Ui {
class OptionXibView;
}
class OptionPageWidget;
class QAbstractListModel;
class QPushButton;

class OptionXibWindow : public QDialog, public OptionXibViewView {
public:
    explicit OptionXibWindow(QWidget* parent = nullptr);
    ~OptionXibWindow() override;

    // Makes OptionViewXibController::runOptionWindow open this window modally.
    static void install();

    // The row to show first; before loadWindow.
    void showOptionViewByIndex(unsigned row) { m_controller.showOptionViewByIndex(row); }
    // awakeFromNib: the rows, the cell, the titles, the first row. Called
    // once, before the window first shows (exec and show call it too).
    void loadWindow();

    OptionViewXibController& controller() { return m_controller; }
    const std::vector<OptionData>& nsMutaryOfOptionData() const { return m_rows; }
    OptionPageWidget* pageWidget(unsigned row) const;
    QPushButton* button(const QString& name) const;

    // OptionXibViewView
    void setWindowTitle(const QString& title) override;
    void setButtonTitle(const QString& button, const QString& title) override;
    void setButtons(const OptionButtons& buttons) override;
    OptionPageView* createPageView(unsigned row) override;
    void showPageView(unsigned row) override;
    void selectRow(unsigned row) override;
    void closeWindow() override;

    int exec() override;
    void setVisible(bool visible) override;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeButtons();

    OptionViewXibController m_controller;
    std::unique_ptr<Ui::OptionXibView> m_ui;
    std::vector<OptionData> m_rows;
    QAbstractListModel* m_model = nullptr;
    OptionPageWidget* m_pages[OptionViewXibController::kRowCount] = {};
    OptionButtons m_buttons;
    bool m_loaded = false;
    bool m_dark = false;
};
