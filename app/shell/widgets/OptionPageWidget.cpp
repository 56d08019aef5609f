/*
 * Creates the options page that belongs to a row and gives access to its widgets by object name.
 * create() chooses a Designer form and instantiates Page with it, whose constructor makes the
 * widgets as children of the page. The field methods then look a widget up by name and cast it to
 * the classes they support; a name that does not fit changes nothing and reads as empty or false.
 */
#include "shell/widgets/OptionPageWidget.h"

#include "shell/OptionViewXibController.h"
#include "ui_AccountBalanceView.h"
#include "ui_ChangePasswordView.h"
#include "ui_EncryptedFolderView.h"
#include "ui_FolderOptions.h"
#include "ui_GroupAccountView.h"
#include "ui_MyOptionsView.h"
#include "ui_MyProfileView.h"
#include "ui_SubscriptionView.h"
#include "ui_SystemOptionsView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include <memory>

namespace {
constexpr const char* kRedProperty = "vlmRed";

// Keeps the generated Ui types inside this source; callers hold only an OptionPageWidget pointer.
template <class Ui>
class Page : public OptionPageWidget {
public:
    explicit Page(QWidget* parent) : OptionPageWidget(parent) {
        m_ui.setupUi(this);
        // Texts come from the string tables, in any length: a label wraps
        // within the page's width rather than being cut.
        for (QLabel* label : findChildren<QLabel*>()) label->setWordWrap(true);
    }

private:
    Ui m_ui;
};
}  // namespace

// The parent owns the new page; with a null parent the caller does. A row without a page gives
// null, so the result must be checked.
OptionPageWidget* OptionPageWidget::create(unsigned row, QWidget* parent) {
    using C = OptionViewXibController;
    switch (row) {
        case C::kMyProfile:
            return new Page<Ui::MyProfileView>(parent);
        case C::kAccountBalance:
            return new Page<Ui::AccountBalanceView>(parent);
        case C::kChangePassword:
            return new Page<Ui::ChangePasswordView>(parent);
        case C::kMyOptions:
            return new Page<Ui::MyOptionsView>(parent);
        case C::kSubscription:
            return new Page<Ui::SubscriptionView>(parent);
        case C::kEncryptedFolder:
            return new Page<Ui::EncryptedFolderView>(parent);
        case C::kSystemOptions:
            return new Page<Ui::SystemOptionsView>(parent);
        case C::kFolderOptions:
            return new Page<Ui::FolderOptions>(parent);
        case C::kGroupAccount:
            return new Page<Ui::GroupAccountView>(parent);
        default:
            return nullptr;
    }
}

// Finds nested widgets too, and returns null for an unknown name.
QWidget* OptionPageWidget::field(const QString& name) const { return findChild<QWidget*>(name); }

void OptionPageWidget::setFieldText(const QString& name, const QString& text) {
    QWidget* w = field(name);
    if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(text);
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(text);
}

QString OptionPageWidget::fieldText(const QString& name) const {
    QWidget* w = field(name);
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    return QString();
}

void OptionPageWidget::setFieldChecked(const QString& name, bool checked) {
    if (auto* button = qobject_cast<QAbstractButton*>(field(name))) button->setChecked(checked);
}

bool OptionPageWidget::isFieldChecked(const QString& name) const {
    auto* button = qobject_cast<QAbstractButton*>(field(name));
    return button && button->isChecked();
}

void OptionPageWidget::setFieldHidden(const QString& name, bool hidden) {
    if (QWidget* w = field(name)) w->setHidden(hidden);
}

void OptionPageWidget::setFieldRed(const QString& name, bool red) {
    QWidget* w = field(name);
    if (!w) return;
    // The state is kept apart from the palette so that isFieldRed() need not compare colours, the
    // normal one of which varies with the appearance.
    w->setProperty(kRedProperty, red);
    QPalette palette = w->palette();
    // Normal: the standard text colour in the dark appearance, black otherwise.
    const QColor normal = isDarkAppearance() ? QApplication::palette().color(QPalette::WindowText) : QColor(Qt::black);
    // Labels draw with WindowText and line edits with Text, so both are set. The normal colour is
    // worked out at the time of the call: after a switch between light and dark, the field takes
    // the new one only when this method is called again.
    palette.setColor(QPalette::WindowText, red ? QColor(Qt::red) : normal);
    palette.setColor(QPalette::Text, red ? QColor(Qt::red) : normal);
    w->setPalette(palette);
}

bool OptionPageWidget::isFieldRed(const QString& name) const {
    QWidget* w = field(name);
    // A field never passed to setFieldRed() has no such property and reads as false.
    return w && w->property(kRedProperty).toBool();
}

bool OptionPageWidget::isDarkAppearance() const {
    // Lightness runs from 0 to 255: a window grey of 50 counts as dark, one of 236 as light. The
    // application's palette is asked, so colours set on single fields have no influence.
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}
