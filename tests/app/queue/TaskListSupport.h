#pragma once
// What the task list's tests share: a list with recording neighbours, the
// end of a row as the end handlers make it, and a recount of the counters
// from the rows themselves.
#include "../shell/RecordingNeighbours.h"
#include "queue/FMTaskListController.h"

#include <ResultCode.h>

#include <gtest/gtest.h>

namespace vlmtest {

// A row ended with a code, as an end handler ends it: status 1, the code,
// counted stopped, its bytes off the remaining ones.
inline void endRow(queue::FMTaskListController& list, const queue::TaskRow& row, quint64 code) {
    std::lock_guard<std::mutex> guard(list.taskInfoLock());
    list.setRowStatusLocked(row, queue::kTaskEnded);
    row->setRetCode(code);
    list.modifyItems(row->type(), true, false, false, queue::kTaskEnded);
    list.modifyRemainByte(row->totalSize(), false, row->type(), false);
}

// The item counters, the byte totals and the remaining bytes equal what the
// rows in the list add up to (rows out of the list took their bytes along).
inline void expectCountersMatchRows(queue::FMTaskListController& list, const char* step) {
    SCOPED_TRACE(step);
    qint64 items[2] = {0, 0}, stopped[2] = {0, 0}, total[2] = {0, 0}, remain[2] = {0, 0};
    for (const queue::TaskRow& row : list.getTaskArrayCopy()) {
        const int type = row->type();
        ++items[type];
        total[type] += qint64(row->totalSize());
        if (row->status() == queue::kTaskEnded)
            ++stopped[type];
        else
            remain[type] += qint64(row->totalSize());
    }
    EXPECT_EQ(list.totalItemsDownload(), items[0]);
    EXPECT_EQ(list.totalItemsUpload(), items[1]);
    EXPECT_EQ(list.stopItemsDownload(), stopped[0]);
    EXPECT_EQ(list.stopItemsUpload(), stopped[1]);
    EXPECT_EQ(list.stopItems(), stopped[0] + stopped[1]);
    EXPECT_EQ(list.bytesTotalDownload(), total[0]);
    EXPECT_EQ(list.bytesTotalUpload(), total[1]);
    EXPECT_EQ(list.bytesTotal(), total[0] + total[1]);
    EXPECT_EQ(list.bytesRemainDownload(), remain[0]);
    EXPECT_EQ(list.bytesRemainUpload(), remain[1]);
    EXPECT_EQ(list.bytesRemain(), remain[0] + remain[1]);
}

// Removes a handed-out row that ended well, with its bytes, as a success end.
inline queue::TaskRow removeDone(queue::FMTaskListController& list, int index) {
    queue::TaskRow row = list.findTaskInfoAndRemove(index);
    if (row) {
        list.modifyRemainByte(row->totalSize(), false, row->type(), true);
        if (row->status() != queue::kTaskEnded) list.modifyRemainByte(row->totalSize(), false, row->type(), false);
    }
    return row;
}

}  // namespace vlmtest
