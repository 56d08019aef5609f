#pragma once
// The small modal windows of the shell (logon, sign-up, free try, e-mail
// logon, About) are logic in QtCore behind one thin view: a window laid out
// in a Qt Designer file named after the window (FormView's form name), whose
// objects are named after the fields the logic uses. The logic sets and
// reads them by those names; the window tells the logic what the user did
// by action name ("logonAction"), and that it is closing (windowWillClose).
//
// The widget library installs the factory of the real windows; tests
// install scripted ones. Without a factory a controller gets a view that
// remembers what it is told and whose modal run returns at once.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class FormController;
class QAbstractItemModel;
class QItemSelectionModel;

class FormView {
public:
    virtual ~FormView() = default;
    virtual void setWindowTitle(const QString& title) = 0;
    // A caption, a button's title, an entry's text, a box's title or a date
    // field's value (ISO 8601, local time).
    virtual void setText(const QString& field, const QString& text) = 0;
    virtual QString text(const QString& field) const = 0;
    virtual void setChecked(const QString& field, bool checked) = 0;
    virtual bool isChecked(const QString& field) const = 0;
    virtual void setVisible(const QString& field, bool visible) = 0;
    virtual bool isVisible(const QString& field) const = 0;
    virtual void setEnabled(const QString& field, bool enabled) = 0;
    virtual bool isEnabled(const QString& field) const = 0;
    // A list to choose from (a pop-up): its entries, and the chosen one
    // (-1: none chosen).
    virtual void setEntries(const QString& field, const QStringList& entries) = 0;
    virtual QStringList entries(const QString& field) const = 0;
    virtual void setSelectedIndex(const QString& field, int index) = 0;
    virtual int selectedIndex(const QString& field) const = 0;
    // A table or outline shows the model (not owned; null: none), its
    // selection kept in the selection model (null: the view's own).
    virtual void setItemModel(const QString& field, QAbstractItemModel* model, QItemSelectionModel* selection) = 0;
    // A caption in the bold system font of that size (points).
    virtual void setBoldFont(const QString& field, int pointSize) = 0;
    // A caption or a box's title in red.
    virtual void setRedText(const QString& field) = 0;
    // A link-style button: blue, underlined title.
    virtual void setLinkStyle(const QString& field) = 0;
    // Centres the field horizontally in the window.
    virtual void centreHorizontally(const QString& field) = 0;
    // Makes the field that many points wider than its natural width.
    virtual void widenField(const QString& field, int points) = 0;
    // The window opens with no field focused (the window itself keeps the
    // keyboard focus until the user picks a field).
    virtual void focusNoField() = 0;
    // Shows the window application-modal; returns when the modal session
    // ends (endModal, or the user closing the window).
    virtual void runModal() = 0;
    // Ends the modal session and hides the window.
    virtual void endModal() = 0;
};

using FormViewFactory = std::function<std::unique_ptr<FormView>(const QString& form, FormController& controller)>;

class FormController {
public:
    // Makes the view of the form (not shown).
    explicit FormController(const QString& form);
    virtual ~FormController();
    FormController(const FormController&) = delete;
    FormController& operator=(const FormController&) = delete;

    static void setViewFactory(FormViewFactory factory);

    const QString& form() const { return m_form; }
    FormView& view() const { return *m_view; }

    // Runs the window modally on the GUI thread: set up at its first run
    // (awakeFromNib), then shown until its session ends; again while an
    // action asked for it (runModalAgain), then what an action left to do
    // after the window has gone (afterModal).
    void runModal();
    bool isRunning() const { return m_running; }

    // The view tells what the user did.
    virtual void action(const QString& name) = 0;
    // The window is closing, however it was closed.
    virtual void windowWillClose() {}

protected:
    virtual void awakeFromNib() {}
    // Ends the modal session and closes the window.
    void closeWindow();
    // Shows the window modally once more after this session ends.
    void runModalAgain() { m_runAgain = true; }
    // Runs once the modal session has ended and the window has gone.
    void afterModal(std::function<void()> work) { m_after = std::move(work); }
    // A text by key (empty default unless given).
    static QString text(const char* key, const QString& defaultValue = QStringLiteral(""));
    // A message box of style 0 with an empty message and the text as its
    // informative text (an empty text shows nothing).
    static void message(const QString& text);

private:
    QString m_form;
    std::unique_ptr<FormView> m_view;
    bool m_loaded = false;
    bool m_running = false;
    bool m_runAgain = false;
    std::function<void()> m_after;
};
