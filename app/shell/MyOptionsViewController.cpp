/*
 * Fills the options page and writes its boxes back. loadView sets the titles and the three option
 * switches, while refresh sets the two logon boxes from the saved account. The two change handlers
 * keep those boxes consistent as the user clicks, and saveChange enforces the same rule again
 * before it stores the options and then the account.
 */
#include "MyOptionsViewController.h"

#include "FMGlobalFunction.h"
#include "FMLogonController.h"
#include "Neighbours.h"
#include "OptionPageText.h"
#include "OptionsMan.h"

#include <TransferApiUtil.h>
#include <UserSettingMan.h>

using optionpage::text;

namespace {
const QString kRemember = QStringLiteral("rememberInfo");
const QString kAutoSignin = QStringLiteral("autoSignin");
const QString kAutoRefresh = QStringLiteral("autorefresh");
const QString kSyncPerform = QStringLiteral("syncPerformButton");
const QString kLockFile = QStringLiteral("lockFileButton");
// The cache size and folder controls, kept hidden.
constexpr const char* kCacheControls[] = {"cacheSizeLabel", "cacheSizeField", "cachePathLabel",
                                          "cachePathField", "cacheSizeUnit",  "changeCachePath"};
}  // namespace

void MyOptionsViewController::loadView() {
    m_view->setFieldText(kRemember, text("RememberInfo", QStringLiteral("Remember logon info")));
    m_view->setFieldText(kAutoSignin, text("AutomaticallySignIn", QStringLiteral("Automatically sign in")));
    // What the three switches store, said on their boxes.
    m_view->setFieldText(kAutoRefresh, text("MyOptionsCachedList",
                                            QStringLiteral("Keep server folder lists cached (no automatic refresh "
                                                           "of folders)")));
    m_view->setFieldText(kSyncPerform, text("MyOptionsSyncPerform",
                                            QStringLiteral("Skip unchanged folders in real-time synchronization")));
    m_view->setFieldText(
        kLockFile, text("MyOptionsLockFile", QStringLiteral("Lock server files while they are open for editing")));
    for (const char* field : kCacheControls) m_view->setFieldHidden(QString::fromLatin1(field), true);
    const OptionsMan& options = OptionsMan::shareOptionsMan();
    // The boxes show the settings in force, so saving an untouched page writes the same choices
    // back.
    m_view->setFieldChecked(kAutoRefresh, FMGlobalFunction::IsSupportCachedList());
    m_view->setFieldChecked(kSyncPerform, options.IsSupportSyncPerform());
    m_view->setFieldChecked(kLockFile, options.IsSupportLockFlie());
}

void MyOptionsViewController::refresh() {
    const std::optional<UserSettingInfo> account = UserSettingMan::GetUserInfo();
    // No saved account counts as not remembered, which clears both boxes.
    const bool remembers = account && account->bRmbPsw;
    m_view->setFieldChecked(kRemember, remembers);
    // The account is read only when remembers is true, which implies that it exists. A stored
    // automatic logon without a remembered password shows as unchecked.
    m_view->setFieldChecked(kAutoSignin, remembers && account->bAutoLogon);
}

void MyOptionsViewController::rememberInfoChanged(bool checked) {
    // Automatic logon needs the remembered password, so it goes with it; checking the box leaves
    // automatic logon as it is.
    if (!checked) m_view->setFieldChecked(kAutoSignin, false);
}

void MyOptionsViewController::autoSigninChanged(bool checked) {
    // The other direction: asking for automatic logon brings remembering with it, and unchecking
    // it leaves remembering alone.
    if (checked) m_view->setFieldChecked(kRemember, true);
}

void MyOptionsViewController::saveChange() {
    const bool lock = m_view->isFieldChecked(kLockFile);
    // The lock list in use, if there is one, gets the switch at once, with the same value that the
    // options store below.
    if (auto lockList = Neighbours::current().fileLockList) lockList->setBSupportLock(lock);
    OptionsMan& options = OptionsMan::shareOptionsMan();
    options.setSupportCachedList(m_view->isFieldChecked(kAutoRefresh));
    options.setSupportSyncPerform(m_view->isFieldChecked(kSyncPerform));
    options.setSupportFileLock(lock);
    // The setters come first, so that this one save covers all three switches. Its result is only
    // kept: the account is still written when the options could not be.
    const bool optionsSaved = options.SaveOptions();

    // The boxes' coupling holds whatever the view was told: no automatic
    // logon without the remembered password, and no password kept unless
    // the user asked for it.
    const bool remember = m_view->isFieldChecked(kRemember);
    // With remember unchecked and automatic logon checked, both go out as false.
    const bool autoLogon = remember && m_view->isFieldChecked(kAutoSignin);
    const TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    const bool accountSaved = FMLogonController::saveLogonAccount(api.userName(), api.passWord(), remember, autoLogon);
    // A write that failed was told by its store, once; "saved" is said only
    // when every write succeeded.
    if (optionsSaved && accountSaved) optionpage::message(text("OptionsSaveMsg"));
}
