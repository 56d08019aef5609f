#pragma once
// The window of a worker's dialog (the wait dialog's LoopWnd, the progress
// dialog's ProgressWnd): application-modal, without a close button, titled
// with the program's name. Cancel, Esc and any attempt to close it all mean
// Cancel, and it stays until finishRun() ends its modal run.
#include <QDialog>

class QAbstractButton;

class WorkerDialogWindow : public QDialog {
public:
    explicit WorkerDialogWindow(QWidget* parent = nullptr);
    ~WorkerDialogWindow() override;

protected:
    // The window's first show.
    virtual void firstShown() = 0;
    // Cancel, Esc or an attempt to close the window.
    virtual void cancelRequested() = 0;
    // After the window's form is set up: the modality, the title and the
    // Cancel button (its text and what it does).
    void setUpWindow(QAbstractButton* cancelButton);
    // Hides the window and ends its modal run.
    void finishRun();

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    bool m_shown = false;
    bool m_finishing = false;
};
