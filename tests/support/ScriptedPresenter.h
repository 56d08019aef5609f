#pragma once
// A presenter for tests: it answers alerts and prompts from a script, in order,
// and records everything it was asked to show. It installs itself for its life
// and puts the previous presenter back afterwards. Safe to call from any thread.
#include <Presenter.h>

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace vlmtest {

class ScriptedPresenter : public Presenter {
public:
    enum class Kind { Alert, PaidPlanPrompt };
    struct Shown {
        Kind kind = Kind::Alert;
        QString message;
        QString informative;
        QStringList buttons;
        QString checkTitle;
    };

    ScriptedPresenter();
    ~ScriptedPresenter() override;

    // Queues the next answer: the index of the button to press (or
    // Presenter::kOtherResponse) and whether the check box is ticked.
    void answer(int button, bool checked = false);
    // Answers left unused.
    size_t pendingAnswers() const;
    // Runs before each alert or prompt is answered, on the caller's thread.
    void setOnShow(std::function<void(const Shown&)> hook);
    // What openAddress answers (true by default).
    void setOpenResult(bool result);

    std::vector<Shown> shown() const;
    // The informative texts shown from index *seen of shown() on; *seen moves
    // past them (what the user was told since the caller last looked).
    QStringList toldSince(size_t* seen) const;
    QStringList openedAddresses() const;
    // The paths handed to openLocalFile, in order (it answers the open result).
    QStringList openedLocalFiles() const;

    AlertResult showAlert(const QString& message, const QString& informative, const QStringList& buttons,
                          const QString& checkTitle) override;
    AlertResult showPaidPlanPrompt(const QString& message, const QString& informative,
                                   const QStringList& buttons) override;
    bool openAddress(const QString& address) override;
    bool openLocalFile(const QString& path) override;
    // The paths handed to revealLocalFile, in order (it answers the open result).
    bool revealLocalFile(const QString& path) override;
    QStringList revealedLocalFiles() const;
    bool openMailAddress(const QString& address) override;
    // The addresses handed to openMailAddress, in order (it answers the open result).
    QStringList openedMailAddresses() const;

private:
    AlertResult next(Shown shown);

    mutable std::mutex m_mutex;
    std::deque<AlertResult> m_answers;
    std::vector<Shown> m_shown;
    QStringList m_openedMail;
    QStringList m_opened;
    QStringList m_openedLocalFiles;
    QStringList m_revealed;
    std::function<void(const Shown&)> m_onShow;
    bool m_openResult = true;
    Presenter* m_previous = nullptr;
};

}  // namespace vlmtest
