#pragma once
// What every benchmark shares: rounds that alternate our side and the outside
// tool's, each side warmed up and then timed for at least a given time, and
// one line per comparison with the ratios' min/median/max over the rounds.
//
// A side is a function that does some work once and tells how much it did
// (bytes, rows, requests) and, when it times itself, for how long; the rate of
// a side in a round is everything it did over the time it took. The ratio of a
// round compares the two sides of the same round, so that a change in the
// machine's load between rounds moves both.
//
// Common options of every benchmark: --rounds N (default 5), --seconds S
// (least time of each side in a round, default 2), --quick (2 rounds of 0.5 s:
// a smoke run, not a measure).
#include <Allocator.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace vlmbench {

using Clock = std::chrono::steady_clock;

inline double secondsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// CPU time of the calling thread, in seconds: what a side that runs on one
// thread costs, whatever else the machine is doing meanwhile.
inline double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// One call of a side: how much it did and, when it timed itself, how long
// that took (else the call's wall time counts). Negative units: it failed.
struct Sample {
    double units = 0;
    std::optional<double> seconds;
};
using Side = std::function<Sample()>;

struct Options {
    int rounds = 5;
    double seconds = 2.0;
    QStringList rest;  // the benchmark's own arguments
};

inline Options parseOptions(int argc, char** argv) {
    // The allocator as the program runs it.
    vlm::allocator::install();
    Options options;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--rounds" && i + 1 < argc) {
            options.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--seconds" && i + 1 < argc) {
            options.seconds = std::max(0.01, std::atof(argv[++i]));
        } else if (arg == "--quick") {
            options.rounds = 2;
            options.seconds = 0.5;
        } else {
            options.rest.append(QString::fromLocal8Bit(arg));
        }
    }
    return options;
}

// "load average 0.52 0.61 0.70" (1, 5 and 15 minutes), or an empty text.
inline QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    const QList<QByteArray> fields = f.readAll().simplified().split(' ');
    if (fields.size() < 3) return QString();
    return QStringLiteral("load average %1 %2 %3")
        .arg(QString::fromLatin1(fields[0]), QString::fromLatin1(fields[1]), QString::fromLatin1(fields[2]));
}

// Rate of a side: calls it until at least `minSeconds` of its time passed;
// units per second, or a negative value when a call failed.
inline double rateOver(const Side& side, double minSeconds) {
    double units = 0, spent = 0;
    const Clock::time_point start = Clock::now();
    do {
        const Clock::time_point t0 = Clock::now();
        const Sample s = side();
        const Clock::time_point t1 = Clock::now();
        if (s.units < 0) return -1;
        units += s.units;
        spent += s.seconds ? *s.seconds : secondsBetween(t0, t1);
        // A side that times only part of its calls still ends in bounded time.
    } while (spent < minSeconds && secondsBetween(start, Clock::now()) < 20 * minSeconds);
    return spent > 0 ? units / spent : -1;
}

// The rates of both sides in each round. One warm-up call of each side first
// (not counted); then the rounds, our side first in even rounds and the tool
// first in odd ones.
struct Comparison {
    std::vector<double> ours, tool;  // rates, one per round
    bool failed = false;
};

inline Comparison compare(const Options& options, const Side& ours, const Side& tool) {
    Comparison c;
    if (ours().units < 0 || tool().units < 0) {
        c.failed = true;
        return c;
    }
    for (int round = 0; round < options.rounds; ++round) {
        double o, t;
        if (round % 2 == 0) {
            o = rateOver(ours, options.seconds);
            t = rateOver(tool, options.seconds);
        } else {
            t = rateOver(tool, options.seconds);
            o = rateOver(ours, options.seconds);
        }
        if (o <= 0 || t <= 0) {
            c.failed = true;
            return c;
        }
        c.ours.push_back(o);
        c.tool.push_back(t);
    }
    return c;
}

// The same comparison with the sides taking turns of one call each within a
// round (one side first in even rounds, the other in odd ones) until each has
// had at least `options.seconds` of its time in the round: a change of the
// machine's load during a round then falls on both sides alike. For sides
// whose calls are short (a few milliseconds at most); one after the other,
// two seconds each, rounds of the same code spread from 0.5 to 0.9 here.
inline Comparison compareInTurns(const Options& options, const Side& ours, const Side& tool) {
    Comparison c;
    if (ours().units < 0 || tool().units < 0) {
        c.failed = true;
        return c;
    }
    const Side* sides[2] = {&ours, &tool};
    for (int round = 0; round < options.rounds; ++round) {
        double units[2] = {0, 0}, spent[2] = {0, 0};
        const int first = round % 2;
        while (spent[0] < options.seconds || spent[1] < options.seconds) {
            for (int turn = 0; turn < 2; ++turn) {
                const int side = (first + turn) % 2;
                const Clock::time_point t0 = Clock::now();
                const Sample s = (*sides[side])();
                const Clock::time_point t1 = Clock::now();
                if (s.units < 0) {
                    c.failed = true;
                    return c;
                }
                units[side] += s.units;
                spent[side] += s.seconds ? *s.seconds : secondsBetween(t0, t1);
            }
        }
        c.ours.push_back(units[0] / spent[0]);
        c.tool.push_back(units[1] / spent[1]);
    }
    return c;
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

inline Spread spreadOf(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return s;
}

// Per-round ratios: ours / tool for speeds (higher is better for us), or
// tool / ours when the ratio is to be read as our cost (lower is better).
enum class Reading { Speed, Cost };

inline std::vector<double> ratiosOf(const Comparison& c, Reading reading) {
    std::vector<double> r;
    for (size_t i = 0; i < c.ours.size(); ++i)
        r.push_back(reading == Reading::Speed ? c.ours[i] / c.tool[i] : c.tool[i] / c.ours[i]);
    return r;
}

// One result line: the medians of both rates (scaled by `scale` and named by
// `unit`) and the ratios' min/median/max.
inline void printComparison(const char* what, const Comparison& c, Reading reading, double scale, const char* unit) {
    if (c.failed) {
        std::printf("%-44s FAILED (a side did not run; see above)\n", what);
        std::fflush(stdout);
        return;
    }
    const Spread o = spreadOf(c.ours), t = spreadOf(c.tool), r = spreadOf(ratiosOf(c, reading));
    std::printf("%-44s ours %9.1f  tool %9.1f %-7s ratio min %.2f  median %.2f  max %.2f  (%zu rounds)\n", what,
                o.median * scale, t.median * scale, unit, r.min, r.median, r.max, c.ours.size());
    std::fflush(stdout);
}

// The title, how the rounds run (by default: alternating the sides) and the
// load average.
inline void printHeader(const char* title, const Options& options, const char* how = nullptr) {
    const QByteArray rounds =
        how ? QByteArray(how)
            : QByteArray("rounds alternating the sides, each side at least %1 s a round after a warm-up");
    std::printf("%s\n%d %s; %s\n", title, options.rounds,
                QString::fromLatin1(rounds).arg(options.seconds, 0, 'f', 1).toUtf8().constData(),
                loadAverage().toUtf8().constData());
    std::fflush(stdout);
}

inline void printFooter() {
    std::printf("%s at the end\n", loadAverage().toUtf8().constData());
    std::fflush(stdout);
}

// Runs a shell command; its wall time in seconds, or negative when it could
// not run or failed. Its standard output goes to `out` when given.
inline double timeCommand(const QString& command, QByteArray* out = nullptr) {
    QProcess p;
    const Clock::time_point t0 = Clock::now();
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    if (!p.waitForStarted(10000) || !p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        std::fprintf(stderr, "command failed: %s\n%s", command.toUtf8().constData(),
                     p.readAllStandardError().constData());
        return -1;
    }
    const double t = secondsBetween(t0, Clock::now());
    if (out) *out = p.readAllStandardOutput();
    return t;
}

// CPU time (user and system) of this process's finished children, in
// seconds; the difference around timeCommand is what the command cost, when
// no other child ends meanwhile.
inline double childrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace vlmbench
