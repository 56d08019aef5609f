#pragma once
// The window of the shell's small modal forms (LogonWnd.ui, SignupWnd.ui,
// FMFreeTryWndController.ui, FMEmailLogonWndController.ui, AboutWnd.ui): a
// dialog laid out by its Designer file, whose objects are found by their
// names. A button with the dynamic property "action" tells the controller
// that action when clicked. Closing the window (Esc, the title bar) tells the
// controller windowWillClose and ends the modal run; so does the notice that
// asks every child window to close.
#include "shell/FormController.h"

#include <QDialog>

class FormWindow : public QDialog, public FormView {
public:
    // The forms this window knows; null for any other.
    static std::unique_ptr<FormWindow> make(const QString& form, FormController& controller);
    // Makes the form controllers use these windows.
    static void install();

    ~FormWindow() override;

    void setWindowTitle(const QString& title) override;
    void setText(const QString& field, const QString& text) override;
    QString text(const QString& field) const override;
    void setChecked(const QString& field, bool checked) override;
    bool isChecked(const QString& field) const override;
    void setVisible(const QString& field, bool visible) override;
    bool isVisible(const QString& field) const override;
    void setLinkStyle(const QString& field) override;
    void centreHorizontally(const QString& field) override;
    void runModal() override;
    void endModal() override;

    void reject() override;

private:
    explicit FormWindow(FormController& controller);
    QWidget* field(const QString& name) const;
    void connectActions();

    FormController& m_controller;
};
