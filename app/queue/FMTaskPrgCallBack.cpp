/*
 * Feeds each progress step to the list's byte totals before the engine's own step changes the sent
 * size.
 */
#include "queue/FMTaskPrgCallBack.h"

#include "queue/FMTaskListController.h"

namespace queue {

bool FMTaskPrgCallBack::DoProgress(quint64 bytes, const QString& message) {
    m_list.refreshSendBytes(isDownLoad(), bytes, sentSize(), message);
    return TrueProgressCallback::DoProgress(bytes, message);
}

bool FMTaskPrgCallBack::SetPercent(quint64, const QString&) { return true; }

}  // namespace queue
