/*
 * One atomic, non-owning pointer lets any thread swap or read the presenter.
 */
#include "Presenter.h"

#include <atomic>

namespace {
std::atomic<Presenter*> g_presenter{nullptr};
}

void Presenter::install(Presenter* presenter) { g_presenter.store(presenter); }

Presenter* Presenter::installed() { return g_presenter.load(); }
