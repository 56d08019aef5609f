#pragma once
// Scripted windows of the shell's forms: each form controller made while a
// ScriptedForms lives gets a view that remembers what it is told, and whose
// modal runs play the scripts queued for that form, in order (a run without
// a script ends as if the user closed the window). A script acts as the user
// would: it fills entries, ticks boxes and presses buttons by action name.
#include "shell/FormController.h"

#include <QMap>
#include <QSet>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace vlmtest {

class ScriptedFormView;
using FormScript = std::function<void(ScriptedFormView& view)>;

class ScriptedFormView : public FormView {
public:
    ScriptedFormView(const QString& form, FormController& controller, std::deque<FormScript>& scripts,
                     QStringList& trace)
        : m_form(form), m_controller(controller), m_scripts(scripts), m_trace(trace) {}

    QString title;
    QMap<QString, QString> texts;
    QMap<QString, bool> checked;
    QSet<QString> hidden;
    QSet<QString> links;
    QSet<QString> centred;
    QSet<QString> disabled;
    QMap<QString, QStringList> lists;
    QMap<QString, int> selected;  // -1: none chosen
    QMap<QString, int> bold;      // the point size
    QSet<QString> red;
    QMap<QString, QAbstractItemModel*> models;
    QMap<QString, QItemSelectionModel*> selections;
    QMap<QString, int> widened;  // the points added
    bool noFieldFocused = false;
    int runs = 0;
    bool ended = false;  // endModal in the current run

    FormController& controller() { return m_controller; }
    // The user presses a button (or ticks a box) with this action.
    void press(const QString& action) { m_controller.action(action); }
    void tick(const QString& field, bool on, const QString& action) {
        checked[field] = on;
        press(action);
    }

    void setWindowTitle(const QString& t) override { title = t; }
    void setText(const QString& f, const QString& t) override { texts[f] = t; }
    QString text(const QString& f) const override { return texts.value(f, QStringLiteral("")); }
    void setChecked(const QString& f, bool c) override { checked[f] = c; }
    bool isChecked(const QString& f) const override { return checked.value(f, false); }
    void setVisible(const QString& f, bool v) override {
        if (v)
            hidden.remove(f);
        else
            hidden.insert(f);
    }
    bool isVisible(const QString& f) const override { return !hidden.contains(f); }
    void setEnabled(const QString& f, bool e) override {
        if (e)
            disabled.remove(f);
        else
            disabled.insert(f);
    }
    bool isEnabled(const QString& f) const override { return !disabled.contains(f); }
    void setEntries(const QString& f, const QStringList& e) override {
        lists[f] = e;
        selected[f] = -1;
    }
    QStringList entries(const QString& f) const override { return lists.value(f); }
    void setSelectedIndex(const QString& f, int i) override {
        selected[f] = i >= 0 && i < lists.value(f).size() ? i : -1;
    }
    int selectedIndex(const QString& f) const override { return selected.value(f, -1); }
    void setItemModel(const QString& f, QAbstractItemModel* m, QItemSelectionModel* s) override {
        models[f] = m;
        selections[f] = s;
    }
    void setBoldFont(const QString& f, int size) override { bold[f] = size; }
    void setRedText(const QString& f) override { red.insert(f); }
    void setLinkStyle(const QString& f) override { links.insert(f); }
    void centreHorizontally(const QString& f) override { centred.insert(f); }
    void widenField(const QString& f, int points) override { widened[f] = points; }
    void focusNoField() override { noFieldFocused = true; }
    void runModal() override {
        ++runs;
        ended = false;
        m_trace << m_form + QStringLiteral(".run");
        if (m_scripts.empty()) {
            m_controller.windowWillClose();
            return;
        }
        FormScript script = std::move(m_scripts.front());
        m_scripts.pop_front();
        script(*this);
        if (!ended) m_controller.windowWillClose();
    }
    void endModal() override {
        ended = true;
        m_trace << m_form + QStringLiteral(".endModal");
    }

private:
    QString m_form;
    FormController& m_controller;
    std::deque<FormScript>& m_scripts;
    QStringList& m_trace;
};

class ScriptedForms {
public:
    ScriptedForms() {
        FormController::setViewFactory([this](const QString& form, FormController& controller) {
            m_trace << form + QStringLiteral(".made");
            return std::make_unique<ScriptedFormView>(form, controller, m_scripts[form], m_trace);
        });
    }
    ~ScriptedForms() { FormController::setViewFactory({}); }

    // Queues the script of the next run of the form.
    void script(const QString& form, FormScript script) { m_scripts[form].push_back(std::move(script)); }
    size_t pending(const QString& form) { return m_scripts[form].size(); }
    // Drops the scripts left for the form.
    void clear(const QString& form) { m_scripts[form].clear(); }
    // "<form>.made", "<form>.run", "<form>.endModal" in order.
    const QStringList& trace() const { return m_trace; }
    void clearTrace() { m_trace.clear(); }

private:
    std::map<QString, std::deque<FormScript>> m_scripts;
    QStringList m_trace;
};

}  // namespace vlmtest
