/*
 * Paints a one-column tree through the cell, offscreen, and measures the pixels: solid red or blue
 * icons and black text on white let a colour test find where each part landed. CellView ties
 * model, view and delegate together, its grab() shows the view and returns the picture, and boxOf
 * reduces a row of it to a bounding rectangle to compare with the expected layout. The picture and
 * rowRect share the viewport's coordinates, so a change to the rows or their heights needs a new
 * grab. Size hints, editors and the overlay are checked directly on the cell.
 */
#include "browser/widgets/ImageAndTextCell.h"

#include <GuiApplication.h>
#include <QtPrinters.h>

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

namespace {

using browser::ImageAndTextCell;

QPixmap solid(QSize size, QColor color) {
    QPixmap pixmap(size);
    pixmap.fill(color);
    return pixmap;
}

// An offscreen tree of one column drawn by the cell, white on black text.
struct CellView {
    // The application exists before the first widget is made.
    struct Application {
        Application() { vlmtest::guiApplication(); }
    } application;
    // Members are built in this order and destroyed in reverse: the application must stay first,
    // the view must precede the cell that takes its address, and the model outlives the view
    // showing it.
    QStandardItemModel model;
    QTreeView view;
    ImageAndTextCell* cell = new ImageAndTextCell(&view);

    // Header, branch decoration, indentation and frame are off and both row colours are white, so
    // a row's left edge is the cell's own and an empty row is plain white.
    CellView() {
        view.setModel(&model);
        view.setItemDelegateForColumn(0, cell);
        view.header()->hide();
        view.setRootIsDecorated(false);
        view.setIndentation(0);
        view.setFrameShape(QFrame::NoFrame);
        QPalette palette = view.palette();
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::AlternateBase, Qt::white);
        palette.setColor(QPalette::Text, Qt::black);
        view.setPalette(palette);
        view.resize(300, 200);
        // Double-clicking is the only trigger, so the editor test decides exactly when an editor
        // may open.
        view.setEditTriggers(QAbstractItemView::DoubleClicked);
    }
    // Without a decoration the role stays unset, and the cell then draws the image given to it by
    // setImage.
    void addRow(const QString& text, const QVariant& decoration = QVariant()) {
        auto* item = new QStandardItem(text);
        if (decoration.isValid()) item->setData(decoration, Qt::DecorationRole);
        model.appendRow(item);
    }
    QImage grab() {
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        return view.viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }
    QRect rowRect(int row) { return view.visualRect(model.index(row, 0)); }
};

// The bounding box of the pixels in `area` that `match` accepts.
QRect boxOf(const QImage& image, const QRect& area, const std::function<bool(QColor)>& match) {
    // A null rectangle united with another gives the other, so the first match starts the box and
    // no match leaves it empty. Matches at (3,2) and (18,17) give a box at (3,2) of 16 by 16, as
    // right() and bottom() are inclusive.
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (match(image.pixelColor(x, y))) box |= QRect(x, y, 1, 1);
    return box;
}
std::string str(const QRect& r) {
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}
bool isRed(QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; }
bool isBlue(QColor c) { return c.blue() > 200 && c.red() < 60 && c.green() < 60; }
// All three channels must be dark, so a pure red or blue icon, with one channel at 255, does not
// count as text.
bool isInk(QColor c) { return c.red() < 200 && c.green() < 200 && c.blue() < 200; }

TEST(ImageAndTextCellTest, ALargeIconIsDrawnAtSixteenPixelsThreeInCentredAndTheTextFiveAfterIt) {
    CellView v;
    const QPixmap big = solid({32, 32}, Qt::red);
    v.addRow(QStringLiteral("HHH"), QIcon(big));
    const QImage image = v.grab();
    const QRect row = v.rowRect(0);
    ASSERT_GE(row.height(), 16);
    const QRect icon = boxOf(image, row, isRed);
    // In a row 21 high the division gives 5 / 2 = 2 pixels above the icon and leaves 3 below.
    EXPECT_EQ(icon, QRect(row.x() + 3, row.y() + (row.height() - 16) / 2, 16, 16)) << str(icon) << str(row);
    EXPECT_EQ(big.size(), QSize(32, 32));  // the icon given is not changed

    // The search for text starts just past the icon, so its pixels cannot interfere. With the row
    // at x 0 the icon covers 3 to 18, the search begins at 19 and the text is expected from 21.
    const QRect ink = boxOf(image, row.adjusted(icon.right() + 1 - row.x(), 0, 0, 0), isInk);
    const int textStart = row.x() + 16 + 5;
    // A glyph's ink may begin a little after its origin, so the upper bound allows for the bearing
    // of H and one pixel of rounding.
    const int bearing = qMax(0, QFontMetrics(v.cell->font()).leftBearing(QLatin1Char('H')));
    EXPECT_GE(ink.left(), textStart) << str(ink);
    EXPECT_LE(ink.left(), textStart + bearing + 1) << str(ink);

    // The cell's width: the text's, widened by the icon and 3.
    QStandardItemModel bare;
    bare.appendRow(new QStandardItem(QStringLiteral("HHH")));
    ImageAndTextCell other;
    const int withIcon = v.cell->sizeHint(QStyleOptionViewItem(), v.model.index(0, 0)).width();
    const int without = other.sizeHint(QStyleOptionViewItem(), bare.index(0, 0)).width();
    // Both hints measure the same text, so the difference is what the image alone adds; the 5 and
    // the 3 are in the width even without one.
    EXPECT_EQ(withIcon - without, 16);
    EXPECT_GE(without, QFontMetrics(other.font()).horizontalAdvance(QStringLiteral("HHH")) + 5 + 3);
}

// The image is scaled when it is set, with the size in force at that moment. Red is stored at 16
// and stays so after the size becomes 20; blue, set afterwards, is stored at 20.
TEST(ImageAndTextCellTest, ANewImageSizeAppliesToTheNextImageOnly) {
    CellView v;
    v.addRow(QStringLiteral("x"));  // no decoration: the cell's own image
    const QPixmap red = solid({32, 32}, Qt::red), blue = solid({32, 32}, Qt::blue);
    v.cell->setImage(red);
    EXPECT_EQ(v.cell->image().size(), QSize(16, 16));
    v.cell->setImageSize(QSizeF(20, 20));
    EXPECT_EQ(v.cell->image().size(), QSize(16, 16));
    QImage image = v.grab();
    EXPECT_EQ(boxOf(image, v.rowRect(0), isRed).size(), QSize(16, 16));

    v.cell->setImage(blue);
    EXPECT_EQ(v.cell->image().size(), QSize(20, 20));
    v.view.doItemsLayout();  // the row grows to the new icon
    image = v.grab();
    const QRect row = v.rowRect(0);
    EXPECT_EQ(boxOf(image, row, isBlue), QRect(row.x() + 3, row.y() + (row.height() - 20) / 2, 20, 20));
    EXPECT_EQ(red.size(), QSize(32, 32));
}

TEST(ImageAndTextCellTest, TheEditorLeavesTheIconFreeAndAClickOnTheIconStartsNoEditing) {
    CellView v;
    v.addRow(QStringLiteral("name.txt"), QIcon(solid({16, 16}, Qt::red)));
    // The picture is not needed: the call shows the view and lays it out, so the clicks below hit
    // a real row.
    v.grab();
    const QRect row = v.rowRect(0);
    // 3 for the margin and 8 for half the icon's width give the middle of the icon.
    const QPoint onIcon(row.x() + 3 + 8, row.center().y());
    QTest::mouseDClick(v.view.viewport(), Qt::LeftButton, {}, onIcon);
    EXPECT_EQ(v.view.viewport()->findChild<QLineEdit*>(), nullptr);

    // 40 lies past the text's start at 21, so this double-click lands beside the icon and opens
    // the editor.
    QTest::mouseDClick(v.view.viewport(), Qt::LeftButton, {}, QPoint(row.x() + 40, row.center().y()));
    auto* editor = v.view.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->geometry().left(), row.x() + 16 + 5);
    EXPECT_EQ(editor->geometry().right(), row.right());

    v.view.closePersistentEditor(v.model.index(0, 0));
    v.cell->setEditable(false);
    // The cell is asked directly, so the null answer comes from it and not from the view's edit
    // triggers.
    EXPECT_EQ(v.cell->createEditor(&v.view, QStyleOptionViewItem(), v.model.index(0, 0)), nullptr);
}

TEST(ImageAndTextCellTest, WithoutAnImageATitleIsCentredAndNothingIsDrawnWithoutOne) {
    CellView v;
    v.view.setUniformRowHeights(false);
    v.addRow(QStringLiteral("HHH"));
    v.addRow(QString());
    EXPECT_TRUE(v.cell->isGroupCell(QStringLiteral("HHH")));
    EXPECT_FALSE(v.cell->isGroupCell(QString()));
    const QImage image = v.grab();
    const QRect row = v.rowRect(0);
    const QRect ink = boxOf(image, row, isInk);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left(), row.x() + 5);
    EXPECT_LE(ink.left(), row.x() + 5 + qMax(0, QFontMetrics(v.cell->font()).leftBearing(QLatin1Char('H'))) + 1);
    // Compares the free space above and below the ink. H has no descender, so its ink can sit
    // slightly off the middle of a centred line, hence the 3 pixels allowed.
    EXPECT_LE(std::abs((ink.top() - row.top()) - (row.bottom() - ink.bottom())), 3) << str(ink) << str(row);

    const QRect empty = v.rowRect(1);
    // Stricter than isInk: even a faint grey pixel would count as something drawn.
    EXPECT_TRUE(boxOf(image, empty, [](QColor c) { return c != QColor(Qt::white); }).isEmpty());
}

TEST(ImageAndTextCellTest, AnOverlayIsDrawnOverTheBasePixelByPixel) {
    vlmtest::guiApplication();
    QImage baseImage(4, 4, QImage::Format_ARGB32);
    // Neighbouring pixels alternate between red and green, so a base shifted by one pixel would
    // show the wrong colour everywhere.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) baseImage.setPixelColor(x, y, (x + y) % 2 ? QColor(255, 0, 0) : QColor(0, 255, 0));
    const QPixmap base = QPixmap::fromImage(baseImage);
    // The mark is half the base's width and height, yet the loop below expects its blue on all 16
    // pixels, so it has to be stretched over the whole base.
    const QPixmap mark = solid({2, 2}, QColor(0, 0, 255, 128));
    const QPixmap result = ImageAndTextCell::overlay(base, mark);
    ASSERT_EQ(result.size(), QSize(4, 4));
    const QImage out = result.toImage().convertToFormat(QImage::Format_ARGB32);
    // The mark's opacity, about 0.502: a red pixel of 255 keeps 127 and gains 128 of blue. The
    // tolerance of 1.5 absorbs rounding in the blend.
    const double a = 128 / 255.0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const QColor under = baseImage.pixelColor(x, y);
            const QColor got = out.pixelColor(x, y);
            EXPECT_NEAR(got.red(), under.red() * (1 - a), 1.5);
            EXPECT_NEAR(got.green(), under.green() * (1 - a), 1.5);
            EXPECT_NEAR(got.blue(), 255 * a, 1.5);
            EXPECT_EQ(got.alpha(), 255);
        }
    EXPECT_EQ(base.toImage().pixelColor(0, 0), QColor(0, 255, 0));  // the base is left as it was
}

}  // namespace
