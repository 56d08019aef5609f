#pragma once
// What a page of the options window shows, by the names of its fields
// ("rememberInfo", "cashBalanceField", ...): the page's widget is laid out in
// its .ui file with those object names, and its controller (QtCore) talks to
// it only through this interface. Every member runs on the GUI thread.
#include <QString>

class OptionPageView {
public:
    virtual ~OptionPageView() = default;
    // The text of a label, field, check box, button or link.
    virtual void setFieldText(const QString& field, const QString& text) = 0;
    virtual QString fieldText(const QString& field) const = 0;
    virtual void setFieldChecked(const QString& field, bool checked) = 0;
    virtual bool isFieldChecked(const QString& field) const = 0;
    virtual void setFieldHidden(const QString& field, bool hidden) = 0;
    // Red, or the normal colour: the standard text colour in the dark
    // appearance, black otherwise.
    virtual void setFieldRed(const QString& field, bool red) = 0;
    virtual bool isFieldRed(const QString& field) const = 0;
    // Whether the desktop shows the dark appearance now.
    virtual bool isDarkAppearance() const = 0;
};

// The base of the options window's page controllers. A page is made when the
// window first shows it: the window creates its view, hands it over
// (setView) and calls loadView once; then refresh on the rows that refresh
// when shown, saveChange on Save.
#include <QObject>

class OptionPageController : public QObject {
public:
    ~OptionPageController() override = default;
    void setView(OptionPageView* view) { m_view = view; }
    OptionPageView* view() const { return m_view; }
    // Labels and other texts set once, when the page is loaded.
    virtual void loadView() {}
    // RefreshWindow / refreshWindow: the page shows fresh data.
    virtual void refresh() {}
    // Save pressed while the page shows.
    virtual void saveChange() {}

protected:
    OptionPageView* m_view = nullptr;
};
