#pragma once
// The "Folder Options" page: a link to the service's folder options page.
#include "OptionPageView.h"

class FolderOptionsViewController : public OptionPageController {
public:
    void loadView() override;
    // The link: the page of "FolderOptionsURL", logged on.
    void setFolderOptions();
};
