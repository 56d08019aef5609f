/*
 * Fills and runs the two modal information dialogs, one for items and one for virtual folders.
 * Each window owns its controller; the path is set first, initWindow lets the controller look it
 * up, and the resulting InfoTexts are copied into the labels. showCommon serves the fields both
 * forms share, and the item window adds its own. Only the item window listens for later details.
 */
#include "server/widgets/ServerInfoWindows.h"

#include "browser/widgets/BrowserWidgets.h"

#include "ui_FileInfo.h"
#include "ui_VirtualFolderInfo.h"

#include <NotificationCenter.h>

#include <QLabel>

namespace server {

namespace {

// The window pointer is both the observer's key and what the lambda uses, so each window's
// destructor must remove the observer under that same pointer. The visibility test leaves a window
// alone that is not on screen.
void closeOnLogOff(QDialog* window) {
    vlm::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(vlm::kCloseChildWindowsNotification),
                                                         window, [window](const QString&, QObject*) {
                                                             if (window->isVisible()) window->reject();
                                                         });
}

// Sets the hidden state on every call, so a label hidden by an earlier fill comes back when the
// new texts want it shown.
void setText(QLabel* label, const QString& text, bool hidden = false) {
    label->setText(text);
    label->setHidden(hidden);
}

// The texts both windows have.
template <typename Ui>
void showCommon(QDialog* window, Ui& ui, const InfoTexts& t) {
    // The field names are resolved at compile time for each form, so renaming or dropping one of
    // these labels in either Designer file breaks the build.
    window->setWindowTitle(t.title);
    // Without an icon name the label keeps what the form gave it.
    if (!t.icon.isEmpty()) ui.fileIcon->setPixmap(browser::iconOfName(t.icon).pixmap(48, 48));
    // Works on a copy of the label's font, so family and size stay as the form has them and only
    // the weight changes.
    QFont bold = ui.name->font();
    bold.setBold(true);
    ui.name->setFont(bold);
    setText(ui.name, t.name);
    setText(ui.size, t.size);
    setText(ui.modifiedTime, t.modifiedTime);
    setText(ui.kind, t.kind);
    setText(ui.moreSize, t.moreSize);
    setText(ui.createdTime, t.createdTime);
    setText(ui.moreModified, t.moreModified);
    setText(ui.virtualFolderDescr, t.virtualFolderDescr, t.virtualFolderDescrHidden);
    setText(ui.modifiedTimeDescription, t.modifiedTimeDescription);
    setText(ui.kindDescription, t.kindDescription);
    setText(ui.sizeDescription, t.sizeDescription);
    setText(ui.createDescription, t.createDescription);
    setText(ui.modifyDescription, t.modifyDescription);
}

}  // namespace

FileInfoWindow::FileInfoWindow(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui::FileInfo>()) {
    m_ui->setupUi(this);
    closeOnLogOff(this);
    // Details can arrive after the window has been filled, so these two labels are read again from
    // the controller. The others keep their texts, and no label's visibility changes.
    connect(&m_controller, &FileInfoUIController::detailsChanged, this, [this] {
        m_ui->caption->setText(m_controller.texts().caption);
        m_ui->description->setText(m_controller.texts().description);
    });
}

FileInfoWindow::~FileInfoWindow() { vlm::NotificationCenter::defaultCenter().removeObserver(this); }

// The controller must have its path before this call, and its look-up must come before showTexts,
// which only copies what the controller holds.
void FileInfoWindow::initWindow() {
    m_controller.initWindow();
    showTexts();
}

void FileInfoWindow::showTexts() {
    const InfoTexts& t = m_controller.texts();
    showCommon(this, *m_ui, t);
    setText(m_ui->where, t.where);
    setText(m_ui->whereDescripiton, t.whereDescripiton);
    setText(m_ui->caption, t.caption);
    setText(m_ui->captionDescription, t.captionDescription);
    setText(m_ui->description, t.description);
    setText(m_ui->Desdescription, t.Desdescription);
    // A caption and its value share one flag, here and for the permission below, so neither can
    // stand without the other.
    setText(m_ui->urlLabel, t.urlLabel, t.urlHidden);
    setText(m_ui->publishURL, t.publishURL, t.urlHidden);
    setText(m_ui->permissionLabel, t.permissionLabel, t.permissionHidden);
    setText(m_ui->permission, t.permission, t.permissionHidden);
}

QLabel* FileInfoWindow::field(const QString& name) const { return findChild<QLabel*>(name); }

VirtualFolderInfoWindow::VirtualFolderInfoWindow(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::VirtualFolderInfo>()) {
    m_ui->setupUi(this);
    closeOnLogOff(this);
}

VirtualFolderInfoWindow::~VirtualFolderInfoWindow() { vlm::NotificationCenter::defaultCenter().removeObserver(this); }

void VirtualFolderInfoWindow::initWindow() {
    m_controller.initWindow();
    showCommon(this, *m_ui, m_controller.texts());
}

QLabel* VirtualFolderInfoWindow::field(const QString& name) const { return findChild<QLabel*>(name); }

// The path goes in before initWindow, which reads it through the controller. Each branch has its
// own window on the stack, and the call returns once that window is closed.
void runServerInfoWindow(bool virtualFolder, const QString& path) {
    if (virtualFolder) {
        VirtualFolderInfoWindow window;
        window.setFilePath(path);
        window.initWindow();
        window.exec();
    } else {
        FileInfoWindow window;
        window.setFilePath(path);
        window.initWindow();
        window.exec();
    }
}

}  // namespace server
