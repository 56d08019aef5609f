// The probe of tsan.supp (tests/sanitizers/probe): one thread keeps a
// pointer into a QList, QByteArray or QString after the lock it took it
// under, while another grows the same array under that lock (Qt moves it:
// QArrayData::reallocateUnaligned) and the first then reads through its
// pointer. A real fault of the kind our code must never hide: the run must
// report it with the suppressions scripts/tsan uses.
//
//   SharedArrayRace list|bytes|string
#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// The reader takes the pointer under the lock, waits (through a relaxed
// flag, which orders nothing) until the array has grown, and reads.
template <class Array, class Grow>
int keepPointerWhileAnotherGrows(Array& array, Grow grow) {
    std::mutex lock;
    std::atomic<int> step{0};
    char seen = 0;
    std::thread reader([&] {
        const void* kept;
        {
            std::lock_guard<std::mutex> guard(lock);
            kept = array.constData();
        }
        step.store(1, std::memory_order_relaxed);
        while (step.load(std::memory_order_relaxed) != 2) std::this_thread::yield();
        std::memcpy(&seen, kept, 1);
    });
    while (step.load(std::memory_order_relaxed) != 1) std::this_thread::yield();
    {
        std::lock_guard<std::mutex> guard(lock);
        grow(array);
    }
    step.store(2, std::memory_order_relaxed);
    reader.join();
    return seen;
}

}  // namespace

int main(int argc, char** argv) {
    const char* which = argc > 1 ? argv[1] : "";
    constexpr int kGrowth = 100000;
    if (!std::strcmp(which, "list")) {
        QList<int> list{1, 2, 3};
        keepPointerWhileAnotherGrows(list, [](QList<int>& l) {
            for (int i = 0; i < kGrowth; ++i) l.append(i);
        });
    } else if (!std::strcmp(which, "bytes")) {
        QByteArray bytes("abc");
        keepPointerWhileAnotherGrows(bytes, [](QByteArray& b) {
            for (int i = 0; i < kGrowth; ++i) b.append('x');
        });
    } else if (!std::strcmp(which, "string")) {
        QString text = QStringLiteral("abc");
        text.detach();
        keepPointerWhileAnotherGrows(text, [](QString& s) {
            for (int i = 0; i < kGrowth; ++i) s.append(QLatin1Char('x'));
        });
    } else {
        std::fprintf(stderr, "usage: SharedArrayRace list|bytes|string\n");
        return 2;
    }
    return 0;
}
