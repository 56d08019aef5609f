#include "shell/widgets/FormWindow.h"

#include "shell/widgets/NSButton+TextColor.h"
#include "ui_AboutWnd.h"
#include "ui_FMEmailLogonWndController.h"
#include "ui_FMFreeTryWndController.h"
#include "ui_LogonWnd.h"
#include "ui_SignupWnd.h"

#include <NotificationCenter.h>

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>

namespace {

template <class Ui>
void setUp(QDialog* dialog) {
    Ui ui;
    ui.setupUi(dialog);
}

// The layout that holds the widget directly, searched from the top one.
QLayout* layoutHolding(QLayout* layout, QWidget* widget) {
    if (!layout) return nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget) return layout;
        if (QLayout* inner = layoutHolding(item->layout(), widget)) return inner;
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<FormWindow> FormWindow::make(const QString& form, FormController& controller) {
    using SetUp = void (*)(QDialog*);
    SetUp setUpForm = nullptr;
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
    std::unique_ptr<FormWindow> window(new FormWindow(controller));
    setUpForm(window.get());
    window->setWindowModality(Qt::ApplicationModal);
    // Every text of these windows is plain text, whatever it holds.
    for (QLabel* label : window->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    window->connectActions();
    return window;
}

void FormWindow::install() {
    FormController::setViewFactory([](const QString& form, FormController& controller) -> std::unique_ptr<FormView> {
        return make(form, controller);
    });
}

FormWindow::FormWindow(FormController& controller) : m_controller(controller) {
    vlm::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(vlm::kCloseChildWindowsNotification), this,
                                                         [this](const QString&, QObject*) {
                                                             if (QDialog::isVisible()) reject();
                                                         });
}

FormWindow::~FormWindow() { vlm::NotificationCenter::defaultCenter().removeObserver(this); }

void FormWindow::connectActions() {
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
        const QString action = button->property("action").toString();
        if (action.isEmpty()) continue;
        connect(button, &QAbstractButton::clicked, this, [this, action] { m_controller.action(action); });
    }
}

QWidget* FormWindow::field(const QString& name) const { return findChild<QWidget*>(name); }

void FormWindow::setWindowTitle(const QString& title) { QDialog::setWindowTitle(title); }

void FormWindow::setText(const QString& name, const QString& text) {
    QWidget* w = field(name);
    if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(text);
    else if (auto* entry = qobject_cast<QLineEdit*>(w))
        entry->setText(text);
    else if (auto* box = qobject_cast<QGroupBox*>(w))
        box->setTitle(text);
}

QString FormWindow::text(const QString& name) const {
    QWidget* w = field(name);
    if (auto* entry = qobject_cast<QLineEdit*>(w)) return entry->text();
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    if (auto* box = qobject_cast<QGroupBox*>(w)) return box->title();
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
    return w && !w->isHidden();
}

void FormWindow::setLinkStyle(const QString& name) {
    auto* button = qobject_cast<QAbstractButton*>(field(name));
    if (!button) return;
    ::setTextColor(button, QColor(Qt::blue));
    setTextUnderline(button, 1);
    ::setCursor(button, QCursor(Qt::PointingHandCursor));
}

void FormWindow::centreHorizontally(const QString& name) {
    QWidget* w = field(name);
    if (QLayout* layout = layoutHolding(this->layout(), w)) layout->setAlignment(w, Qt::AlignHCenter);
}

void FormWindow::runModal() {
    raise();
    activateWindow();
    exec();
}

void FormWindow::endModal() { done(QDialog::Accepted); }

void FormWindow::reject() {
    m_controller.windowWillClose();
    QDialog::reject();
}
