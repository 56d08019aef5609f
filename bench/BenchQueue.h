#pragma once
// The transfer queue of a benchmark: a task list and a transfer controller of
// its own (made after the logon: it reads the account's quota record first,
// so that every file fits at once), its transfer thread running; the GUI
// thread runs its event loop while the rows are carried out, as the program's
// does.
#include "queue/FMTaskDetailsInfo.h"
#include "queue/FMTaskListController.h"
#include "queue/FMTransferController.h"

#include <QEventLoop>
#include <QTimer>

#include <cstdio>

namespace vlmbench {

class BenchQueue {
public:
    BenchQueue() : controller(list) {
        controller.initAccountBalance(true);
        controller.startTransferThread();
    }
    ~BenchQueue() {
        controller.stopTranferThread();
        controller.stopCalSpeedThread();
    }
    BenchQueue(const BenchQueue&) = delete;
    BenchQueue& operator=(const BenchQueue&) = delete;

    // Runs the event loop (the queue's prompts are served on this thread)
    // until the list is empty; false, with a line, when only rows that ended
    // with an error are left (they are cleared).
    bool runUntilEmpty() {
        for (int turn = 1; list.getTaskCount() > 0; ++turn) {
            QEventLoop loop;
            QTimer::singleShot(2, &loop, &QEventLoop::quit);
            loop.exec();
            // About once a second: a failed row stays in the list.
            if (turn % 500 == 0 && onlyEndedRowsLeft()) {
                std::fprintf(stderr, "%d rows of the queue ended with an error\n", list.getTaskCount());
                list.clearAllTaks();
                return false;
            }
        }
        return true;
    }

    queue::FMTaskListController list;
    queue::FMTransferController controller;

private:
    bool onlyEndedRowsLeft() {
        const queue::TaskRows rows = list.getTaskArrayCopy();
        for (const queue::TaskRow& row : rows)
            if (row->status() != queue::kTaskEnded) return false;
        return !rows.isEmpty();
    }
};

}  // namespace vlmbench
