/*
 * Draws a row of the options list as an image column with a title and an optional second text
 * beside it. The static frame functions divide the cell, and paint() fills them from the model's
 * roles after the style has drawn the background. sizeHint() uses the same column constants, so a
 * change to them reaches both drawing and sizing.
 */
#include "shell/widgets/OptionImageAndTextCell.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPalette>

QRect OptionImageAndTextCell::imageFrame(const QRect& cell) {
    const int side = qMin(kImageWidth, cell.height());
    // In a cell 200 by 40 at the origin this is 32 by 32 at (8, 4); a cell 20 high gives 32 by 20
    // at (8, 0).
    return QRect(cell.left() + kImageLeft, cell.top() + (cell.height() - side) / 2, kImageWidth, side);
}

QRect OptionImageAndTextCell::titleFrame(const QRect& cell) {
    const int left = cell.left() + kImageLeft + kImageWidth + kTextGap;
    // QRect::right() is the last pixel inside, hence the + 1: a width of 200 leaves 200 - 44 =
    // 156. A cell that is too narrow gives 0, not a negative width.
    return QRect(left, cell.top(), qMax(0, cell.right() + 1 - left), cell.height());
}

QRect OptionImageAndTextCell::childTextFrame(const QRect& cell) {
    const QRect title = titleFrame(cell);
    return QRect(title.left(), cell.bottom() + 1 - kChildTextHeight, title.width(), kChildTextHeight);
}

void OptionImageAndTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    // Fills in the text and icon from the model, so they are cleared after this call; otherwise
    // the style would draw them as well.
    initStyleOption(&opt, index);
    painter->save();
    // Background and selection as the style draws them, without text or icon.
    opt.text.clear();
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QRect cell = option.rect;
    const QPixmap image = index.data(ImageRole).value<QPixmap>();
    if (!image.isNull()) {
        const QRect frame = imageFrame(cell);
        // The proportions are kept and the result centred: a 64 by 32 image becomes 32 by 16, with
        // 8 px above it in a full frame.
        const QPixmap scaled = image.scaled(frame.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter->drawPixmap(frame.left() + (frame.width() - scaled.width()) / 2,
                            frame.top() + (frame.height() - scaled.height()) / 2, scaled);
    }
    const bool grey = index.data(GreyRole).toBool();
    const bool dark = option.palette.color(QPalette::Window).lightness() < 128;
    const bool selected = option.state & QStyle::State_Selected;
    QColor textColor = grey ? QColor(Qt::darkGray) : (dark ? option.palette.color(QPalette::Text) : QColor(Qt::black));
    // Grey wins over the selection colour, so a greyed row stays grey when selected.
    if (selected && !grey) textColor = option.palette.color(QPalette::HighlightedText);
    painter->setPen(textColor);
    const QString child = index.data(ChildTextRole).toString();
    if (!child.isEmpty())
        painter->drawText(childTextFrame(cell), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, child);
    // With a second text the title gives up the bottom 25 px: a row 40 high leaves it 15.
    painter->drawText(child.isEmpty() ? titleFrame(cell) : titleFrame(cell).adjusted(0, 0, 0, -kChildTextHeight),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, index.data(Qt::DisplayRole).toString());
    painter->restore();
}

QSize OptionImageAndTextCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QSize base = QStyledItemDelegate::sizeHint(option, index);
    // At least 32 + 8 = 40 high, which leaves 4 px above and below a full image.
    return QSize(base.width() + kImageLeft + kImageWidth + kTextGap, qMax(base.height(), kImageWidth + 8));
}
