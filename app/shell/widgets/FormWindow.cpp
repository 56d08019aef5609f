/*
 * Builds a modal dialog from a Designer form and lets a controller drive it by the names of its
 * widgets. make() picks the form's layout function, runs it, and only then wires the "action"
 * properties, because the wiring looks for children that already exist. From then on the
 * controller reads and writes fields through name-based methods, and the user's input goes back to
 * it as action strings. runModal() blocks in a nested event loop until endModal() or reject() ends
 * it.
 */
#include "shell/widgets/FormWindow.h"

#include "shell/widgets/NSButton+TextColor.h"
#include "ui_AboutWnd.h"
#include "ui_FMEmailLogonWndController.h"
#include "ui_FMFreeTryWndController.h"
#include "ui_LogonWnd.h"
#include "ui_SignupWnd.h"

#include <NotificationCenter.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QGroupBox>
#include <QHash>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

// The Ui object holds only pointers, so it may die on return: the widgets it created belong to the
// dialog and are found again by object name.
template <class Ui>
void setUp(QDialog* dialog) {
    Ui ui;
    ui.setupUi(dialog);
}

// The layout that holds the widget directly, searched from the top one.
QLayout* layoutHolding(QLayout* layout, QWidget* widget) {
    // Ends the recursion: item->layout() is null for an item that is a widget or a spacer.
    if (!layout) return nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget) return layout;
        if (QLayout* inner = layoutHolding(item->layout(), widget)) return inner;
    }
    return nullptr;
}

// Built on first use and never destroyed, so a registration made during static initialisation
// finds it ready and nothing at exit meets a dead table.
QHash<QString, FormWindow::SetUp>& registeredForms() {
    static auto* forms = new QHash<QString, FormWindow::SetUp>;
    return *forms;
}

}  // namespace

// Registering the same name again replaces the earlier function.
void FormWindow::registerForm(const QString& form, SetUp setUp) { registeredForms().insert(form, std::move(setUp)); }

std::unique_ptr<FormWindow> FormWindow::make(const QString& form, FormController& controller) {
    // An unknown name yields an empty function, which becomes the null result below. The built-in
    // names are compared afterwards, so they win over a registration under the same name.
    SetUp setUpForm = registeredForms().value(form);
    if (form == QLatin1String("LogonWnd"))
        setUpForm = &setUp<Ui::LogonWnd>;
    else if (form == QLatin1String("SignupWnd"))
        setUpForm = &setUp<Ui::SignupWnd>;
    else if (form == QLatin1String("FMFreeTryWndController"))
        setUpForm = &setUp<Ui::FMFreeTryWndController>;
    else if (form == QLatin1String("FMEmailLogonWndController"))
        setUpForm = &setUp<Ui::FMEmailLogonWndController>;
    else if (form == QLatin1String("AboutWnd"))
        setUpForm = &setUp<Ui::AboutWnd>;
    if (!setUpForm) return nullptr;
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<FormWindow> window(new FormWindow(controller));
    setUpForm(window.get());
    window->setWindowModality(Qt::ApplicationModal);
    // Every text of these windows is plain text, whatever it holds.
    for (QLabel* label : window->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    // This and the next call search the children, so they must follow setUpForm; run earlier they
    // would find nothing and no button would act.
    window->connectActions();
    window->paintItemViewBackgrounds();
    return window;
}

void FormWindow::install() {
    FormController::setViewFactory([](const QString& form, FormController& controller) -> std::unique_ptr<FormView> {
        return make(form, controller);
    });
}

FormWindow::FormWindow(FormController& controller) : m_controller(controller) {
    // Registered under this pointer, by which the destructor removes it; left in place, a later
    // notification would call into a destroyed window.
    vlm::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(vlm::kCloseChildWindowsNotification), this,
                                                         [this](const QString&, QObject*) {
                                                             // Qualified because isVisible(name) hides the
                                                             // version without arguments. A window not on screen
                                                             // is skipped, so its controller gets no
                                                             // windowWillClose for this notice.
                                                             if (QDialog::isVisible()) reject();
                                                         });
}

FormWindow::~FormWindow() { vlm::NotificationCenter::defaultCenter().removeObserver(this); }

void FormWindow::connectActions() {
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
        // A missing property reads as an empty text, so widgets without an action stay
        // unconnected. The text is captured by value: changing the property later has no effect on
        // the connection.
        const QString action = button->property("action").toString();
        if (action.isEmpty()) continue;
        connect(button, &QAbstractButton::clicked, this, [this, action] { m_controller.action(action); });
    }
    // An entry tells what the user typed (not what the logic set).
    for (QLineEdit* entry : findChildren<QLineEdit*>()) {
        const QString action = entry->property("action").toString();
        if (action.isEmpty()) continue;
        connect(entry, &QLineEdit::textEdited, this, [this, action] { m_controller.action(action); });
    }
    for (QDateTimeEdit* edit : findChildren<QDateTimeEdit*>()) {
        const QString action = edit->property("action").toString();
        if (action.isEmpty()) continue;
        // Unlike textEdited above, this signal also fires when setText() changes the value, so the
        // controller's action can run in the middle of its own update.
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, [this, action] { m_controller.action(action); });
    }
    for (QAbstractItemView* itemView : findChildren<QAbstractItemView*>()) {
        const QString action = itemView->property("action").toString();
        if (!action.isEmpty())
            connect(itemView, &QAbstractItemView::clicked, this, [this, action] { m_controller.action(action); });
        // Independent of the single action: a double click begins with an ordinary click, so a
        // view with both properties reports "action" before "doubleAction".
        const QString doubleAction = itemView->property("doubleAction").toString();
        if (!doubleAction.isEmpty())
            connect(itemView, &QAbstractItemView::doubleClicked, this,
                    [this, doubleAction] { m_controller.action(doubleAction); });
    }
}

// Searches at any depth and returns null for an unknown name. Callers can pass that straight to
// qobject_cast, which gives null for null.
QWidget* FormWindow::field(const QString& name) const { return findChild<QWidget*>(name); }

void FormWindow::setWindowTitle(const QString& title) { QDialog::setWindowTitle(title); }

void FormWindow::setText(const QString& name, const QString& text) {
    // An unknown name or another class falls through every cast and changes nothing. For a date, a
    // text in UTC is converted: 10:00:00Z shows as 12:00 on a desktop two hours ahead, while a
    // text without an offset is taken as local already.
    QWidget* w = field(name);
    if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(text);
    else if (auto* entry = qobject_cast<QLineEdit*>(w))
        entry->setText(text);
    else if (auto* box = qobject_cast<QGroupBox*>(w))
        box->setTitle(text);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
        plain->setPlainText(text);
    else if (auto* date = qobject_cast<QDateTimeEdit*>(w))
        date->setDateTime(QDateTime::fromString(text, Qt::ISODate).toLocalTime());
}

QString FormWindow::text(const QString& name) const {
    QWidget* w = field(name);
    if (auto* entry = qobject_cast<QLineEdit*>(w)) return entry->text();
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    if (auto* box = qobject_cast<QGroupBox*>(w)) return box->title();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) return plain->toPlainText();
    // A local time is written without an offset, so setText() reads the same text back as the same
    // local time, to the second.
    if (auto* date = qobject_cast<QDateTimeEdit*>(w)) return date->dateTime().toString(Qt::ISODate);
    return QStringLiteral("");
}

void FormWindow::setChecked(const QString& name, bool checked) {
    if (auto* button = qobject_cast<QAbstractButton*>(field(name))) button->setChecked(checked);
}

bool FormWindow::isChecked(const QString& name) const {
    auto* button = qobject_cast<QAbstractButton*>(field(name));
    return button && button->isChecked();
}

void FormWindow::setVisible(const QString& name, bool visible) {
    if (QWidget* w = field(name)) w->setVisible(visible);
}

bool FormWindow::isVisible(const QString& name) const {
    QWidget* w = field(name);
    // Asks for the field's own hidden flag. QWidget::isVisible() would be false for every field
    // until the window itself is shown, so a query before runModal() would mislead.
    return w && !w->isHidden();
}

void FormWindow::setEnabled(const QString& name, bool enabled) {
    if (QWidget* w = field(name)) w->setEnabled(enabled);
}

bool FormWindow::isEnabled(const QString& name) const {
    QWidget* w = field(name);
    // Also false while a parent is disabled, even if the field itself was enabled by setEnabled().
    return w && w->isEnabled();
}

void FormWindow::setEntries(const QString& name, const QStringList& entries) {
    auto* box = qobject_cast<QComboBox*>(field(name));
    if (!box) return;
    box->clear();
    box->addItems(entries);
    // Adding entries to an empty box selects the first one, so the selection is cleared after
    // addItems(), not before.
    box->setCurrentIndex(-1);
}

QStringList FormWindow::entries(const QString& name) const {
    QStringList out;
    if (auto* box = qobject_cast<QComboBox*>(field(name)))
        for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

void FormWindow::setSelectedIndex(const QString& name, int index) {
    auto* box = qobject_cast<QComboBox*>(field(name));
    // With three entries 0 to 2 are accepted; 3 or -5 clears the selection.
    if (box) box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

int FormWindow::selectedIndex(const QString& name) const {
    auto* box = qobject_cast<QComboBox*>(field(name));
    return box ? box->currentIndex() : -1;
}

void FormWindow::setItemModel(const QString& name, QAbstractItemModel* model, QItemSelectionModel* selection) {
    auto* itemView = qobject_cast<QAbstractItemView*>(field(name));
    if (!itemView) return;
    itemView->setModel(model);
    // Must follow setModel(), which installs a fresh selection model of its own. A selection
    // belonging to another model is left out, as a view cannot use it.
    if (model && selection && selection->model() == model) itemView->setSelectionModel(selection);
}

void FormWindow::paintItemViewBackgrounds() {
    // Dark grey under a dark look (a window colour of low lightness), else
    // white.
    const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
    const QColor background = dark ? QColor(0x32, 0x32, 0x32) : QColor(Qt::white);
    for (QAbstractItemView* itemView : findChildren<QAbstractItemView*>()) {
        // Starts from the view's own palette so that only the background role changes.
        QPalette palette = itemView->palette();
        palette.setColor(QPalette::Base, background);
        itemView->setPalette(palette);
    }
}

void FormWindow::changeEvent(QEvent* event) {
    // The views' setPalette() does not raise this event type again, so repainting from here cannot
    // loop.
    if (event->type() == QEvent::ApplicationPaletteChange) paintItemViewBackgrounds();
    QDialog::changeEvent(event);
}

void FormWindow::setBoldFont(const QString& name, int pointSize) {
    QWidget* w = field(name);
    if (!w) return;
    QFont font = w->font();
    font.setBold(true);
    // Zero or a negative size keeps the font's present size.
    if (pointSize > 0) font.setPointSize(pointSize);
    w->setFont(font);
}

void FormWindow::setRedText(const QString& name) {
    QWidget* w = field(name);
    if (!w) return;
    QPalette palette = w->palette();
    // Labels, buttons and entries draw their text with different roles, hence all three. Without a
    // colour group the red applies to the disabled state too.
    palette.setColor(QPalette::WindowText, Qt::red);
    palette.setColor(QPalette::ButtonText, Qt::red);
    palette.setColor(QPalette::Text, Qt::red);
    w->setPalette(palette);
}

void FormWindow::setLinkStyle(const QString& name) {
    // The leading :: on setCursor below reaches the free button helper; inside this class the bare
    // name would find QWidget::setCursor.
    auto* button = qobject_cast<QAbstractButton*>(field(name));
    if (!button) return;
    ::setTextColor(button, QColor(Qt::blue));
    setTextUnderline(button, 1);
    ::setCursor(button, QCursor(Qt::PointingHandCursor));
}

void FormWindow::centreHorizontally(const QString& name) {
    QWidget* w = field(name);
    // setAlignment() looks only at a layout's own items, so the nested layout that directly holds
    // the widget is needed, not the top one.
    if (QLayout* layout = layoutHolding(this->layout(), w)) layout->setAlignment(w, Qt::AlignHCenter);
}

// Based on the size hint, not the current width: a hint of 80 and 20 points give a minimum of 100,
// and a second call does not add up. The hint depends on the text, so set the text first.
void FormWindow::widenField(const QString& name, int points) {
    // Points are the desktop's logical pixels.
    if (QWidget* w = field(name)) w->setMinimumWidth(w->sizeHint().width() + points);
}

void FormWindow::focusNoField() {
    // The window as its own focus widget: showing and activating it then
    // gives no field the focus.
    setFocus(Qt::OtherFocusReason);
}

void FormWindow::runModal() {
    // A sheet runs modal to the window it was opened from only; it goes back
    // to being a window of its own afterwards (its controller owns it). The
    // active window may still be one that closed just before (a wait window,
    // which is deleted a moment later, with its children): the sheet is then
    // modal to the whole application instead.
    QWidget* owner = property("sheet").toBool() && !parentWidget() ? QApplication::activeWindow() : nullptr;
    // A window cannot be its own parent.
    if (owner == this || (owner && !owner->isVisible())) owner = nullptr;
    if (owner) {
        // Qt::Dialog keeps it a separate window; a plain child would be embedded in the owner.
        setParent(owner, windowFlags() | Qt::Dialog);
        // A change of modality takes effect only when the window is next shown, so it comes before
        // exec().
        setWindowModality(Qt::WindowModal);
    }
    // A window's layout gives it the height of one line per text: a wrapped
    // text gets the lines it takes at the window's width.
    if (layout() && layout()->hasHeightForWidth()) {
        // Only ever grows the window: at a height of 150, a need of 180 resizes it to 180, while a
        // need of 120 leaves it alone.
        const int needed = layout()->totalHeightForWidth(width());
        if (needed > height()) resize(width(), needed);
    }
    raise();
    activateWindow();
    exec();
    if (owner) {
        // Left as a child, the window would be deleted along with the owner while a unique_ptr
        // still holds it.
        setParent(nullptr, windowFlags());
        setWindowModality(Qt::ApplicationModal);
    }
}

// done() does not pass through reject(), so a run ended by the controller sends it no
// windowWillClose.
void FormWindow::endModal() { done(QDialog::Accepted); }

void FormWindow::reject() {
    // Told before the base class ends the run, while the window is still up and its fields can be
    // read.
    m_controller.windowWillClose();
    QDialog::reject();
}
