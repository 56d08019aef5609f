#pragma once
// The window of the shell's small modal forms (LogonWnd.ui, SignupWnd.ui,
// FMFreeTryWndController.ui, FMEmailLogonWndController.ui, AboutWnd.ui): a
// dialog laid out by its Designer file, whose objects are found by their
// names. A button with the dynamic property "action" tells the controller
// that action when clicked; so does a date field when its value changes and
// a table or outline when a row is clicked ("doubleAction": double-clicked).
// A date field's text is its value in ISO 8601 (local time). A window with
// the dynamic property "sheet" runs modal to the window active when it opens
// instead of to the whole application. Closing the window (Esc, the title
// bar) tells the controller windowWillClose and ends the modal run; so does
// the notice that asks every child window to close.
#include "shell/FormController.h"

#include <QDialog>

#include <functional>

class FormWindow : public QDialog, public FormView {
public:
    // The forms this window knows; null for any other.
    static std::unique_ptr<FormWindow> make(const QString& form, FormController& controller);
    // Makes the form controllers use these windows.
    static void install();
    // Lays out a form of another area (its Designer file's setupUi); GUI
    // thread, before the first window of that form is made.
    using SetUp = std::function<void(QDialog* dialog)>;
    static void registerForm(const QString& form, SetUp setUp);

    ~FormWindow() override;

    void setWindowTitle(const QString& title) override;
    void setText(const QString& field, const QString& text) override;
    QString text(const QString& field) const override;
    void setChecked(const QString& field, bool checked) override;
    bool isChecked(const QString& field) const override;
    void setVisible(const QString& field, bool visible) override;
    bool isVisible(const QString& field) const override;
    void setEnabled(const QString& field, bool enabled) override;
    bool isEnabled(const QString& field) const override;
    void setEntries(const QString& field, const QStringList& entries) override;
    QStringList entries(const QString& field) const override;
    void setSelectedIndex(const QString& field, int index) override;
    int selectedIndex(const QString& field) const override;
    void setItemModel(const QString& field, QAbstractItemModel* model, QItemSelectionModel* selection) override;
    void setBoldFont(const QString& field, int pointSize) override;
    void setRedText(const QString& field) override;
    void setLinkStyle(const QString& field) override;
    void centreHorizontally(const QString& field) override;
    void widenField(const QString& field, int points) override;
    void focusNoField() override;
    void runModal() override;
    void endModal() override;

    void reject() override;

protected:
    // Tables and outlines follow the desktop's light or dark look.
    void changeEvent(QEvent* event) override;

private:
    explicit FormWindow(FormController& controller);
    QWidget* field(const QString& name) const;
    void connectActions();
    void paintItemViewBackgrounds();

    FormController& m_controller;
};
