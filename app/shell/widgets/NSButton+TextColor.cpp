#include "shell/widgets/NSButton+TextColor.h"

#include <QAbstractButton>
#include <QPalette>

QColor textColor(const QAbstractButton* button) {
    if (!button) return QColor();
    return button->palette().color(QPalette::ButtonText);
}

void setTextColor(QAbstractButton* button, const QColor& color) {
    if (!button) return;
    QPalette palette = button->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::ButtonText, color);
        palette.setColor(group, QPalette::WindowText, color);
    }
    button->setPalette(palette);
}

void setTextUnderline(QAbstractButton* button, int underlineStyle) {
    if (!button) return;
    QFont font = button->font();
    font.setUnderline(underlineStyle != 0);
    button->setFont(font);
}

void setCursor(QAbstractButton* button, const QCursor& cursor) {
    if (button) button->setCursor(cursor);
}
