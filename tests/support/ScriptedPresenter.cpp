/*
 * Stands in for the installed presenter and answers from a queue instead of showing anything.
 * Alerts and paid plan prompts both go through next(), which records what was shown, runs the hook
 * and takes the next answer; the open and reveal calls record their argument and return one shared
 * result. One mutex guards the script and the records, and it is released while the hook runs.
 */
#include "ScriptedPresenter.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace vlmtest {

// The former presenter is read before this one replaces it. Nested instances must end in reverse
// order, or the wrong presenter is put back.
ScriptedPresenter::ScriptedPresenter() : m_previous(Presenter::installed()) { Presenter::install(this); }

ScriptedPresenter::~ScriptedPresenter() { Presenter::install(m_previous); }

void ScriptedPresenter::answer(int button, bool checked) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_answers.push_back(AlertResult{button, checked});
}

size_t ScriptedPresenter::pendingAnswers() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_answers.size();
}

void ScriptedPresenter::setOnShow(std::function<void(const Shown&)> hook) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_onShow = std::move(hook);
}

void ScriptedPresenter::setOpenResult(bool result) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_openResult = result;
}

std::vector<ScriptedPresenter::Shown> ScriptedPresenter::shown() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_shown;
}

QStringList ScriptedPresenter::toldSince(size_t* seen) const {
    std::lock_guard<std::mutex> g(m_mutex);
    QStringList texts;
    // With *seen at 1 and three alerts recorded, this returns the texts at 1 and 2 and leaves
    // *seen at 3. A *seen beyond the end gives an empty list and is not lowered.
    for (size_t i = *seen; i < m_shown.size(); ++i) texts << m_shown[i].informative;
    *seen = std::max(*seen, m_shown.size());
    return texts;
}

QStringList ScriptedPresenter::openedAddresses() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_opened;
}

QStringList ScriptedPresenter::openedLocalFiles() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_openedLocalFiles;
}

// Records first and takes the answer last, so the hook already finds this alert in shown() and may
// still queue the answer for it.
Presenter::AlertResult ScriptedPresenter::next(Shown shown) {
    std::function<void(const Shown&)> hook;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_shown.push_back(shown);
        hook = m_onShow;
    }
    // Called on a copy and without the lock: the hook may call answer(), shown() or setOnShow(),
    // which take the same non-recursive mutex.
    if (hook) hook(shown);
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_answers.empty()) {
        // An unscripted alert fails the test without stopping it; the caller goes on with a
        // default result.
        ADD_FAILURE() << "unexpected alert: " << shown.informative.toStdString();
        return AlertResult{};
    }
    const AlertResult r = m_answers.front();
    m_answers.pop_front();
    return r;
}

Presenter::AlertResult ScriptedPresenter::showAlert(const QString& message, const QString& informative,
                                                    const QStringList& buttons, const QString& checkTitle) {
    return next(Shown{Kind::Alert, message, informative, buttons, checkTitle});
}

Presenter::AlertResult ScriptedPresenter::showPaidPlanPrompt(const QString& message, const QString& informative,
                                                             const QStringList& buttons) {
    // Prompts draw on the same queue as alerts, so answers must be scripted in the order the two
    // kinds appear.
    return next(Shown{Kind::PaidPlanPrompt, message, informative, buttons, QString()});
}

bool ScriptedPresenter::openAddress(const QString& address) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_opened << address;
    return m_openResult;
}

bool ScriptedPresenter::openLocalFile(const QString& path) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_openedLocalFiles << path;
    return m_openResult;
}

bool ScriptedPresenter::revealLocalFile(const QString& path) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_revealed << path;
    return m_openResult;
}

QStringList ScriptedPresenter::revealedLocalFiles() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_revealed;
}

bool ScriptedPresenter::openMailAddress(const QString& address) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_openedMail << address;
    return m_openResult;
}

QStringList ScriptedPresenter::openedMailAddresses() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_openedMail;
}

}  // namespace vlmtest
