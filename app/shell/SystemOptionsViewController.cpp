/*
 * Moves two checkboxes between the page and their stores. Labels are set apart from values, so
 * refresh can run again without touching the texts.
 */
#include "SystemOptionsViewController.h"

#include "OptionPageText.h"
#include "OptionsMan.h"

#include <Bundle.h>
#include <Functions.h>
#include <TransferApiUtil.h>

using optionpage::text;

namespace {
// These field names tie the three page methods together and must match the fields the view knows.
const QString kAutoRun = QStringLiteral("autoRun");
const QString kUseSSL = QStringLiteral("useSSL");
}  // namespace

SystemOptionsViewController::SystemOptionsViewController() : m_programPath(vlm::Bundle::executablePath()) {}

void SystemOptionsViewController::loadView() {
    m_view->setFieldText(kAutoRun, text("AutoRunLabel", QStringLiteral("AutoRunLabel")));
    m_view->setFieldText(kUseSSL, text("UseSSLLable", QStringLiteral("Use SSL")));
}

void SystemOptionsViewController::refresh() {
    // The box follows the autostart entry itself, not the AutoRun option that saveChange also
    // stores.
    m_view->setFieldChecked(kAutoRun, Functions::IsAutoRun(m_programPath));
    OptionsMan options;
    m_view->setFieldChecked(kUseSSL, options.IsUseSSL());
}

void SystemOptionsViewController::saveChange() {
    const bool useSSL = m_view->isFieldChecked(kUseSSL);
    const bool autoRun = m_view->isFieldChecked(kAutoRun);
    TransferApiUtil::shareTransferApiUtil().setEnableSSL(useSSL);
    // A write that failed was told by its own road, once; "saved" is said
    // only when every write succeeded.
    const bool entrySet = Functions::SetAutoRun(m_programPath, autoRun);
    OptionsMan options;
    options.SetUseSSL(useSSL);
    options.SetAutoRun(autoRun);
    // Both results are taken before they are combined, so a failed autostart entry does not keep
    // the options from being saved.
    const bool optionsSaved = options.SaveOptions();
    if (entrySet && optionsSaved) optionpage::message(text("OptionsSaveMsg"));
}
