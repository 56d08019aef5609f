// The task list under its callers at once: two workers taking rows and
// removing them by index, an add thread queueing the same pairs again and
// again, and a window copying snapshots and formatting every column.
#include "TaskListSupport.h"

#include <gtest/gtest.h>

#include <QSet>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace queue;

namespace {

// Each worker keeps to one direction, so the two contend for the list itself and not for the same
// rows. The test rests on two tallies: an index may be handed out once and removed once, and a
// second sighting of either raises twice, which has to end at 0.
TEST(TaskListStressTest, ConcurrentAddHandOutRemoveAndRead) {
    vlmtest::RecordingNeighbours neighbours;
    queue::FMTaskListController list;
    // An unset, non-numeric, zero or negative variable gives a run of 10 seconds.
    const auto seconds = std::chrono::seconds(qEnvironmentVariableIntValue("VLM_STRESS_SECONDS") > 0
                                                  ? qEnvironmentVariableIntValue("VLM_STRESS_SECONDS")
                                                  : 10);
    const auto end = std::chrono::steady_clock::now() + seconds;
    std::atomic<bool> stop{false};
    std::mutex doneLock;
    // Both workers write these sets, so doneLock guards them during the run; after the joins they
    // are read without it.
    QSet<int> handed, removed;
    std::atomic<int> twice{0}, adds{0}, reads{0};

    auto consumer = [&](int type) {
        while (!stop.load()) {
            const auto info = list.getNextTransferItem(type);
            if (!info) {
                std::this_thread::yield();
                continue;
            }
            {
                std::lock_guard<std::mutex> guard(doneLock);
                // Indexes are compared, not pairs: the adder queues a removed pair again, and that
                // new row must come with an index not seen before.
                if (handed.contains(info->index())) ++twice;
                handed.insert(info->index());
            }
            info->progress()->DoProgress(10, QString());
            info->progress()->DoneProgress();
            list.takeRunningBytes(type == kTaskDownload, info->progress()->sentSize());
            // The removal runs outside doneLock, so the workers really do meet inside the list. A
            // null row means the index was already gone, and counts as a double removal.
            const TaskRow row = vlmtest::removeDone(list, info->index());
            std::lock_guard<std::mutex> guard(doneLock);
            if (!row || removed.contains(info->index())) ++twice;
            removed.insert(info->index());
        }
    };
    auto adder = [&] {
        // Pair i keeps its direction, mode and size on every round: 3 is type 1, opened, 4 bytes;
        // 4 is type 0, plain, 5 bytes. After 299 the count returns to 0, so pairs still listed are
        // added again.
        for (int i = 0; !stop.load(); i = (i + 1) % 300) {
            const int type = i % 2;
            const QString name = QString::number(i);
            list.addTasklistInfo(type, i % 3 == 0 ? kTaskModeOpen : kTaskModePlain, "/home/u/" + name, "/Docs/" + name,
                                 quint64(i + 1), false, "", "");
            ++adds;
        }
    };
    auto reader = [&] {
        while (!stop.load()) {
            // A worker may remove a row while it is being formatted; r is used only while the
            // snapshot still holds its row.
            for (const TaskRow& row : list.getTaskArrayCopy()) {
                const FMTaskDetailsInfo* r = row.get();
                const QString all = list.formatProgressColumn(r) + list.formatTotalBytesColumn(r) +
                                    list.formatLeftTimeColumn(r) + list.formatSpeedColumn(r) +
                                    list.formatStatusColumn(r) + list.formatModeColumn(r);
                if (all.isEmpty()) ADD_FAILURE();
            }
            // Speeds run from 0 to 2999 and round again, so the columns are also formatted after a
            // speed of 0 was set.
            list.setSpeedDownload(reads % 3000);
            ++reads;
        }
    };
    std::thread threads[] = {std::thread(consumer, kTaskDownload), std::thread(consumer, kTaskUpload),
                             std::thread(adder), std::thread(reader)};
    while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The flag is read only at the top of a pass, so a worker that has taken a row still removes
    // it before its thread ends.
    stop.store(true);
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(twice.load(), 0);
    // These floors keep a run in which the threads hardly worked from passing.
    EXPECT_GT(handed.size(), 100);
    EXPECT_GT(adds.load(), 1000);
    EXPECT_GT(reads.load(), 10);
    vlmtest::expectCountersMatchRows(list, "after the run");
    // Every row in the list is the one its pair's map entry names, and the
    // map holds no more.
    const TaskRows rows = list.getTaskArrayCopy();
    EXPECT_EQ(list.dictionaryCount(), rows.size());
    // This is a plain std::mutex, held to the end of the test: a call below that locked it again
    // would hang.
    std::lock_guard<std::mutex> guard(list.taskInfoLock());
    for (const TaskRow& row : rows) EXPECT_EQ(list.findTaskInDictionary(row->localPath(), row->serverPath()), row);
    EXPECT_EQ(list.tempBytesDownload() + list.tempBytesUpload(), 0);
}

}  // namespace

// The same callers with the ends and the window's buttons: the workers end
// rows with success or a network failure, the window stops and resumes all
// rows and resumes the network failures.
TEST(TaskListStressTest, WithEndsStopsAndResumes) {
    vlmtest::RecordingNeighbours neighbours;
    queue::FMTaskListController list;
    const int seconds = qEnvironmentVariableIntValue("VLM_STRESS_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("VLM_STRESS_SECONDS")
                            : 10;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::atomic<bool> stop{false};
    std::atomic<int> ends{0}, wrongEnds{0};
    auto worker = [&](int type) {
        for (int i = 0; !stop.load(); ++i) {
            const auto info = list.getNextTransferItem(type);
            if (!info) {
                // With nothing to hand out, the worker puts its own direction's network failures
                // back in the queue.
                list.resumeNetErrorTask(type == kTaskUpload);
                std::this_thread::yield();
                continue;
            }
            info->progress()->DoProgress(7, QString());
            info->progress()->DoneProgress();
            // Idle passes advance i too, so failures do not fall on exactly every third row.
            const quint64 code = i % 3 == 0 ? quint64(KespNetError) : quint64(KespNoError);
            const bool found =
                type == kTaskDownload ? list.downloadEnd(code, info->index()) : list.uploadEnd(code, info->index());
            // A row ends once: reported again it is gone or left as it is.
            if (found) ++ends;
            // Checked even when the end reported false, as after success the index must be gone
            // either way. A lookup by pair would not do, since the adder may have queued it again.
            if (code == KespNoError && list.findTaskInfoByIndex(info->index())) ++wrongEnds;
        }
    };
    auto adder = [&] {
        for (int i = 0; !stop.load(); i = (i + 1) % 300)
            list.addTasklistInfo(i % 2, kTaskModePlain, "/home/u/" + QString::number(i), "/Docs/" + QString::number(i),
                                 quint64(i + 1), false, "", "");
    };
    auto window = [&] {
        while (!stop.load()) {
            for (const TaskRow& row : list.getTaskArrayCopy()) list.formatStatusColumn(row.get());
            // Every stop is followed by a resume in the same pass, so the window never leaves the
            // list stopped when it ends.
            list.stopAllTask(false);
            list.resumeAllTask(false);
        }
    };
    std::thread threads[] = {std::thread(worker, kTaskDownload), std::thread(worker, kTaskUpload), std::thread(adder),
                             std::thread(window)};
    while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.store(true);
    for (std::thread& t : threads) t.join();

    EXPECT_GT(ends.load(), 100);
    EXPECT_EQ(wrongEnds.load(), 0);
    vlmtest::expectCountersMatchRows(list, "after the run");
    const TaskRows rows = list.getTaskArrayCopy();
    EXPECT_EQ(list.dictionaryCount(), rows.size());
    // No worker calls takeRunningBytes here, so the ends, stops and resumes must themselves bring
    // the sums back to 0.
    EXPECT_EQ(list.tempBytesDownload() + list.tempBytesUpload(), 0);
}
