#pragma once
// Title attributes of a button (colour, underline, cursor), kept by the
// button itself so that they survive later changes of its title; and the
// button's spins.
#include <QColor>
#include <QCursor>

class QAbstractButton;

// The title colour: the one set, else the platform's button text colour.
// It is the colour of the enabled button; a disabled one keeps the palette's
// disabled text colour.
QColor textColor(const QAbstractButton* button);
void setTextColor(QAbstractButton* button, const QColor& color);
// 0 removes the underline; any other style underlines the whole title.
void setTextUnderline(QAbstractButton* button, int underlineStyle);
void setCursor(QAbstractButton* button, const QCursor& cursor);

// ---- Spins ----
// A button spins by a rotation painted about its centre
// (ButtonRotationEffect), driven by a QPropertyAnimation of the effect's
// "rotation" (radians) that is a child of the button, named by its key.

// The key of the single spin and of the endless one.
inline constexpr const char* kSingleSpinKey = "rotationAnimationUIButton";
inline constexpr const char* kEndlessSpinKey = "rotationAnimation";
// The button's properties while it spins endlessly: the monotonic time in
// seconds at which the spin began and one turn's duration, each as "%f"
// text, and the direction as a number.
inline constexpr const char* kSpinStartTimeProperty = "spinStartTime";
inline constexpr const char* kSpinDurationProperty = "spinDuration";
inline constexpr const char* kSpinDirectionProperty = "spinDirection";

// One turn to 2*pi*direction (as a 32-bit float) over the duration in
// seconds, easing in and out (cubic bezier 0.42,0 0.58,1). A new single spin
// replaces one still running.
void spinButtonWithTime(QAbstractButton* button, double duration, int direction);
// Turns from 0 to -2*pi*direction, one turn per duration, linearly, for
// ever (the other way round from a single spin of the same direction), and
// records the three properties above.
void spinInfinityButtonWithTime(QAbstractButton* button, double duration, int direction);
// Ends the endless spin: the animation removed, the three properties
// cleared, the button upright again.
void stopSpinInfinityButton(QAbstractButton* button);
