/*
 * Draws the source as a pixmap rotated about its own centre, or directly when the angle is zero;
 * setRotation asks for a repaint only when the angle changes.
 */
#include "shell/widgets/ButtonRotationEffect.h"

#include <QPainter>
#include <QtMath>

void ButtonRotationEffect::setRotation(qreal radians) {
    if (radians == m_rotation) return;
    m_rotation = radians;
    update();
}

void ButtonRotationEffect::draw(QPainter* painter) {
    if (m_rotation == 0) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    // The size is in logical units, like the offset: (-1,-1) with 22x22 gives the centre (10,10),
    // even when the pixmap has twice the pixels.
    const QPointF centre = QRectF(QPointF(offset), pixmap.deviceIndependentSize()).center();
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->translate(centre);
    painter->rotate(qRadiansToDegrees(m_rotation));
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}
