#pragma once
// The options window: the list of nine pages on the left, the chosen page on
// the right and the buttons the shown page needs below. The menus and the
// toolbar open it at a page; logged off only "System Options" can be chosen.
//
// Logic only (QtCore): the window (OptionXibView.ui) is reached through
// OptionXibViewView; each page's controller through OptionPageController.
// Every member runs on the GUI thread.
#include "OptionPageView.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// One row of the list.
struct OptionRow {
    const char* nameKey;
    const char* nameDefault;
    const char* image;     // bundle image (png)
    const char* disImage;  // shown while the row cannot be chosen; null: always available
    const char* viewName;  // the page's interface file
};

// The buttons under a page.
struct OptionButtons {
    // Object names of the buttons shown; every other is hidden.
    QStringList visible;
    // The subscribe button's title and its distance left of the contact button.
    QString subscribeTitle;
    int subscribeOffset = 0;
    // The save button's right edge lines up with the launch button's.
    bool saveAlignedWithLaunch = false;
    // The refresh button takes the deposit button's frame, right edge on the launch button's.
    bool refreshAtDeposit = false;
};

class OptionXibViewView {
public:
    virtual ~OptionXibViewView() = default;
    virtual void setWindowTitle(const QString& title) = 0;
    virtual void setButtonTitle(const QString& button, const QString& title) = 0;
    virtual void setButtons(const OptionButtons& buttons) = 0;
    // Makes the row's page from its interface file, inside the page stack.
    virtual OptionPageView* createPageView(unsigned row) = 0;
    // Shows the row's page and hides every other.
    virtual void showPageView(unsigned row) = 0;
    // Selects the row in the list (the selection change comes back through
    // selectionDidChange).
    virtual void selectRow(unsigned row) = 0;
    virtual void closeWindow() = 0;
};

class OptionViewXibController : public QObject {
public:
    enum Row : unsigned {
        kMyProfile = 0,
        kAccountBalance,
        kChangePassword,
        kMyOptions,
        kSubscription,
        kEncryptedFolder,
        kSystemOptions,
        kFolderOptions,
        kGroupAccount,
        kRowCount
    };
    static const OptionRow& row(unsigned index);

    explicit OptionViewXibController(OptionXibViewView* view);
    ~OptionViewXibController() override;

    // The row shown first (6 unless set); an index past the rows means row 0.
    // Before awakeFromNib.
    void showOptionViewByIndex(unsigned index);
    unsigned optionIndex() const { return m_optionIndex; }

    // Titles, the close notice, the first row selected.
    void awakeFromNib();

    // ---- The list ----
    int numberOfRows() const { return kRowCount; }
    // The row's displayed name.
    QString rowName(unsigned index) const;
    bool shouldSelectRow(unsigned index) const;
    struct RowLook {
        bool grey = false;         // the name drawn grey
        bool useDisImage = false;  // the image for a row that is not available
        bool enabled = true;
    };
    RowLook willDisplayRow(unsigned index) const;
    void selectionDidChange(unsigned index);
    unsigned selectedRow() const { return m_selectedRow; }

    // ---- Buttons ----
    // The buttons of a row, from the session's account.
    static OptionButtons buttonsForRow(unsigned index);
    void updateButtons(int index);  // -1: the selected row
    void closeAction();
    void saveChange();
    void deposit();
    void refresh();
    void subscribe();
    void contact();
    void launchGroupAdminTool();
    void updateToGroupAdmin();
    // The appearance changed: the balance page's colours.
    void darkModeChanged();

    // The page of a row once shown (null before).
    OptionPageController* page(unsigned index) const;

    // Opens the window modally at a row: the widget library installs the
    // runner (none: nothing opens).
    static void setWindowRunner(std::function<void(unsigned row)> runner);
    static void runOptionWindow(unsigned row);

private:
    void showPage(unsigned index);

    OptionXibViewView* m_view = nullptr;
    unsigned m_optionIndex = kSystemOptions;
    unsigned m_selectedRow = kSystemOptions;
    std::unique_ptr<OptionPageController> m_pages[kRowCount];
};
