#pragma once
// Paints a widget turned about its centre by an angle in radians (positive
// is clockwise on screen); the angle is a property, so that an animation can
// drive it (see the spin functions of NSButton+TextColor.h).
#include <QGraphicsEffect>

class ButtonRotationEffect : public QGraphicsEffect {
    Q_OBJECT
    Q_PROPERTY(qreal rotation READ rotation WRITE setRotation)
public:
    explicit ButtonRotationEffect(QObject* parent = nullptr) : QGraphicsEffect(parent) {}

    qreal rotation() const { return m_rotation; }
    void setRotation(qreal radians);

protected:
    void draw(QPainter* painter) override;

private:
    qreal m_rotation = 0;
};
