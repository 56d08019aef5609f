#pragma once
// SIGTERM and SIGINT turned into events of the GUI thread. The handlers are
// plain sigaction handlers that write the signal's number, one byte, to a
// socket pair; a QSocketNotifier on the other end hands each signal to the
// event loop, where the program may do anything (show a dialog, join
// threads). install() must run before the first thread starts, so that no
// thread keeps the default disposition's mask. The signals are not blocked
// (no signalfd): children inherit an ordinary mask, so a browser started
// through xdg-open still ends on SIGTERM.
#include <QObject>

#include <functional>

namespace vlm::termination {

// Installs the handlers once; false when the socket pair or a handler could
// not be set up (the signals keep their default action then).
bool install();
// Calls the handler on the caller's thread (which must run an event loop)
// for each SIGTERM or SIGINT received, with the signal's number. The notifier
// is a child of the parent. Needs install() first; null without it.
QObject* watch(QObject* parent, std::function<void(int signalNumber)> handler);

}  // namespace vlm::termination
