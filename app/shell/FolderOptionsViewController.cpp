/*
 * Fills an options page's link and message from strings looked up by key; the address the link
 * opens is looked up likewise.
 */
#include "FolderOptionsViewController.h"

#include "OptionPageText.h"

#include <Functions.h>

using optionpage::keyText;

void FolderOptionsViewController::loadView() {
    m_view->setFieldText(QStringLiteral("setOptionsLink"), keyText("SetOptionsLabel"));
    m_view->setFieldText(QStringLiteral("setOptionsMsg"), keyText("SetOptionsMsg"));
}

void FolderOptionsViewController::setFolderOptions() { Functions::OpenURLLink(keyText("FolderOptionsURL"), true); }
