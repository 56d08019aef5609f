/*
 * Counts the bytes a transfer moves, holds its reports while the user pauses, and measures the
 * speed on a thread of its own. A report enters through TrueProgressCallback::DoProgress, which
 * adds to tempSize, may wait, asks the delegate and may start the speed thread; DoneProgress then
 * moves tempSize into sentSize, the only counter the speed thread samples. The setters of the
 * cancel and pause flags store first and then wake m_flagChange, on which the paused report, the
 * speed thread's naps and waitForCancel sleep. The speed thread must be stopped before the object
 * goes.
 */
#include "ProgressCallback.h"

#include <ManageDebugLog.h>

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <deque>

// ---- ProgressCallback ----

ProgressCallback::ProgressCallback() = default;

ProgressCallback::~ProgressCallback() = default;

bool ProgressCallback::DoProgress(quint64 bytes, const QString& message) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A null message keeps the previous text, while an empty one that is not null replaces it.
    if (!message.isNull()) setMsg(message);
    m_tempSize.fetch_add(bytes);
    return true;
}

bool ProgressCallback::DoneProgress() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The exchange takes the bytes and clears tempSize in one step, so a second call adds nothing:
    // with 1,000 sent and 500 pending the first gives 1,500, the next still 1,500.
    m_sentSize.fetch_add(m_tempSize.exchange(0));
    return true;
}

void ProgressCallback::setTempSize(quint64 value) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_tempSize.store(value);
}

QString ProgressCallback::msg() const {
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_msg;
}

void ProgressCallback::setMsg(const QString& value) {
    std::lock_guard<std::mutex> guard(m_textLock);
    m_msg = value;
}

// ---- TrueProgressCallback ----

TrueProgressCallback::TrueProgressCallback() = default;

// The speed thread works on this object's members, and destroying a std::thread that is still
// joinable ends the program, so it is joined first.
TrueProgressCallback::~TrueProgressCallback() { stopCalThread(); }

quint64 TrueProgressCallback::total() const {
    const quint64 all = m_totalSize.load();
    return all ? all : m_thisSize.load();
}

bool TrueProgressCallback::DoProgress(quint64 bytes, const QString& message) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ProgressCallback::DoProgress(bytes, message);

    const quint64 whole = total();
    quint64 percent = 0;
    // Rounded down and capped: 300 confirmed and 200 pending of 2,000 give 25, and more bytes than
    // the total still give 100.
    if (whole) percent = qMin<quint64>(100, (m_sentSize.load() + m_tempSize.load()) * 100 / whole);
    m_percent.store(percent);

    // The object's lock stays held during the pause, so reports of other blocks sharing this
    // object wait too. Only a resume or a click on cancel ends the loop; IsCancelled is not looked
    // at here.
    if (IsPaused() && !IsClickedCancel()) {
        ++m_pauseCount;
        std::unique_lock<std::mutex> wait(m_waitLock);
        // A flag set through the setters wakes it at once; one written
        // directly by a subclass is seen within a second.
        while (IsPaused() && !IsClickedCancel()) m_flagChange.wait_for(wait, std::chrono::seconds(1));
    }

    ProgressCallbackDelegate* delegate = GetDelegate();
    if (delegate && !delegate->RefreshProgressInfo(this)) {
        SetPercent(percent, message);
        EndProgress();
        return false;
    }
    if (IsClickedCancel()) {
        SetPercent(percent, message);
        EndProgress();
        return false;
    }
    // SetPercent is skipped below one percent, and so also while the total is unknown, since
    // percent is then 0. Otherwise the subclass's answer decides whether the transfer goes on.
    const bool goOn = percent < 1 ? true : SetPercent(percent, message);
    if (whole && !IsCancelled() && !IsClickedCancel()) StartCalThread();
    return goOn;
}

bool TrueProgressCallback::SetPercent(quint64, const QString&) { return true; }

bool TrueProgressCallback::EndProgress() { return true; }

void TrueProgressCallback::StartCalThread() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::lock_guard<std::mutex> thread(m_threadLock);
    if (m_isCalSpeedRunning.load()) return;
    const auto now = std::chrono::steady_clock::now();
    if (!m_firstReport) {
        m_firstReport = SpeedSample{m_sentSize.load(), now};
        return;
    }
    // Reports at 0, 120 and 230 ms start the thread on the third, as the period is 4 times 50 ms.
    if (now - m_firstReport->time < std::chrono::milliseconds(kSpeedNaps * kSpeedNapMs)) return;
    // Set before the thread exists: set afterwards, it could overwrite the false that a thread
    // ending at once has stored, and no later thread would start.
    m_isCalSpeedRunning.store(true);
    // An earlier thread has cleared the running flag as its last step.
    if (m_calThread.joinable()) m_calThread.join();
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("\n\nStartCalThread:%1\n\n").arg(localPath()));
    m_calThread = std::thread(&TrueProgressCallback::calSpeedProc, this, *m_firstReport);
    m_firstReport.reset();
}

void TrueProgressCallback::stopCalThread() {
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("\n\nstopCalThread:%1\n\n").arg(localPath()));
    // Joining under this lock cannot deadlock, because calSpeedProc takes neither m_threadLock nor
    // the object's lock.
    std::lock_guard<std::mutex> thread(m_threadLock);
    m_firstReport.reset();
    if (!m_calThread.joinable()) return;
    setBCancelSpeed(true);
    m_calThread.join();
    // Lowered again so that a later StartCalThread gets a thread that does not stop at once.
    setBCancelSpeed(false);
}

// A pause ends the speed thread as well; reports after the resume start a new one with a fresh
// first sample.
bool TrueProgressCallback::speedStopFlag() const {
    return IsCancelled() || IsClickedCancel() || IsPaused() || bCancelSpeed();
}

void TrueProgressCallback::calSpeedProc(SpeedSample first) {
    std::deque<SpeedSample> window{first};
    while (m_sentSize.load() < total() && !speedStopFlag()) {
        const quint64 sent = m_sentSize.load();
        // At about 200 ms a sample, 200 samples make the speed an average over some 40 seconds.
        // From 1,000,000 to 3,000,000 bytes in 4 seconds it is 500,000 bytes per second.
        if (int(window.size()) >= kSpeedWindow) window.pop_front();
        window.push_back({sent, std::chrono::steady_clock::now()});
        const double seconds = std::chrono::duration<double>(window.back().time - window.front().time).count();
        if (seconds > 0) {
            // Subtracted as doubles because setSentSize may lower the count: unsigned values would
            // wrap, whereas a negative speed is stored as 0.
            const double speed = (double(sent) - double(window.front().size)) / seconds;
            m_nowSpeed.store(speed < 0 ? 0 : qint64(speed));
        }
        std::unique_lock<std::mutex> wait(m_waitLock);
        for (int nap = 0; nap < kSpeedNaps && !speedStopFlag(); ++nap)
            m_flagChange.wait_for(wait, std::chrono::milliseconds(kSpeedNapMs), [this] { return speedStopFlag(); });
    }
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("\n\nStartCalThread-finished:%1\n\n").arg(localPath()));
    m_isCalSpeedRunning.store(false);
}

bool TrueProgressCallback::waitForCancel(std::chrono::milliseconds time) {
    const auto cancelled = [this] { return IsCancelled() || IsClickedCancel(); };
    // A fixed deadline keeps wake-ups for other flags, such as a pause, from lengthening the wait.
    // The flags are tested first, so a cancel already set gives true even for a time of zero.
    const auto deadline = std::chrono::steady_clock::now() + time;
    std::unique_lock<std::mutex> wait(m_waitLock);
    while (!cancelled()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        m_flagChange.wait_for(
            wait, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(100)));
    }
    return true;
}

void TrueProgressCallback::flagsChanged() {
    // A waiter holds m_waitLock from testing the flags until it sleeps; taking it here keeps the
    // notification from falling between the two and being lost.
    std::lock_guard<std::mutex> wait(m_waitLock);
    m_flagChange.notify_all();
}

void TrueProgressCallback::setBCancelled(bool value) {
    m_bCancelled.store(value);
    flagsChanged();
}

void TrueProgressCallback::setBPaused(bool value) {
    m_bPaused.store(value);
    flagsChanged();
}

void TrueProgressCallback::setBClickedCancel(bool value) {
    m_bClickedCancel.store(value);
    flagsChanged();
}

void TrueProgressCallback::setBCancelSpeed(bool value) {
    m_bCancelSpeed.store(value);
    flagsChanged();
}

// The text getters return copies made under m_textLock, so a caller's string stays whole while
// another thread sets a new one.
QString TrueProgressCallback::MD5Code() const {
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_MD5Code;
}

void TrueProgressCallback::setMD5Code(const QString& value) {
    std::lock_guard<std::mutex> guard(m_textLock);
    m_MD5Code = value;
}

QString TrueProgressCallback::svrPath() const {
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_svrPath;
}

void TrueProgressCallback::setSvrPath(const QString& value) {
    std::lock_guard<std::mutex> guard(m_textLock);
    m_svrPath = value;
}

QString TrueProgressCallback::localPath() const {
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_localPath;
}

void TrueProgressCallback::setLocalPath(const QString& value) {
    std::lock_guard<std::mutex> guard(m_textLock);
    m_localPath = value;
}
