#pragma once
// The feedback window (FeedbackWindowController.ui): the description
// (descTextField), the comment (textField, a plain-text editor in which
// Return and Tab insert their characters) and the buttons Cancel (cancelBtn)
// and Send (sendBtn). Application-modal; closing it ends its run. All logic
// is in FeedbackWindowController.
#include "shell/FeedbackWindowController.h"

#include <QDialog>

#include <memory>

namespace Ui {
class FeedbackWindowController;
}

class FeedbackWindow : public QDialog, public FeedbackWindowView {
public:
    explicit FeedbackWindow(FeedbackWindowController& controller, QWidget* parent = nullptr);
    ~FeedbackWindow() override;

    // Makes the feedback windows use this window.
    static void install();

    void setWindowTitle(const QString& title) override;
    void setDescription(const QString& text) override;
    QString comment() const override;
    void runModal() override;
    void endModalCloseView() override;

private:
    FeedbackWindowController& m_controller;
    std::unique_ptr<Ui::FeedbackWindowController> m_ui;
};
