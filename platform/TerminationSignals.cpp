#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace vlm::termination {
namespace {

int s_fds[2] = {-1, -1};

void onSignal(int signalNumber) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe loses the byte; an earlier one is still waiting to be read.
    [[maybe_unused]] const ssize_t written = ::write(s_fds[0], &byte, 1);
    errno = savedErrno;
}

}  // namespace

bool install() {
    if (s_fds[0] >= 0) return true;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    s_fds[0] = fds[0];
    s_fds[1] = fds[1];
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0) return false;
    // A parent may have started us with the signals blocked (the mask is
    // inherited): they must reach the handler all the same.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    return ::pthread_sigmask(SIG_UNBLOCK, &mask, nullptr) == 0;
}

QObject* watch(QObject* parent, std::function<void(int signalNumber)> handler) {
    if (s_fds[1] < 0 || !handler) return nullptr;
    auto* notifier = new QSocketNotifier(s_fds[1], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [handler = std::move(handler)] {
        unsigned char bytes[16];
        for (;;) {
            const ssize_t n = ::read(s_fds[1], bytes, sizeof bytes);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) handler(bytes[i]);
        }
    });
    return notifier;
}

}  // namespace vlm::termination
