#pragma once
// The wait dialogs' tests: runs the GUI thread's events until the dialogs'
// pauses are over and every dialog has been removed (false when one is still
// there after `ms`).
#include "shell/FMLoopController.h"
#include "shell/WaitDialogCount.h"

#include <QApplication>
#include <QElapsedTimer>

namespace vlmtest {

inline bool dialogsRemoved(int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (FMLoopController::shareLoopController().openDialogCount() == 0 && WaitDialogCount::count() == 0)
            return true;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return false;
}

}  // namespace vlmtest
