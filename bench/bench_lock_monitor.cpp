// One cycle of the lock list's monitor (server::ManageFileLockList::
// checkMonitorFiles) over 20 watched files, each held open by one of 20
// processes of the files' default application (a script of a fixture desktop
// entry), against `lsof -p PID` for the same 20 processes (what the
// question used to cost: one lsof per file, its output searched for the
// file). Our side is timed in the thread's CPU time, lsof in its children's
// CPU time. Rate = files judged a second; ratio = ours / lsof (higher is
// better for us); the time per file is printed too (aim: below 5 ms).
//
//   bench_lock_monitor [--rounds N] [--seconds S] [--quick]
#include "BenchBundle.h"
#include "BenchSupport.h"

#include "server/ManageFileLockList.h"
#include "shell/FMGlobalFunction.h"

#include <ChildProcess.h>
#include <Emulator.h>
#include <ManageHosts.h>
#include <ResultCode.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace vlmbench;

// One count drives the whole run: the setup makes this many files, locks and editor processes, and
// each side reports it as its work only when all of them are accounted for, otherwise -1. The
// printed texts say 20 literally, so they change along with it.
constexpr int kFiles = 20;

// The script's #! line needs the interpreter's full path, as the kernel does not search PATH for
// it; trimming drops the newline that print adds, which would break that line.
QString python() {
    QByteArray out;
    timeCommand(QStringLiteral("python3 -c 'import sys; print(sys.executable)'"), &out);
    return QString::fromUtf8(out).trimmed();
}

// std::_Exit runs no destructors and no atexit handlers, so a failed setup ends at once wherever
// it is called.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_lock_monitor: %s\n", what);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(argc, argv);
    printHeader("bench_lock_monitor: a monitor cycle over 20 held files against lsof -p for their processes", options);

    vlmtest::TestHome home;
    QTemporaryDir system;
    QDir().mkpath(system.filePath(QStringLiteral("share/applications")));
    // XDG_DATA_DIRS will name only the temporary share folder, so the machine's MIME definitions
    // are linked into it to stay reachable.
    if (QFileInfo(QStringLiteral("/usr/share/mime")).isDir())
        QFile::link(QStringLiteral("/usr/share/mime"), system.filePath(QStringLiteral("share/mime")));
    // Replacing the search paths keeps desktop entries and defaults installed on the machine from
    // competing with the fixture's editor.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(system.filePath(QStringLiteral("share"))));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(system.filePath(QStringLiteral("xdg"))));
    // With no desktop named, no desktop-specific mimeapps list takes precedence over the one
    // written below.
    qputenv("XDG_CURRENT_DESKTOP", QByteArray());

    vlmtest::Emulator emu;
    vlmtest::FixtureBundle bundle;
    if (!vlmbench::useShippedBundle(bundle)) return 1;
    emu.applyToBundle(bundle);
    ManageHosts& hosts = ManageHosts::shareMnageHosts();
    hosts.clearHosts();
    hosts.addHost(emu.hostPort(), QDateTime::currentDateTime());
    hosts.checkHost(emu.hostPort(), true);
    const vlmtest::EmulatorUser ann = emu.normalUser();
    if (TransferApiUtil::Logon(ann.name, ann.password) != KespNoError) fail("logon failed");

    // The editor: holds the file it is given until it is killed.
    const QString script = home.path() + QStringLiteral("/bin/vlm-bench-editor");
    // The script opens its file before it prints "ready", so that word proves the file is held.
    // The flush matters because Python buffers output to a pipe. The sleep bounds the run: after
    // an hour the editors would let go.
    if (!vlmtest::writeFile(script, QStringLiteral("#!%1\nimport sys, time\nf = open(sys.argv[1])\n"
                                                   "print('ready', flush=True)\ntime.sleep(3600)\n")
                                        .arg(python())
                                        .toUtf8()))
        fail("no script");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // arg() fills %1 with the script's path and leaves %f alone, since only % followed by a digit
    // is a place marker.
    vlmtest::writeFile(home.dataHome() + QStringLiteral("/applications/org.vlm.BenchEditor.desktop"),
                       QStringLiteral("[Desktop Entry]\nType=Application\nName=Editor\nExec=%1 %f\n"
                                      "MimeType=text/plain;\n")
                           .arg(script)
                           .toUtf8());
    vlmtest::writeFile(home.configHome() + QStringLiteral("/mimeapps.list"),
                       "[Default Applications]\ntext/plain=org.vlm.BenchEditor.desktop\n");

    server::ManageFileLockList list;
    list.setBSupportLock(true);
    std::vector<std::unique_ptr<vlmtest::ChildProcess>> editors;
    QStringList cached;
    const QString local = home.path() + QStringLiteral("/source.txt");
    vlmtest::writeFile(local, "some text\n");
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QStringLiteral("Note %1.txt").arg(i);
        // The emulator is given backslashes and the lock list slashes for the same file:
        // \Bench\Note 0.txt and /Bench/Note 0.txt. A result of 0 means failure.
        if (emu.placeFile(ann.name, QStringLiteral("\\Bench\\") + name, local, QDateTime::currentDateTimeUtc()) == 0)
            fail("cannot place a file");
        const QString serverPath = QStringLiteral("/Bench/") + name;
        if (!list.addLockEx(serverPath, false, false)) fail("cannot lock");
        const QString path = FMGlobalFunction::getCacheFolder() + serverPath;
        vlmtest::writeFile(path, "some text\n");
        list.updateAfterUploading(path, serverPath);
        // Kept in step with editors: entry i is the path that editor i holds, which the lsof side
        // relies on.
        cached << path;
        auto editor = std::make_unique<vlmtest::ChildProcess>();
        if (!editor->start(script, {path})) fail("cannot start an editor");
        editors.push_back(std::move(editor));
    }
    for (auto& editor : editors) {
        // Waits at most 2000 x 5 ms = 10 s for each editor; a cycle timed earlier could meet files
        // not yet open.
        for (int i = 0; i < 2000 && !editor->output().contains("ready"); ++i) QThread::msleep(5);
        if (!editor->output().contains("ready")) fail("an editor did not start");
    }
    if (list.monitorLockDict().size() != kFiles) fail("not every file is watched");

    const Side ours = [&] {
        const double start = threadCpuSeconds();
        list.checkMonitorFiles();
        const double seconds = threadCpuSeconds() - start;
        // The same list serves every call, so a cycle that dropped a file would leave less work
        // for the next; such a sample counts as failed.
        return Sample{list.monitorLockDict().size() == kFiles ? double(kFiles) : -1.0, seconds};
    };
    const Side tool = [&] {
        const double start = childrenCpuSeconds();
        int found = 0;
        for (int i = 0; i < kFiles; ++i) {
            QByteArray out;
            if (timeCommand(QStringLiteral("lsof -p %1").arg(editors[size_t(i)]->pid()), &out) < 0)
                return Sample{-1.0, {}};
            // The path is searched for as encoded bytes, because lsof's output is not decoded.
            if (out.contains(QFile::encodeName(cached.at(i)))) ++found;
        }
        return Sample{found == kFiles ? double(kFiles) : -1.0, childrenCpuSeconds() - start};
    };
    const Comparison c = compare(options, ours, tool);
    printComparison("files judged (20 held files, 20 processes)", c, Reading::Speed, 1.0, "files/s");
    // Without a successful sample there is no median to index.
    if (!c.ours.empty()) {
        std::vector<double> rates = c.ours;
        std::sort(rates.begin(), rates.end());
        // The rates are files a second, so 4000 files/s prints as 0.250 ms. With an even number of
        // samples the upper of the two middle rates is taken.
        std::printf("ours: %.3f ms a file (median)\n", 1000.0 / rates[rates.size() / 2]);
    }
    printFooter();
    for (auto& editor : editors) editor->kill();
    list.logOff();
    return 0;
}
