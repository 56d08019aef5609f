/*
 * Draws, measures and edits a cell made of a scaled icon and one line of text. The cell object
 * serves many rows but holds one image at a time, so painting, measuring, editor placement and
 * mouse handling each load the row's image before they use any geometry. That image comes from the
 * model's decoration or, failing that, from the one set on the cell, and is rescaled only when its
 * cache key changes. The two rectangle functions then place icon and text from the held image.
 */
#include "browser/widgets/ImageAndTextCell.h"

#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

namespace browser {

namespace {
constexpr int kImageInset = 3;  // icon from the left edge
constexpr int kTextGap = 2;     // text after the icon's slice
}  // namespace

ImageAndTextCell::ImageAndTextCell(QObject* parent) : QStyledItemDelegate(parent) { m_font = QApplication::font(); }

void ImageAndTextCell::setImage(const QPixmap& image) {
    // Kept unscaled, so that rows without a decoration can return to it after another row's image
    // was held.
    m_ownImage = image;
    useImage(image);
}

void ImageAndTextCell::useImage(const QPixmap& image) const {
    // A null pixmap has key 0, which is also the starting value of m_sourceKey, so a null image at
    // the start changes nothing.
    if (image.cacheKey() == m_sourceKey) return;
    m_sourceKey = image.cacheKey();
    if (image.isNull()) {
        m_image = QPixmap();
        return;
    }
    // An empty size is replaced for good: imageSize() gives 16 x 16 from here on.
    if (m_imageSize.width() <= 0 || m_imageSize.height() <= 0) m_imageSize = QSizeF(16, 16);
    // A copy: the image given may be shared with other holders.
    m_image = image.scaled(m_imageSize.toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool ImageAndTextCell::isGroupCell(const QString& title) const { return m_image.isNull() && !title.isEmpty(); }

QRect ImageAndTextCell::imageRectForBounds(const QRect& bounds) const {
    if (m_image.isNull()) return {};
    const QSize size = m_image.size();
    // Centred by the height left over: a 16 pixel icon in a row 20 high starts 2 pixels down.
    return QRect(bounds.x() + kImageInset, bounds.y() + (bounds.height() - size.height()) / 2, size.width(),
                 size.height());
}

QRect ImageAndTextCell::titleRectForBounds(const QRect& bounds) const {
    // With a 16 pixel icon the text starts 16 + 3 + 2 = 21 pixels in, without one 5. The limit
    // below keeps a column narrower than that from giving a negative width; its text area is empty
    // instead.
    const int slice = (m_image.isNull() ? 0 : m_image.width()) + kImageInset + kTextGap;
    return bounds.adjusted(qMin(slice, bounds.width()), 0, 0, 0);
}

QPixmap ImageAndTextCell::overlay(const QPixmap& base, const QPixmap& overlay) {
    if (base.isNull()) return {};
    QPixmap result(base.size());
    // With the base's pixel ratio set, painting is in logical units: a 64 x 64 base at ratio 2 is
    // drawn into 32 x 32. The source rectangles stay in pixels.
    result.setDevicePixelRatio(base.devicePixelRatio());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QRectF whole(QPointF(0, 0), base.deviceIndependentSize());
    painter.drawPixmap(whole, base, QRectF(base.rect()));
    if (!overlay.isNull()) painter.drawPixmap(whole, overlay, QRectF(overlay.rect()));
    return result;
}

void ImageAndTextCell::takeRowImage(const QModelIndex& index) const {
    const QVariant decoration = index.data(Qt::DecorationRole);
    QPixmap pixmap;
    // Other stored types can convert to a pixmap as well, so the stored type is checked; an icon
    // goes to the branch below, where its size is chosen.
    if (decoration.canConvert<QPixmap>() && decoration.typeId() == QMetaType::QPixmap) {
        pixmap = decoration.value<QPixmap>();
    } else if (decoration.typeId() == QMetaType::QIcon) {
        const QIcon icon = decoration.value<QIcon>();
        const QList<QSize> sizes = icon.availableSizes();
        // The last size the icon lists is taken, or 32 x 32 when it lists none; useImage then
        // scales the result to the cell's size.
        pixmap = icon.pixmap(sizes.isEmpty() ? QSize(32, 32) : sizes.last());
    }
    // Without a decoration, the image set on the cell.
    useImage(pixmap.isNull() ? m_ownImage : pixmap);
}

void ImageAndTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The row's background (selection, hover) without its text or icon.
    opt.text.clear();
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    // Draws the item's panel only; icon and text follow below at the cell's own positions.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    // Must come before the rectangles are computed, or they would use the image of the row handled
    // last.
    takeRowImage(index);
    const QString title = index.data(Qt::DisplayRole).toString();
    if (m_image.isNull() && title.isEmpty()) return;

    // The view goes on using this painter for other cells, so its font and pen are restored at the
    // end.
    painter->save();
    if (!m_image.isNull()) painter->drawPixmap(imageRectForBounds(option.rect).topLeft(), m_image);
    const QRect textRect = titleRectForBounds(option.rect);
    painter->setFont(m_font);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const QFontMetrics metrics(m_font);
    // Vertically centred, as a group cell's title is.
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      metrics.elidedText(title, option.textElideMode, textRect.width()));
    painter->restore();
}

QSize ImageAndTextCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    takeRowImage(index);
    const QFontMetrics metrics(m_font);
    const QString title = index.data(Qt::DisplayRole).toString();
    const int textWidth = metrics.horizontalAdvance(title) + kImageInset + kTextGap;
    const int imageWidth = m_image.isNull() ? 0 : m_image.width();
    // The taller of text and icon plus 2: a 15 pixel font with a 16 pixel icon gives 18. In width,
    // a 40 pixel title gives 40 + 5 + 16 + 3 = 64.
    const int height = qMax(metrics.height(), m_image.isNull() ? 0 : m_image.height()) + 2;
    Q_UNUSED(option);
    return QSize(textWidth + imageWidth + kImageInset, height);
}

QWidget* ImageAndTextCell::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    // Without an editor the view cannot start editing, whichever trigger asked for it.
    if (!m_editable) return nullptr;
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (editor) editor->setFont(m_font);
    return editor;
}

void ImageAndTextCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    takeRowImage(index);
    editor->setGeometry(titleRectForBounds(option.rect));
}

bool ImageAndTextCell::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            // The hit test below needs this row's icon, not that of the row painted last.
            takeRowImage(index);
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // The icon is the content's: a press there starts no editing.
            if (!m_image.isNull() && imageRectForBounds(option.rect).contains(mouse->position().toPoint())) return true;
            break;
        }
        default:
            break;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

}  // namespace browser
