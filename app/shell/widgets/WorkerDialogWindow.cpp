#include "shell/widgets/WorkerDialogWindow.h"

#include <LoadString.h>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QShowEvent>

WorkerDialogWindow::WorkerDialogWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {}

WorkerDialogWindow::~WorkerDialogWindow() = default;

void WorkerDialogWindow::setUpWindow(QAbstractButton* button) {
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(LoadString::GetValueByKey(QStringLiteral("simpleWndTitle"), QStringLiteral("Velmora FileManager")));
    button->setText(LoadString::GetValueByKey(QStringLiteral("CancelButtonTitle"), QStringLiteral("Cancel")));
    connect(button, &QAbstractButton::clicked, this, [this] { cancelRequested(); });
}

void WorkerDialogWindow::finishRun() {
    m_finishing = true;
    done(QDialog::Accepted);
}

void WorkerDialogWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_shown) return;
    m_shown = true;
    // At the first show, not at activation: an offscreen or unfocused window
    // may never become the active one.
    firstShown();
}

void WorkerDialogWindow::closeEvent(QCloseEvent* event) {
    if (m_finishing) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    cancelRequested();
}

void WorkerDialogWindow::reject() {
    // Esc: the dialog stays until its worker has finished.
    if (m_finishing) return;
    cancelRequested();
}
