#pragma once
// Title attributes of a button (colour, underline, cursor). They are kept by
// the button itself, so they survive later changes of its title.
#include <QColor>
#include <QCursor>

class QAbstractButton;

// The title colour: the one set, else the platform's button text colour.
QColor textColor(const QAbstractButton* button);
void setTextColor(QAbstractButton* button, const QColor& color);
// 0 removes the underline; any other style underlines the whole title.
void setTextUnderline(QAbstractButton* button, int underlineStyle);
void setCursor(QAbstractButton* button, const QCursor& cursor);
