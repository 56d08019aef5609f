#pragma once
// The "System Options" page: start at login (the user's XDG autostart entry
// of the program) and SSL. Saving switches the session's SSL at once, adds
// or removes the autostart entry and writes both options through a private
// options store (after which the shared one reads the file again); it says
// "saved" only when the entry and the options were both written (a failure
// is told once by the entry's and the options' own road).
#include "OptionPageView.h"

class SystemOptionsViewController : public OptionPageController {
public:
    SystemOptionsViewController();
    void loadView() override;
    // RefreshWindow: the entry's presence and the stored SSL option.
    void refresh() override;
    void saveChange() override;
    // The program the autostart entry runs (this program unless set).
    void setProgramPath(const QString& path) { m_programPath = path; }
    QString programPath() const { return m_programPath; }

private:
    QString m_programPath;
};
