/*
 * Puts the edit-conflict question to the user through an installed prompt and compares file times
 * with a tolerance. The prompt lives in one mutex-guarded holder: setEditFileConflictPrompt stores
 * it there, and runEditFileConflict copies it out, builds the message and calls it. Until a prompt
 * has been installed, the answer is kConflictNothing.
 */
#include "server/EditFileConflict.h"

#include <Functions.h>
#include <LoadString.h>
#include <MainThread.h>
#include <StringFormat.h>
#include <VLMSetting.h>

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>
#include <mutex>

namespace server {

namespace {

struct PromptHolder {
    std::mutex lock;
    EditFileConflictPrompt prompt;
};

PromptHolder& holder() {
    // Allocated once and never deleted, so the holder can still be used while statics are
    // destroyed at exit.
    static auto* h = new PromptHolder;
    return *h;
}

}  // namespace

void setEditFileConflictPrompt(EditFileConflictPrompt prompt) {
    std::lock_guard<std::mutex> guard(holder().lock);
    holder().prompt = std::move(prompt);
}

QString editFileConflictMessage(const QDateTime& serverTime, const QDateTime& localTime) {
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    return stringWithFormat(LoadString::GetValueByKey(QStringLiteral("RemoteFileDlg"), QStringLiteral("")),
                            {Functions::stringTransFromedDate(serverTime.toLocalTime(), format),
                             Functions::stringTransFromedDate(localTime.toLocalTime(), format)});
}

int runEditFileConflict(const QDateTime& serverTime, const QDateTime& localTime) {
    EditFileConflictPrompt prompt;
    {
        std::lock_guard<std::mutex> guard(holder().lock);
        // Copied out so that the lock is free while the modal prompt runs; a
        // setEditFileConflictPrompt call meanwhile does not block.
        prompt = holder().prompt;
    }
    if (!prompt) return kConflictNothing;
    const QString message = editFileConflictMessage(serverTime, localTime);
    int answer = kConflictNothing;
    const auto show = [&] { answer = prompt(message); };
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        show();
    else
        vlm::runOnMainThreadAndWait(show);
    return answer >= kConflictTakeServer && answer <= kConflictNothing ? answer : int(kConflictNothing);
}

bool isSameTime(const QDateTime& a, const QDateTime& b) {
    if (!a.isValid() || !b.isValid()) return false;
    bool ok = false;
    int span =
        VLMSetting::GetSettingValueForKey(QStringLiteral("IgnoreTimeSpan"), QStringLiteral("3")).trimmed().toInt(&ok);
    // A setting that is no number, or a negative one, counts as 3; 0 is accepted and demands equal
    // times.
    if (!ok || span < 0) span = 3;
    const qint64 apart = std::llabs(a.msecsTo(b));
    const qint64 spanMs = qint64(span) * 1000;
    // With a span of 3, times 2 s apart match, 3598 s match as a one-hour shift, and 10 s do not.
    return apart <= spanMs || (apart >= 3600000 - spanMs && apart <= 3600000 + spanMs);
}

}  // namespace server
