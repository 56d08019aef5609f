/*
 * Turns the bytes moved since a start time into a buffer size by looking the speed up in a table.
 * Both checks run in the same order: the switch, then a fixed size from the settings, read anew on
 * each call, and only then the measurement. A check that cannot measure leaves the earlier buffer
 * in place.
 */
#include "CLimitTransferSpeed.h"

#include <VLMSetting.h>

#include <QString>

#include <chrono>

namespace {

struct Step {
    qint64 leastSpeed;
    qint64 buffer;
};

// From the fastest row down; the first row whose speed is reached applies.
constexpr Step kUploadSteps[] = {
    {1024001, 1572864}, {512001, 1048576}, {256001, 131072}, {128001, 393216},
    {64001, 131072},    {25001, 65536},    {10001, 32768},   {5001, 16384},
};
constexpr qint64 kUploadSlowest = 8192;

constexpr Step kDownloadSteps[] = {
    {524289, 262144}, {262145, 131072}, {131073, 65536}, {25001, 32768}, {10001, 8192}, {3001, 4096}, {513, 2048},
};
constexpr qint64 kDownloadSlowest = 1024;

template <size_t N>
qint64 stepOf(const Step (&steps)[N], qint64 slowest, qint64 speed) {
    // Rows must stay in falling order, or a slower row would hide the faster ones: an upload at
    // 70,000 bytes/s passes over four rows and stops at 64,001, giving 131,072.
    for (const Step& step : steps)
        if (speed >= step.leastSpeed) return step.buffer;
    return slowest;
}

}  // namespace

CLimitTransferSpeed::CLimitTransferSpeed()
    : m_bLimitSpeed(VLMSetting::GetSettingValueForKey(QStringLiteral("ChangeSpeed"), QStringLiteral("")) ==
                    QLatin1String("1")) {}

double CLimitTransferSpeed::now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

qint64 CLimitTransferSpeed::uploadBufferForSpeed(qint64 speed) { return stepOf(kUploadSteps, kUploadSlowest, speed); }

qint64 CLimitTransferSpeed::downloadBufferForSpeed(qint64 speed) {
    return stepOf(kDownloadSteps, kDownloadSlowest, speed);
}

qint64 CLimitTransferSpeed::bufferSetting(const char* key) {
    bool ok = false;
    const qint64 value =
        VLMSetting::GetSettingValueForKey(QString::fromLatin1(key), QStringLiteral("0")).trimmed().toLongLong(&ok);
    // Text that is no number also gives 0, which callers take as no fixed size; 100 becomes 96.
    if (!ok || value < 16) return 0;
    return value / 16 * 16;
}

bool CLimitTransferSpeed::speedOf(qint64 bytes, double startTime, qint64& speed) {
    const double elapsed = now() - startTime;
    // The negated test also refuses a NaN; speed is then left untouched.
    if (!(elapsed > 0)) return false;
    speed = qint64(double(bytes) * 1000 / (elapsed * 1000.0));
    return true;
}

void CLimitTransferSpeed::CheckUploadSpeed(qint64 bytes, double startTime) {
    if (!m_bLimitSpeed) return;
    // A fixed size skips the measurement, so m_llUploadSpeed keeps its last value.
    if (const qint64 fixed = bufferSetting("UploadBuffer")) {
        m_llUploadBuf = fixed;
        return;
    }
    if (bytes < kLeastMeasuredUpload || startTime == 0) return;
    qint64 speed = 0;
    if (!speedOf(bytes, startTime, speed)) return;
    m_llUploadSpeed = speed;
    m_llUploadBuf = uploadBufferForSpeed(speed);
}

void CLimitTransferSpeed::CheckDownloadSpeed(qint64 bytes, double startTime) {
    if (!m_bLimitSpeed) return;
    if (const qint64 fixed = bufferSetting("DownLoadBuffer")) {
        m_llDownloadBuf = fixed;
        return;
    }
    // No least size applies here: 1,000 bytes in one second select 2,048.
    qint64 speed = 0;
    if (!speedOf(bytes, startTime, speed)) return;
    m_llDownloadBuf = downloadBufferForSpeed(speed);
}
