/*
 * Builds the options dialog and carries calls both ways between its widgets and m_controller. A
 * user action goes to the controller, which answers through the view methods here: button state,
 * page creation, page switching, row selection. The list model keeps no state of its own and asks
 * the controller each time the view wants a row's look. loadWindow does the one-time filling and
 * has to run after the starting row is chosen and before the window is shown. Buttons are
 * positioned by coordinates, so whatever changes a title, the visible set or the window size ends
 * in placeButtons.
 */
#include "shell/widgets/OptionXibWindow.h"

#include "shell/AccountBalanceViewController.h"
#include "shell/FolderOptionsViewController.h"
#include "shell/MyOptionsViewController.h"
#include "shell/widgets/OptionImageAndTextCell.h"
#include "shell/widgets/OptionPageWidget.h"
#include "ui_OptionXibView.h"

#include <Bundle.h>

#include <QAbstractListModel>
#include <QCheckBox>
#include <QEvent>
#include <QItemSelectionModel>
#include <QPushButton>

namespace {

QString imagePath(const char* name) {
    // A row without an image of this kind passes null and gets a null path instead of a bundle
    // lookup.
    if (!name) return QString();
    return vlm::Bundle::pathForResource(QString::fromLatin1(name), QStringLiteral("png"));
}

// Judged by the window background on the 0 to 255 lightness scale: black (0) is dark, white (255)
// is not.
bool darkPalette(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

// The list's rows: names and images from OptionData, availability and look
// from the controller.
class OptionListModel : public QAbstractListModel {
public:
    // Holds references, not copies: rows and controller have to stay alive for as long as a view
    // can query the model.
    OptionListModel(const std::vector<OptionData>& rows, const OptionViewXibController& controller, QObject* parent)
        : QAbstractListModel(parent), m_rows(rows), m_controller(controller) {}

    // A flat list: a valid parent is itself a row and has no children.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(m_rows.size()); }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= int(m_rows.size())) return {};
        const OptionData& row = m_rows[size_t(index.row())];
        switch (role) {
            case Qt::DisplayRole:
                return m_controller.rowName(unsigned(index.row()));
            case OptionImageAndTextCell::ImageRole: {
                const bool dis = m_controller.willDisplayRow(unsigned(index.row())).useDisImage;
                // A row meant to look disabled falls back to its normal image when it has no
                // disabled one, so it does not go blank.
                return (dis && !row.disImageObj.isNull()) ? row.disImageObj : row.nsImageObj;
            }
            case OptionImageAndTextCell::GreyRole:
                return m_controller.willDisplayRow(unsigned(index.row())).grey;
            default:
                return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        const unsigned row = unsigned(index.row());
        Qt::ItemFlags flags = Qt::NoItemFlags;
        if (m_controller.willDisplayRow(row).enabled) flags |= Qt::ItemIsEnabled;
        // Asked separately from enabled, so a row can be enabled and still refuse selection.
        if (m_controller.shouldSelectRow(row)) flags |= Qt::ItemIsSelectable;
        return flags;
    }

    void refreshAll() {
        // Naming no roles makes the view reread text, image and grey state. With nine rows the
        // range is 0 to 8; an empty list is skipped because its last index would be -1.
        if (!m_rows.empty()) Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
    }

private:
    const std::vector<OptionData>& m_rows;
    const OptionViewXibController& m_controller;
};

// Object names looked up inside buttonBar. placeButtons uses each result without a null check, so
// a name here must match a QPushButton in the form.
constexpr const char* kButtons[] = {"closeBT",     "saveChangeBT", "depositBT",   "refreshBT",
                                    "viewFilesBT", "clearFilesBT", "subscribeBT", "contactBT",
                                    "detailsBT",   "clearAllBT",   "launchBT",    "updateToGroupBT"};
constexpr int kMargin = 12;
constexpr int kButtonWidth = 120;
constexpr int kGap = 8;

}  // namespace

// m_controller is declared before m_ui and so is built first: its constructor receives this window
// while there are no widgets yet, and must not call back into it.
OptionXibWindow::OptionXibWindow(QWidget* parent)
    : QDialog(parent), m_controller(this), m_ui(std::make_unique<Ui::OptionXibView>()) {
    m_ui->setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    // The starting value that changeEvent compares with, so that only a real switch between light
    // and dark is passed on.
    m_dark = darkPalette(palette());
    using C = OptionViewXibController;
    auto bind = [this](QPushButton* b, void (C::*action)()) {
        connect(b, &QPushButton::clicked, this, [this, action] { (m_controller.*action)(); });
    };
    bind(m_ui->closeBT, &C::closeAction);
    bind(m_ui->saveChangeBT, &C::saveChange);
    bind(m_ui->depositBT, &C::deposit);
    bind(m_ui->refreshBT, &C::refresh);
    bind(m_ui->subscribeBT, &C::subscribe);
    bind(m_ui->contactBT, &C::contact);
    bind(m_ui->launchBT, &C::launchGroupAdminTool);
    bind(m_ui->updateToGroupBT, &C::updateToGroupAdmin);
    // viewCacheFiles, clearFiles, details and clearAll do nothing.
}

OptionXibWindow::~OptionXibWindow() {
    // The list's delegate and data source go before the controller.
    if (m_ui && m_ui->tableView) {
        // The view and the model are child objects, deleted by the base destructor after m_rows
        // and m_controller are already gone. Detaching them here keeps the view from querying a
        // model whose references have ended.
        m_ui->tableView->setItemDelegate(nullptr);
        m_ui->tableView->setModel(nullptr);
    }
}

void OptionXibWindow::install() {
    // The row is set before exec because exec loads the window and shows the first page. The
    // window lives on the stack and is destroyed when its modal session ends.
    OptionViewXibController::setWindowRunner([](unsigned row) {
        OptionXibWindow window;
        window.showOptionViewByIndex(row);
        window.exec();
    });
}

void OptionXibWindow::loadWindow() {
    if (m_loaded) return;
    // Set before the work, so a nested call returns at once and the rows are not added twice.
    m_loaded = true;
    // 1. The nine rows.
    for (unsigned i = 0; i < OptionViewXibController::kRowCount; ++i) {
        const OptionRow& row = OptionViewXibController::row(i);
        // Added in controller order, so an index into m_rows is also the controller's row number.
        // All rows are in place before the model is attached, as the model never announces
        // insertions.
        m_rows.emplace_back(imagePath(row.image), m_controller.rowName(i), imagePath(row.disImage));
    }
    // 2. The cell, the rows, the first row selected (the selection shows the page).
    auto* model = new OptionListModel(m_rows, m_controller, this);
    m_model = model;
    m_ui->tableView->setModel(model);
    m_ui->tableView->setItemDelegate(new OptionImageAndTextCell(m_ui->tableView));
    // The selection model exists only after setModel, and the connection must be made before
    // awakeFromNib, whose first selection arrives through this signal. An invalid or refused row
    // leaves the page as it is.
    connect(m_ui->tableView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid() && m_controller.shouldSelectRow(unsigned(current.row())))
                    m_controller.selectionDidChange(unsigned(current.row()));
            });
    // 3, 4. Titles, the close notice, the first row.
    m_controller.awakeFromNib();
}

int OptionXibWindow::exec() {
    loadWindow();
    return QDialog::exec();
}

void OptionXibWindow::setVisible(bool visible) {
    if (visible) loadWindow();
    QDialog::setVisible(visible);
    // Placed again after showing, when buttonBar has its laid-out width.
    if (visible) placeButtons();
}

OptionPageWidget* OptionXibWindow::pageWidget(unsigned row) const {
    // Null means either a row out of range or a page not created yet.
    return row < OptionViewXibController::kRowCount ? m_pages[row] : nullptr;
}

QPushButton* OptionXibWindow::button(const QString& name) const {
    return m_ui->buttonBar->findChild<QPushButton*>(name);
}

void OptionXibWindow::setWindowTitle(const QString& title) { QDialog::setWindowTitle(title); }

void OptionXibWindow::setButtonTitle(const QString& name, const QString& title) {
    if (QPushButton* b = button(name)) b->setText(title);
    // A new title can change the button's width, and with it the position of its neighbours.
    placeButtons();
}

void OptionXibWindow::setButtons(const OptionButtons& buttons) {
    // Kept because later calls to placeButtons, on a resize for example, still need the subscribe
    // offset.
    m_buttons = buttons;
    for (const char* name : kButtons) {
        const QString n = QString::fromLatin1(name);
        if (QPushButton* b = button(n)) b->setVisible(buttons.visible.contains(n));
    }
    // A null title keeps the present one; an empty but non-null title would replace it.
    if (!buttons.subscribeTitle.isNull()) m_ui->subscribeBT->setText(buttons.subscribeTitle);
    placeButtons();
}

void OptionXibWindow::placeButtons() {
    // Every button is as wide as its title needs, never narrower than the
    // form's width. Close on the left; the launch and upgrade buttons on the
    // right edge; save, and refresh in the deposit button's frame,
    // right-aligned with the launch button; contact on the right edge with
    // subscribe its offset to the left (further when its title needs it).
    for (const char* name : kButtons) {
        QPushButton* b = button(QString::fromLatin1(name));
        b->resize(qMax(kButtonWidth, b->sizeHint().width()), b->height());
    }
    const int width = m_ui->buttonBar->width();
    auto place = [](QPushButton* b, int x) { b->move(x, b->y()); };
    auto rightAligned = [&](QPushButton* b) { return width - kMargin - b->width(); };
    place(m_ui->closeBT, kMargin);
    place(m_ui->launchBT, rightAligned(m_ui->launchBT));
    place(m_ui->updateToGroupBT, rightAligned(m_ui->updateToGroupBT));
    const int launchRight = m_ui->launchBT->geometry().right();
    // QRect::right() is x + width - 1, hence the + 1. In a bar 600 wide with a launch button of
    // 120, launch sits at 468 and launchRight is 587; a save button of 150 goes to 438 and ends at
    // 587 too.
    place(m_ui->saveChangeBT, launchRight + 1 - m_ui->saveChangeBT->width());
    // Has to follow the resize loop, since refresh takes over deposit's width too. Deposit then
    // moves left of it: with both 120 wide, refresh at 468 puts deposit at 340.
    m_ui->refreshBT->setGeometry(m_ui->depositBT->geometry());
    place(m_ui->refreshBT, launchRight + 1 - m_ui->refreshBT->width());
    place(m_ui->depositBT, m_ui->refreshBT->x() - kGap - m_ui->depositBT->width());
    place(m_ui->contactBT, rightAligned(m_ui->contactBT));
    // With contact at 468 and subscribe 120 wide, the default offset 140 gives x 328. A subscribe
    // title needing 200 raises the offset to 208, giving x 260 and a gap of 8.
    const int offset =
        qMax(m_buttons.subscribeOffset > 0 ? m_buttons.subscribeOffset : 140, m_ui->subscribeBT->width() + kGap);
    place(m_ui->subscribeBT, m_ui->contactBT->x() - offset);
}

OptionPageView* OptionXibWindow::createPageView(unsigned row) {
    OptionPageWidget* page = OptionPageWidget::create(row, m_ui->tabView);
    if (!page) return nullptr;
    m_pages[row] = page;
    m_ui->tabView->addWidget(page);
    using C = OptionViewXibController;
    // The page's own controls reach its controller once the controller exists
    // (it is made right after this view).
    if (row == C::kMyOptions) {
        auto* remember = page->findChild<QCheckBox*>(QStringLiteral("rememberInfo"));
        auto* autoSignin = page->findChild<QCheckBox*>(QStringLiteral("autoSignin"));
        if (remember)
            connect(remember, &QCheckBox::clicked, this, [this](bool checked) {
                // The page is looked up at click time, and a null one is ignored. clicked, unlike
                // toggled, does not fire when code sets the box, so filling in the field does not
                // echo back.
                if (auto* p = static_cast<MyOptionsViewController*>(m_controller.page(C::kMyOptions)))
                    p->rememberInfoChanged(checked);
            });
        if (autoSignin)
            connect(autoSignin, &QCheckBox::clicked, this, [this](bool checked) {
                if (auto* p = static_cast<MyOptionsViewController*>(m_controller.page(C::kMyOptions)))
                    p->autoSigninChanged(checked);
            });
    } else if (row == C::kFolderOptions) {
        if (auto* link = page->findChild<QPushButton*>(QStringLiteral("setOptionsLink")))
            connect(link, &QPushButton::clicked, this, [this] {
                if (auto* p = static_cast<FolderOptionsViewController*>(m_controller.page(C::kFolderOptions)))
                    p->setFolderOptions();
            });
    }
    return page;
}

void OptionXibWindow::showPageView(unsigned row) {
    if (OptionPageWidget* page = pageWidget(row)) m_ui->tabView->setCurrentWidget(page);
}

// Needs m_model, so loadWindow must have set it. Changing the current row emits currentRowChanged,
// which brings the page up; choosing the row that is already current emits nothing.
void OptionXibWindow::selectRow(unsigned row) { m_ui->tableView->setCurrentIndex(m_model->index(int(row), 0)); }

void OptionXibWindow::closeWindow() {
    // Ends the modal session.
    done(QDialog::Rejected);
}

void OptionXibWindow::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() != QEvent::PaletteChange && event->type() != QEvent::ApplicationPaletteChange) return;
    const bool dark = darkPalette(palette());
    if (dark == m_dark) return;
    m_dark = dark;
    // The controller hears of the switch before the list is redrawn, because the rows take their
    // look from it. m_model is still null if the palette changes before loadWindow.
    m_controller.darkModeChanged();
    if (m_model) static_cast<OptionListModel*>(m_model)->refreshAll();
}

void OptionXibWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    placeButtons();
}
