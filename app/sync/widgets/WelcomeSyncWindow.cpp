/*
 * Draws the welcome dialog from the controller's controls and sends clicks back to its actions.
 * The state lives in the controller: after a check box or the enable button is clicked, the whole
 * window is redrawn from it, so the boxes show what the controller decided and not merely what was
 * clicked. The controller ends the run through onClose.
 */
#include "sync/widgets/WelcomeSyncWindow.h"

#include "ui_WelcomeSyncWindow.h"

namespace foldersync {

namespace {

// The empty style sheet matters as much as the red one: it takes the colour off a line that was
// red at the last redraw.
void showLine(QCheckBox* box, QLabel* label, const WelcomeSyncLine& line) {
    box->setVisible(line.visible);
    label->setVisible(line.visible);
    box->setEnabled(line.enabled);
    box->setChecked(line.checked);
    label->setText(line.text);
    label->setStyleSheet(line.red ? QStringLiteral("color: red;") : QString());
}

}  // namespace

WelcomeSyncWindow::WelcomeSyncWindow(ManageSyncTask* manager, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::WelcomeSyncWindow>()), m_controller(manager) {
    m_ui->setupUi(this);
    setModal(true);
    m_controller.onClose = [this] { done(QDialog::Accepted); };
    connect(m_ui->startButton, &QPushButton::clicked, this, [this] { m_controller.startAction(); });
    connect(m_ui->noButton, &QPushButton::clicked, this, [this] { m_controller.cancelAction(); });
    connect(m_ui->closeButton, &QPushButton::clicked, this, [this] { m_controller.cancelAction(); });
    // Uses clicked, not toggled: setChecked() in a redraw emits toggled but not clicked, so
    // refresh() can't start the action again.
    connect(m_ui->ownerCheckBox, &QCheckBox::clicked, this, [this](bool checked) {
        m_controller.ownerCheckBoxAction(checked);
        refresh();
    });
    connect(m_ui->subuserCheckBox, &QCheckBox::clicked, this, [this](bool checked) {
        m_controller.subuserCheckBoxAction(checked);
        refresh();
    });
    connect(m_ui->enableButton, &QPushButton::clicked, this, [this] {
        m_controller.enableAction();
        refresh();
    });
    connect(this, &QDialog::finished, this, [this] { m_controller.windowWillClose(); });
}

WelcomeSyncWindow::~WelcomeSyncWindow() = default;

void WelcomeSyncWindow::load() {
    m_controller.windowDidLoad();
    refresh();
}

// Loads afresh on every run, so setShowType() has to be called before this for the type to count.
void WelcomeSyncWindow::runModal() {
    load();
    exec();
}

void WelcomeSyncWindow::refresh() {
    const WelcomeSyncControls& c = m_controller.controls();
    QDialog::setWindowTitle(c.title);
    m_ui->welcomeLabel->setText(c.welcomeText);
    showLine(m_ui->ownerCheckBox, m_ui->ownerLabel, c.owner);
    showLine(m_ui->subuserCheckBox, m_ui->subuserLabel, c.subuser);
    // The label and the enable button share one flag and so appear or vanish together.
    m_ui->adminLabel->setVisible(c.adminVisible);
    m_ui->enableButton->setVisible(c.adminVisible);
    m_ui->closeButton->setVisible(c.closeVisible);
    m_ui->closeButton->setEnabled(c.closeEnabled);
}

}  // namespace foldersync
