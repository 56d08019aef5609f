/*
 * Runs a form's logic against a replaceable view. The constructor asks the installed factory for
 * that view and falls back to one held in memory, so a controller works without a window. The
 * factory is shared by all controllers and read only during construction, so install it before
 * creating the forms that need it.
 */
#include "FormController.h"

#include <LoadString.h>
#include <VLMMessagebox.h>

#include <QMap>
#include <QSet>

#include <mutex>

namespace {

std::mutex g_factoryLock;
FormViewFactory g_factory;

// The view of a controller without a window: it remembers what it is told,
// and its modal run ends at once (as if the user closed the window).
class MemoryFormView : public FormView {
public:
    void setWindowTitle(const QString& title) override { m_title = title; }
    void setText(const QString& field, const QString& text) override { m_texts[field] = text; }
    QString text(const QString& field) const override { return m_texts.value(field, QStringLiteral("")); }
    void setChecked(const QString& field, bool checked) override { m_checked[field] = checked; }
    bool isChecked(const QString& field) const override { return m_checked.value(field, false); }
    void setVisible(const QString& field, bool visible) override {
        if (visible)
            m_hidden.remove(field);
        else
            m_hidden.insert(field);
    }
    bool isVisible(const QString& field) const override { return !m_hidden.contains(field); }
    void setEnabled(const QString& field, bool enabled) override {
        if (enabled)
            m_disabled.remove(field);
        else
            m_disabled.insert(field);
    }
    bool isEnabled(const QString& field) const override { return !m_disabled.contains(field); }
    void setEntries(const QString& field, const QStringList& entries) override {
        m_entries[field] = entries;
        // New entries drop the old selection, since its index could point at a different entry or
        // past the end.
        m_selected[field] = -1;
    }
    QStringList entries(const QString& field) const override { return m_entries.value(field); }
    void setSelectedIndex(const QString& field, int index) override {
        // With three entries, 0 to 2 are kept while 3 or -1 is stored as -1, meaning no selection.
        m_selected[field] = index >= 0 && index < m_entries.value(field).size() ? index : -1;
    }
    int selectedIndex(const QString& field) const override { return m_selected.value(field, -1); }
    void setItemModel(const QString&, QAbstractItemModel*, QItemSelectionModel*) override {}
    void setBoldFont(const QString&, int) override {}
    void setRedText(const QString&) override {}
    void setLinkStyle(const QString&) override {}
    void centreHorizontally(const QString&) override {}
    void widenField(const QString&, int) override {}
    void focusNoField() override {}
    void runModal() override {}
    void endModal() override {}

private:
    QString m_title;
    QMap<QString, QString> m_texts;
    QMap<QString, bool> m_checked;
    // Only the exceptions are stored, so a field never mentioned counts as visible and, through
    // m_disabled, as enabled.
    QSet<QString> m_hidden;
    QSet<QString> m_disabled;
    QMap<QString, QStringList> m_entries;
    QMap<QString, int> m_selected;
};

}  // namespace

FormController::FormController(const QString& form) : m_form(form) {
    FormViewFactory factory;
    {
        // The lock covers only the copy. The factory runs unlocked, so it may build another
        // FormController without deadlocking on this non-recursive mutex.
        std::lock_guard<std::mutex> guard(g_factoryLock);
        factory = g_factory;
    }
    // The derived part of the controller does not exist yet, so the factory may keep the reference
    // but must not rely on overridden methods.
    if (factory) m_view = factory(form, *this);
    if (!m_view) m_view = std::make_unique<MemoryFormView>();
}

FormController::~FormController() = default;

void FormController::setViewFactory(FormViewFactory factory) {
    std::lock_guard<std::mutex> guard(g_factoryLock);
    g_factory = std::move(factory);
}

void FormController::runModal() {
    // A nested call while the form is open returns at once.
    if (m_running) return;
    if (!m_loaded) {
        m_loaded = true;
        awakeFromNib();
    }
    m_running = true;
    do {
        // Cleared before each pass, so only a request made while the view runs causes another one.
        m_runAgain = false;
        m_view->runModal();
    } while (m_runAgain);
    m_running = false;
    // Emptying m_after first makes the callback run once and lets it store a successor; m_running
    // is already false, so it may also reopen the form.
    if (auto after = std::exchange(m_after, {})) after();
}

void FormController::closeWindow() { m_view->endModal(); }

QString FormController::text(const char* key, const QString& defaultValue) {
    return LoadString::GetValueByKey(QString::fromLatin1(key), defaultValue);
}

void FormController::message(const QString& text) { VLMMessagebox::InitWithMessage(QStringLiteral(""), text, 0); }
