/*
 * Drives the options window: it decides which of the nine rows can be chosen, which page is shown
 * and which buttons stand under it. A row change runs through selectionDidChange to showPage,
 * which makes the row's page controller on first use, keeps it in m_pages and then sets the
 * buttons. The button actions work on those kept pages or open a web page. The shared state is
 * m_selectedRow and m_pages, so actions on a page that was not yet shown do nothing.
 * showOptionViewByIndex has to come before awakeFromNib, which reads the starting row.
 */
#include "OptionViewXibController.h"

#include "AccountBalanceViewController.h"
#include "ChangePSWViewController.h"
#include "EncryptedFolderViewController.h"
#include "FMLogonController.h"
#include "FolderOptionsViewController.h"
#include "GroupAccViewController.h"
#include "MyOptionsViewController.h"
#include "MyProfileViewController.h"
#include "OptionPageText.h"
#include "SubscriptionViewController.h"
#include "SystemOptionsViewController.h"

#include <Functions.h>
#include <NotificationCenter.h>
#include <TransferApiUtil.h>

#include <QPointer>

#include <mutex>

using optionpage::text;

namespace {

// Indexed by the Row enum, so the entries must stay in the enum's order. System Options alone has
// no disImage because shouldSelectRow accepts it even when logged off.
constexpr OptionRow kRows[OptionViewXibController::kRowCount] = {
    {"stringMyProfile", "My Profile", "MyProfile", "DisMyProfile", "MyProfileView"},
    {"stringAccountBalance", "Account Balance", "AccountBalance", "DisAccountBalance", "AccountBalanceView"},
    {"stringChangePassword", "Change Password", "ChangePassword", "DisChangePassword", "ChangePasswordView"},
    {"stringMyOptions", "My Options", "MyOptions", "DisMyOptions", "MyOptionsView"},
    {"stringSubscription", "Subscription", "Subscription", "DisSubscription", "SubscriptionView"},
    {"stringEncryptedFolder", "Encrypted Folder", "EncryptedFolder", "DisEncryptedFolder", "EncryptedFolderView"},
    {"stringSystemOptions", "System Options", "SystemOptions", nullptr, "SystemOptionsView"},
    {"stringFolderOptions", "Folder Options", "FolderOptions", "DisFolderOptions", "FolderOptions"},
    {"stringGroupAccount", "Group Account", "GroupAccount", "DisGroupAccount", "GroupAccountView"},
};

// Button titles by text key (empty defaults).
constexpr const char* kButtonTitles[][2] = {
    {"contactBT", "ContactSales"},         {"closeBT", "StringClose"},         {"saveChangeBT", "SaveChangeButton"},
    {"refreshBT", "RefreshButton"},        {"depositBT", "DepositButton"},     {"viewFilesBT", "ViewCacheFileButton"},
    {"clearAllBT", "ClearAllCacheButton"}, {"subscribeBT", "SubscribeButton"}, {"updateToGroupBT", "NotGroupButton"},
    {"launchBT", "GroupAdminButton"},
};

// Asked both when the save button is shown and when Save is carried out, so the two cannot
// disagree about a row.
bool isSavingRow(unsigned index) {
    using C = OptionViewXibController;
    return index == C::kMyProfile || index == C::kChangePassword || index == C::kMyOptions ||
           index == C::kEncryptedFolder || index == C::kSystemOptions;
}

// The address comes from the texts under key; defaultPath is handed over as the default for that
// lookup.
void openPage(const char* key, const char* defaultPath) {
    Functions::OpenURLLink(text(key, QString::fromLatin1(defaultPath)), true);
}

// Guards s_runner, which is shared by the whole process and not tied to one controller.
std::mutex s_runnerLock;
std::function<void(unsigned)> s_runner;

}  // namespace

// An index past the table falls back to row 0, so the reference is valid for any input: row(12)
// gives My Profile.
const OptionRow& OptionViewXibController::row(unsigned index) { return kRows[index < kRowCount ? index : 0]; }

OptionViewXibController::OptionViewXibController(OptionXibViewView* view) : m_view(view) {}

// The observer was registered with this as its key, so it is taken out under the same key before
// the object goes.
OptionViewXibController::~OptionViewXibController() { vlm::NotificationCenter::defaultCenter().removeObserver(this); }

// Only remembers the row; nothing is shown until awakeFromNib. The clamp matters because the value
// later indexes m_pages unchecked.
void OptionViewXibController::showOptionViewByIndex(unsigned index) { m_optionIndex = index < kRowCount ? index : 0; }

void OptionViewXibController::awakeFromNib() {
    for (const auto& title : kButtonTitles) m_view->setButtonTitle(QString::fromLatin1(title[0]), text(title[1]));
    // The callback holds a guarded pointer, which turns null when the controller is destroyed, so
    // a late notice does nothing.
    QPointer<OptionViewXibController> self(this);
    vlm::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(vlm::kCloseChildWindowsNotification), this,
                                                         [self](const QString&, QObject*) {
                                                             if (self) self->closeAction();
                                                         });
    // Set here because selectRow may not signal back. If it does, selectionDidChange has already
    // made the page, and the null test below keeps it from being shown and refreshed twice.
    m_selectedRow = m_optionIndex;
    m_view->selectRow(m_optionIndex);
    // A view whose selection signals nothing for the row it starts on still
    // shows the page.
    if (!m_pages[m_optionIndex]) selectionDidChange(m_optionIndex);
}

QString OptionViewXibController::rowName(unsigned index) const {
    const OptionRow& r = row(index);
    return text(r.nameKey, QString::fromLatin1(r.nameDefault));
}

// The logon test comes before the sub-user test, so logged off the answer depends on the row
// alone.
bool OptionViewXibController::shouldSelectRow(unsigned index) const {
    if (index >= kRowCount) return false;
    if (!FMLogonController::isLogon()) return index == kSystemOptions;
    if (index == kGroupAccount && TransferApiUtil::isSubUser()) return false;
    return true;
}

OptionViewXibController::RowLook OptionViewXibController::willDisplayRow(unsigned index) const {
    RowLook look;
    // By the displayed name, as the list shows it.
    const QString name = rowName(index);
    if (!FMLogonController::isLogon()) {
        // Logged off, enabled stays true for the grey rows; shouldSelectRow is what refuses them.
        if (name != rowName(kSystemOptions)) {
            look.grey = true;
            look.useDisImage = row(index).disImage != nullptr;
        }
    } else if (name == rowName(kGroupAccount) && TransferApiUtil::isSubUser()) {
        look.grey = true;
        look.useDisImage = true;
        look.enabled = false;
    }
    return look;
}

// The range check keeps m_selectedRow a valid index, which saveChange relies on.
void OptionViewXibController::selectionDidChange(unsigned index) {
    if (index >= kRowCount) return;
    m_selectedRow = index;
    showPage(index);
}

void OptionViewXibController::showPage(unsigned index) {
    m_view->setWindowTitle(text("companyWndTitle") + rowName(index));
    // Tells the first showing from later ones, for the rows that refresh only once.
    bool created = false;
    if (!m_pages[index]) {
        std::unique_ptr<OptionPageController> page;
        switch (index) {
            case kMyProfile:
                page = std::make_unique<MyProfileViewController>();
                break;
            case kAccountBalance:
                page = std::make_unique<AccountBalanceViewController>();
                break;
            case kChangePassword:
                page = std::make_unique<ChangePSWViewController>();
                break;
            case kMyOptions:
                page = std::make_unique<MyOptionsViewController>();
                break;
            case kSubscription:
                page = std::make_unique<SubscriptionViewController>();
                break;
            case kEncryptedFolder:
                page = std::make_unique<EncryptedFolderViewController>();
                break;
            case kSystemOptions:
                page = std::make_unique<SystemOptionsViewController>();
                break;
            case kFolderOptions:
                page = std::make_unique<FolderOptionsViewController>();
                break;
            // Only kGroupAccount is left here, as selectionDidChange has ruled out larger values.
            // Each slot must keep its type: updateToGroupAdmin and darkModeChanged cast their
            // slots without a check.
            default:
                page = std::make_unique<GroupAccViewController>();
                break;
        }
        // The view is set before loadView, which needs it. If no view could be made, the
        // controller is stored all the same, so creation is not tried again, and later calls test
        // view() first.
        page->setView(m_view->createPageView(index));
        if (page->view()) page->loadView();
        m_pages[index] = std::move(page);
        created = true;
    }
    m_view->showPageView(index);
    OptionPageController* page = m_pages[index].get();
    if (page->view()) {
        // Going from System Options to My Profile and back refreshes My Profile on each visit but
        // System Options just the first time. Rows in neither group get loadView only.
        const bool everyTime = index == kMyProfile || index == kAccountBalance || index == kChangePassword;
        const bool whenCreated = index == kMyOptions || index == kSystemOptions;
        if (everyTime || (whenCreated && created)) page->refresh();
    }
    updateButtons(int(index));
}

OptionButtons OptionViewXibController::buttonsForRow(unsigned index) {
    OptionButtons buttons;
    // An unknown row yields an empty list, which hides all the buttons.
    if (index >= kRowCount) return buttons;
    buttons.visible << QStringLiteral("closeBT");
    if (isSavingRow(index)) {
        buttons.visible << QStringLiteral("saveChangeBT");
        buttons.saveAlignedWithLaunch = true;
    } else if (index == kAccountBalance) {
        buttons.visible << QStringLiteral("depositBT") << QStringLiteral("refreshBT");
        buttons.refreshAtDeposit = true;
    } else if (index == kSubscription) {
        // The paid test comes first, so a paid sub-user still gets the subscribe button; an unpaid
        // sub-user is left with Close alone.
        if (TransferApiUtil::IsPaidUser(QString())) {
            buttons.visible << QStringLiteral("subscribeBT") << QStringLiteral("contactBT");
            buttons.subscribeTitle = text("changeSubscription", QStringLiteral("changeSubscription"));
            buttons.subscribeOffset = 200;
        } else if (!TransferApiUtil::isSubUser()) {
            buttons.visible << QStringLiteral("subscribeBT") << QStringLiteral("contactBT");
            buttons.subscribeTitle = text("stringSubscription", QStringLiteral("Subscription"));
            buttons.subscribeOffset = 140;
        }
    } else if (index == kGroupAccount) {
        buttons.visible << (TransferApiUtil::IsGroupAdmin(QString()) ? QStringLiteral("launchBT")
                                                                     : QStringLiteral("updateToGroupBT"));
    }
    return buttons;
}

void OptionViewXibController::updateButtons(int index) {
    // Any negative index means the selected row, not only -1.
    const unsigned r = index < 0 ? m_selectedRow : unsigned(index);
    if (r >= kRowCount) return;
    m_view->setButtons(buttonsForRow(r));
}

void OptionViewXibController::closeAction() { m_view->closeWindow(); }

void OptionViewXibController::saveChange() {
    if (!isSavingRow(m_selectedRow)) return;
    if (OptionPageController* p = m_pages[m_selectedRow].get(); p && p->view()) p->saveChange();
}

void OptionViewXibController::deposit() { openPage("DepositURL", "/Secure/Deposit.aspx"); }
void OptionViewXibController::subscribe() { openPage("SubscribeURL", "/Secure/Subscribe.aspx"); }
void OptionViewXibController::contact() { openPage("ContactURL", "/Help/Support.aspx"); }
void OptionViewXibController::launchGroupAdminTool() { openPage("GroupAdminToolsURL", "/Desktop.aspx"); }

void OptionViewXibController::refresh() {
    // Always the balance page, whatever row is selected, since buttonsForRow offers refreshBT on
    // that row only.
    if (OptionPageController* p = m_pages[kAccountBalance].get(); p && p->view()) p->refresh();
}

void OptionViewXibController::updateToGroupAdmin() {
    auto* group = static_cast<GroupAccViewController*>(m_pages[kGroupAccount].get());
    if (!group || !group->view()) return;
    group->updateToGroup();
    // The admin state is asked again after the update; if it now holds, the buttons are rebuilt
    // and launchBT replaces updateToGroupBT. Another selected row keeps its own buttons.
    if (TransferApiUtil::IsGroupAdmin(QString()) && m_selectedRow == kGroupAccount) updateButtons(kGroupAccount);
}

void OptionViewXibController::darkModeChanged() {
    if (auto* balance = static_cast<AccountBalanceViewController*>(m_pages[kAccountBalance].get());
        balance && balance->view())
        balance->darkModeChanged();
}

// The controller keeps ownership; the pointer is valid only as long as it lives.
OptionPageController* OptionViewXibController::page(unsigned index) const {
    return index < kRowCount ? m_pages[index].get() : nullptr;
}

void OptionViewXibController::setWindowRunner(std::function<void(unsigned)> runner) {
    std::lock_guard<std::mutex> guard(s_runnerLock);
    s_runner = std::move(runner);
}

void OptionViewXibController::runOptionWindow(unsigned index) {
    std::function<void(unsigned)> runner;
    {
        std::lock_guard<std::mutex> guard(s_runnerLock);
        // Copied under the lock but called after it is released: the runner opens a modal window,
        // and holding the lock meanwhile would block setWindowRunner and deadlock a nested call.
        runner = s_runner;
    }
    if (runner) runner(index);
}
