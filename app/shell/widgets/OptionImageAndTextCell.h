#pragma once
// The cell of the options window's list: the row's image in a 32 px column
// 8 px from the left, then 4 px further the row's name (the title) and under
// it a second text in a frame 25 px high, grey when bCrayForText is set,
// otherwise the standard text colour in the dark appearance and black in the
// light one. The image is drawn first, then the second text, then the title.
#include <QPixmap>
#include <QStyledItemDelegate>

class OptionImageAndTextCell : public QStyledItemDelegate {
public:
    // Item data roles the list's model answers.
    enum Role {
        ImageRole = Qt::DecorationRole,  // QPixmap
        ChildTextRole = Qt::UserRole + 1,
        GreyRole,  // bool: bCrayForText
    };
    static constexpr int kImageLeft = 8;
    static constexpr int kImageWidth = 32;
    static constexpr int kTextGap = 4;
    static constexpr int kChildTextHeight = 25;

    using QStyledItemDelegate::QStyledItemDelegate;

    // The frames inside a cell's rectangle.
    static QRect imageFrame(const QRect& cell);
    static QRect titleFrame(const QRect& cell);
    static QRect childTextFrame(const QRect& cell);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
