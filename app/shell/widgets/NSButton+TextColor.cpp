/*
 * Styles a button's title through its palette and font, and spins the button by animating the
 * "rotation" of a graphics effect. Both spins share one effect per button, created on first use.
 * Each animation is a child of the button named by its key, so starting a spin finds and replaces
 * the earlier one of that kind. The functions accept a null button and then do nothing, or return
 * an invalid colour.
 */
#include "shell/widgets/NSButton+TextColor.h"

#include "shell/widgets/ButtonRotationEffect.h"

#include <StringFormat.h>

#include <QAbstractButton>
#include <QEasingCurve>
#include <QPalette>
#include <QPropertyAnimation>

#include <chrono>
#include <numbers>

QColor textColor(const QAbstractButton* button) {
    if (!button) return QColor();
    return button->palette().color(QPalette::ButtonText);
}

void setTextColor(QAbstractButton* button, const QColor& color) {
    if (!button) return;
    // The disabled group keeps the palette's disabled text colour: a disabled
    // button is drawn as disabled whatever its title's colour.
    QPalette palette = button->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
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

namespace {

ButtonRotationEffect* rotationEffect(QAbstractButton* button) {
    // Null for no effect and for one of another class; in the latter case setGraphicsEffect()
    // deletes the old effect as it installs the new one.
    auto* effect = qobject_cast<ButtonRotationEffect*>(button->graphicsEffect());
    if (!effect) {
        effect = new ButtonRotationEffect;
        button->setGraphicsEffect(effect);  // the button owns it
    }
    return effect;
}

void removeAnimation(QAbstractButton* button, const char* key) {
    const QString name = QLatin1String(key);
    if (auto* old = button->findChild<QPropertyAnimation*>(name, Qt::FindDirectChildrenOnly)) {
        old->stop();
        // Deleted at once, so that the name is free before addAnimation() adds a successor.
        delete old;
    }
}

QPropertyAnimation* addAnimation(QAbstractButton* button, const char* key) {
    removeAnimation(button, key);
    // The effect is the target but the button is the parent, since removeAnimation() searches the
    // button's direct children.
    auto* animation = new QPropertyAnimation(rotationEffect(button), "rotation", button);
    animation->setObjectName(QLatin1String(key));
    return animation;
}

// 0.25 gives 250; a negative time becomes 0 and a huge one stops at INT_MAX instead of overflowing
// the conversion.
int milliseconds(double seconds) { return int(qBound(0.0, seconds * 1000.0, double(INT_MAX))); }

}  // namespace

void spinButtonWithTime(QAbstractButton* button, double duration, int direction) {
    if (!button) return;
    QPropertyAnimation* animation = addAnimation(button, kSingleSpinKey);
    QEasingCurve easeInEaseOut(QEasingCurve::BezierSpline);
    easeInEaseOut.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    animation->setEasingCurve(easeInEaseOut);
    animation->setDuration(milliseconds(duration));
    animation->setStartValue(qreal(0));
    animation->setEndValue(qreal(float(2.0 * std::numbers::pi * direction)));
    // The finished animation stays on the button until the next single spin replaces it or the
    // button is destroyed.
    animation->start(QAbstractAnimation::KeepWhenStopped);
}

void spinInfinityButtonWithTime(QAbstractButton* button, double duration, int direction) {
    if (!button) return;
    QPropertyAnimation* animation = addAnimation(button, kEndlessSpinKey);
    animation->setEasingCurve(QEasingCurve::Linear);
    animation->setDuration(milliseconds(duration));
    animation->setStartValue(qreal(0));
    animation->setEndValue(qreal(float(-2.0 * std::numbers::pi * direction)));
    // Repeats until stopped. A full turn looks the same as none, so the jump back to 0 does not
    // show.
    animation->setLoopCount(-1);
    animation->start(QAbstractAnimation::KeepWhenStopped);
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    button->setProperty(kSpinStartTimeProperty, stringWithFormat(QStringLiteral("%f"), {now}));
    button->setProperty(kSpinDurationProperty, stringWithFormat(QStringLiteral("%f"), {duration}));
    button->setProperty(kSpinDirectionProperty, direction);
}

void stopSpinInfinityButton(QAbstractButton* button) {
    if (!button) return;
    // Setting an invalid QVariant removes a dynamic property altogether.
    button->setProperty(kSpinStartTimeProperty, QVariant());
    button->setProperty(kSpinDurationProperty, QVariant());
    button->setProperty(kSpinDirectionProperty, QVariant());
    removeAnimation(button, kEndlessSpinKey);
    // Comes after the animation is gone, which would otherwise overwrite the angle. It looks for
    // an existing effect rather than calling rotationEffect(), which would create one.
    if (auto* effect = qobject_cast<ButtonRotationEffect*>(button->graphicsEffect())) effect->setRotation(0);
}
