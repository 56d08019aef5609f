#pragma once
// The name column's cell: a small icon left of the text. Both panes, the
// search results and several lists of the sync and sharing windows use it.
//
// Geometry, for a row's rectangle (x, y, w, h) and an icon of width iw:
//   the icon at x + 3, centred vertically, at the cell's icon size;
//   the text (and the editor) from x + iw + 5 to the right edge;
//   without an icon the text starts at x + 5; a cell without icon and text
//   draws nothing.
// The icon of a row is the model's decoration, else the image set on the
// cell. Every image the cell takes is scaled, as a copy, to the icon size
// (0 x 0 means 16 x 16); a new icon size applies to the next image only. A
// press on the icon is the content's (no editing starts from it).
#include <QFont>
#include <QPixmap>
#include <QSizeF>
#include <QStyledItemDelegate>

namespace browser {

class ImageAndTextCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ImageAndTextCell(QObject* parent = nullptr);

    // Scales a copy of the image to the icon size; the same image again
    // changes nothing.
    void setImage(const QPixmap& image);
    QPixmap image() const { return m_image; }
    // The size of the next image set (the held one keeps its size).
    void setImageSize(const QSizeF& size) { m_imageSize = size; }
    QSizeF imageSize() const { return m_imageSize; }

    void setFont(const QFont& font) { m_font = font; }
    QFont font() const { return m_font; }
    void setEditable(bool editable) { m_editable = editable; }
    bool isEditable() const { return m_editable; }

    // No image and a title of one character or more.
    bool isGroupCell(const QString& title) const;
    // The text area of a row's rectangle with the held image.
    QRect titleRectForBounds(const QRect& bounds) const;
    // Where the held image is drawn in a row's rectangle.
    QRect imageRectForBounds(const QRect& bounds) const;

    // A new pixmap of the base's size: the base, then the overlay, each
    // scaled to the whole (a file icon with its lock mark).
    static QPixmap overlay(const QPixmap& base, const QPixmap& overlay);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    // Takes the row's decoration as the held image (the pane hands the cell
    // the row's icon before the row is drawn).
    void takeRowImage(const QModelIndex& index) const;
    // Scales a copy of the image unless it is the one taken last.
    void useImage(const QPixmap& image) const;

    mutable QPixmap m_image;
    mutable qint64 m_sourceKey = 0;
    mutable QSizeF m_imageSize{0, 0};
    QPixmap m_ownImage;
    QFont m_font;
    bool m_editable = true;
};

}  // namespace browser
