/*
 * Connects the widgets of the sync task editor to a controller that holds all of its state and
 * decisions. A user action copies the widgets into the controls, runs the controller's method and
 * draws the controls back, so the controls are the only meeting point of the two. The controller
 * reaches the window through three callbacks, for redrawing, running and closing. The window
 * should be loaded before it is run, since loading is what first fills the controls and shows
 * them.
 */
#include "sync/widgets/EditSyncTaskView.h"

#include "ui_EditSyncTask.h"

#include <NotificationCenter.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QSignalBlocker>

namespace foldersync {

namespace {

// Blocks the box's signals so that a redraw is not taken for a change. With an unchanged number of
// entries only the texts are rewritten, which avoids emptying and refilling the box at each
// render.
void setEntries(QComboBox* box, const QStringList& items, int index) {
    const QSignalBlocker block(box);
    if (box->count() != items.size()) {
        box->clear();
        box->addItems(items);
    } else {
        for (int i = 0; i < items.size(); ++i) box->setItemText(i, items[i]);
    }
    // An index outside the list selects nothing instead of a wrong entry: with 3 items, 2 selects
    // the last one, while 3 or -1 gives -1. An empty list also ends at -1.
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

// QLineEdit::setText moves the cursor to the end and clears the undo history, so a field whose
// text is already right is left untouched by a redraw.
void setText(QLineEdit* field, const QString& text) {
    if (field->text() != text) field->setText(text);
}

}  // namespace

EditSyncTaskView::EditSyncTaskView(ManageSyncTask* manager, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::EditSyncTask>()), m_controller(manager) {
    m_ui->setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    // The tag tells controlTextDidEndEditing which of the two fields was left: 0 for the hours, 1
    // for the minutes.
    m_ui->periodicallyHour->setProperty("tag", 0);
    m_ui->periodicallyMin->setProperty("tag", 1);
    // The ids double as SyncSchedule values and are cast in both directions, so they must stay in
    // step with that enum.
    m_backupType = new QButtonGroup(this);
    m_backupType->addButton(m_ui->backupDaily, 1);
    m_backupType->addButton(m_ui->backupWeekly, 2);
    m_backupType->addButton(m_ui->backupOnce, 3);
    m_backupType->addButton(m_ui->backupPeriodic, 4);
    EditSyncTaskViewController& c = m_controller;
    // This redraw has no collect before it, so whatever the controls hold replaces what is in the
    // widgets. During act that loses nothing, because the entries were collected just before.
    c.onChanged = [this] { render(); };
    c.onRunModal = [this] { exec(); };
    c.onClose = [this] {
        // A window that was loaded but is not on screen has no run to end; the check keeps done
        // from emitting finished for it.
        if (isVisible()) done(QDialog::Accepted);
    };
    // Uses clicked, which setChecked does not emit, so render can set the check boxes without
    // starting the actions again.
    const auto on = [this](QAbstractButton* button, void (EditSyncTaskViewController::*action)()) {
        connect(button, &QAbstractButton::clicked, this,
                [this, action] { act([this, action] { (m_controller.*action)(); }); });
    };
    on(m_ui->selectSyncSvrPathButton, &EditSyncTaskViewController::selectSyncSvrPathButtonAction);
    on(m_ui->selectSyncLocalPathButton, &EditSyncTaskViewController::selectSyncLocalPathButtonAction);
    on(m_ui->helpButton, &EditSyncTaskViewController::helpButtonAction);
    on(m_ui->realTimeCheckBox, &EditSyncTaskViewController::realTimeCheckBoxAction);
    on(m_ui->schedulerCheckBox, &EditSyncTaskViewController::schedulerCheckBoxAction);
    on(m_ui->saveCopyCheckBox, &EditSyncTaskViewController::saveCopyCheckBoxButton);
    on(m_ui->clearAllCacheButton, &EditSyncTaskViewController::clearAllCacheButtonAction);
    on(m_ui->cancelButton, &EditSyncTaskViewController::cancelButtonAction);
    on(m_ui->saveButton, &EditSyncTaskViewController::saveButtonAction);
    connect(m_backupType, &QButtonGroup::idClicked, this,
            [this](int tag) { act([this, tag] { m_controller.backupTypeMatrixRadioAction(SyncSchedule(tag)); }); });
    // The activated signal comes only from a choice by the user, and also when the same entry is
    // picked again.
    connect(m_ui->syncDirectionPop, &QComboBox::activated, this,
            [this] { act([this] { m_controller.syncDirectionPopAction(); }); });
    connect(m_ui->overwriteDirectionPop, &QComboBox::activated, this,
            [this] { act([this] { m_controller.overwriteDirectionPopAction(); }); });
    for (CINumberField* field : {m_ui->periodicallyHour, m_ui->periodicallyMin}) {
        const int tag = field->property("tag").toInt();
        // Comes when Return is pressed or the field loses focus, not at each keystroke, so a
        // half-typed number is not handed on.
        connect(field, &QLineEdit::editingFinished, this,
                [this, tag] { act([this, tag] { m_controller.controlTextDidEndEditing(tag); }); });
    }
    // Save, Cancel, Escape and the title bar all end in finished, so the controller hears of the
    // close whichever way it came.
    connect(this, &QDialog::finished, this, [this] { m_controller.windowWillClose(); });
    vlm::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(vlm::kCloseChildWindowsNotification), this,
                                                         [this](const QString&, QObject*) {
                                                             if (isVisible()) reject();
                                                         });
}

// The observer's callback captures this window, so it must be gone before the window is.
EditSyncTaskView::~EditSyncTaskView() { vlm::NotificationCenter::defaultCenter().removeObserver(this); }

void EditSyncTaskView::load() {
    m_controller.awakeFromNib();
    render();
}

// The controller calls back through onRunModal to start exec; the value returned is the
// controller's, not the dialog code of exec.
int EditSyncTaskView::runModal() { return m_controller.runModal(); }

// The order matters: without collect first, the action would work on old values and render would
// then overwrite what the user had just typed.
void EditSyncTaskView::act(const std::function<void()>& action) {
    collect();
    action();
    render();
}

// Reads only what the user can enter. Titles, entry lists and enabled states belong to the
// controller and flow one way, through render.
void EditSyncTaskView::collect() {
    EditSyncTaskControls& c = m_controller.controls();
    c.strLocalPath = m_ui->strLocalPath->text();
    c.strSvrPath = m_ui->strSvrPath->text();
    // The position in the list is the enum value itself, so syncDirectionItems must be in the
    // order of SyncDirection.
    c.syncDirectionPop = SyncDirection(m_ui->syncDirectionPop->currentIndex());
    c.overwriteDirectionPop = m_ui->overwriteDirectionPop->currentIndex();
    c.realTimeCheckBox = m_ui->realTimeCheckBox->isChecked();
    c.schedulerCheckBox = m_ui->schedulerCheckBox->isChecked();
    // The group reports -1 while no button is checked; the previous schedule is then kept. With
    // the weekly button checked the id is 2, which becomes SyncSchedule(2).
    if (m_backupType->checkedId() > 0) c.backupType = SyncSchedule(m_backupType->checkedId());
    c.daysPopupButton = m_ui->daysPopupButton->currentIndex();
    c.periodicallyHour = m_ui->periodicallyHour->text();
    c.periodicallyMin = m_ui->periodicallyMin->text();
    c.startTimePicker = m_ui->startTimePicker->dateTime();
    c.showDeleteMessageCheckBox = m_ui->showDeleteMessageCheckBox->isChecked();
    c.saveCopyCheckBox = m_ui->saveCopyCheckBox->isChecked();
    c.beginDate = m_ui->beginDate->dateTime();
    c.endDate = m_ui->endDate->dateTime();
    c.strFileFilter = m_ui->strFileFilter->text();
    c.strFolerFiletr = m_ui->strFolerFiletr->text();
}

void EditSyncTaskView::render() {
    const EditSyncTaskControls& c = m_controller.controls();
    QDialog::setWindowTitle(c.title);
    // The keys are the object names of widgets in the form. A name that finds no widget, or one of
    // another kind, is passed over silently, so renaming a widget in the form also means changing
    // its key.
    for (auto it = c.texts.begin(); it != c.texts.end(); ++it) {
        QWidget* w = findChild<QWidget*>(it.key());
        if (auto* label = qobject_cast<QLabel*>(w))
            label->setText(it.value());
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            button->setText(it.value());
        else if (auto* box = qobject_cast<QGroupBox*>(w))
            box->setTitle(it.value());
    }
    const QStringList titles = c.backupTypeTitles;
    // Tags start at 1 and the list at 0, so tag 2 takes titles[1]. A list of fewer than four
    // titles leaves the remaining buttons with the text they had.
    for (int tag = 1; tag <= 4 && tag <= titles.size(); ++tag) m_backupType->button(tag)->setText(titles[tag - 1]);

    setText(m_ui->strLocalPath, c.strLocalPath);
    m_ui->strLocalPath->setEnabled(c.strLocalPathEnabled);
    m_ui->selectSyncLocalPathButton->setEnabled(c.selectSyncLocalPathButtonEnabled);
    setText(m_ui->strSvrPath, c.strSvrPath);
    m_ui->strSvrPath->setEnabled(c.strSvrPathEnabled);
    m_ui->selectSyncSvrPathButton->setEnabled(c.selectSyncSvrPathButtonEnabled);
    setEntries(m_ui->syncDirectionPop, c.syncDirectionItems, int(c.syncDirectionPop));
    setEntries(m_ui->overwriteDirectionPop, c.overwriteDirectionItems, c.overwriteDirectionPop);
    m_ui->overwriteDirectionPop->setEnabled(c.overwriteDirectionPopEnabled);
    m_ui->realTimeCheckBox->setChecked(c.realTimeCheckBox);
    m_ui->schedulerCheckBox->setChecked(c.schedulerCheckBox);
    m_ui->schedulerCheckBox->setEnabled(c.schedulerCheckBoxEnabled);
    // A schedule without a button gives null here, and the buttons then keep their current choice.
    if (QAbstractButton* cell = m_backupType->button(int(c.backupType))) cell->setChecked(true);
    for (QAbstractButton* cell : m_backupType->buttons()) cell->setEnabled(c.backupTypeEnabled);
    setEntries(m_ui->daysPopupButton, c.dayItems, c.daysPopupButton);
    m_ui->daysPopupButton->setEnabled(c.daysPopupButtonEnabled);
    setText(m_ui->periodicallyHour, c.periodicallyHour);
    setText(m_ui->periodicallyMin, c.periodicallyMin);
    m_ui->periodicallyHour->setEnabled(c.periodicallyEnabled);
    m_ui->periodicallyMin->setEnabled(c.periodicallyEnabled);
    m_ui->startTimePicker->setDateTime(c.startTimePicker);
    m_ui->startTimePicker->setEnabled(c.startTimePickerEnabled);
    m_ui->showDeleteMessageCheckBox->setChecked(c.showDeleteMessageCheckBox);
    m_ui->saveCopyCheckBox->setChecked(c.saveCopyCheckBox);
    m_ui->beginDate->setDateTime(c.beginDate);
    m_ui->endDate->setDateTime(c.endDate);
    setText(m_ui->strFileFilter, c.strFileFilter);
    setText(m_ui->strFolerFiletr, c.strFolerFiletr);
}

}  // namespace foldersync
