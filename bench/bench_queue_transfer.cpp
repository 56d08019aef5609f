// Many small transfers through the transfer queue against the fastest plain
// loops sending the same requests, on the same connections:
//
// - uploads: 2,000 files of 4 to 64 KiB of text (from /usr/share/doc) through the queue's upload
//   worker and its small-file batches, against a libcurl loop on one kept
//   handle posting the same batch requests (the files grouped as a batch
//   groups them, each batch's bytes gzipped at level 9 as the client does;
//   the bodies are built before the timed part, so the loop's time is the
//   page's and the wire's alone), and against the same loop doing the work
//   the wire asks for in its timed part: each batch's files read and gzipped
//   on as many threads as the queue compresses batches at once, as far ahead
//   of the sending as they get (the floor of the queue's work);
// - downloads: 2,000 files of 4 to 64 KiB through the queue's download worker
//   and its blocks, against curl fetching the same download streams in one
//   process on 3 kept-alive connections (`curl -Z --parallel-max 3 -K`),
//   against curl sending the engine's two requests of each file on those
//   connections (the DF stream, then the file's details, GetFileDetail: the
//   floor of the engine's requests), and against the engine driven directly
//   (3 threads calling DownloadFile).
//
// For each: files per second (medians), the ratio of times (queue / other
// side), the process's CPU seconds per call (medians; curl's children) and
// its peak RSS at the end.
//
// The emulator runs in a child process started before any thread, its data
// on /dev/shm when there is room, with request-body digests off. The client
// runs at the shipped settings and string tables (its debug log, on as
// shipped, goes to the benchmark's own home). Every upload call stores new
// files into folders of its own (at most 200 files a folder, made before the
// timed part and deleted after it).
//
//   bench_queue_transfer [--rounds N] [--seconds S] [--quick] [--files N]
#include "BenchBundle.h"
#include "BenchEmulator.h"
#include "BenchQueue.h"
#include "BenchText.h"

#include <BatchMode.h>
#include <FileNameOfCharacterMapping.h>
#include <Functions.h>
#include <HeadInfo.h>
#include <ItemChangeSupport.h>
#include <NSData+GZip.h>
#include <PrepareForUpload.h>
#include <ProgressCallback.h>
#include <ResultCode.h>
#include <Service.h>
#include <ServiceCall.h>
#include <StringFormat.h>
#include <TestHome.h>
#include <TransferApiUtil.h>
#include <TransferFiles.h>
#include <TransferInfo.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kPerFolder = 200;

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// 4 to 64 KiB, spread evenly over the files.
qint64 sizeOf(int i) { return 4096 + qint64((quint64(i) * 2654435761u) % 61441u); }

// The service form of a client path ("/Down/B0/f1.bin" -> "\Down\B0\f1.bin").
std::string serviceForm(const QString& path) {
    QString s = path;
    s.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return s.toStdString();
}

QString downloadPath(int i) { return QStringLiteral("/Down/B%1/f%2.bin").arg(i / kPerFolder).arg(i); }

// CPU seconds of each timed call of a side (the warm-up not kept).
vlmbench::Side withCpu(vlmbench::Side side, std::vector<double>* cpu) {
    auto calls = std::make_shared<int>(0);
    return [=]() -> vlmbench::Sample {
        const double before = processCpuSeconds();
        const vlmbench::Sample s = side();
        if ((*calls)++ > 0) cpu->push_back(processCpuSeconds() - before);
        return s;
    };
}

double median(std::vector<double> v) { return vlmbench::spreadOf(std::move(v)).median; }

// One batch request as the client builds it (TransferApiUtil::batchUploadFile):
// the numbered fields of each file, the file item, the files' bytes gzipped
// in one stream at level 9.
struct BatchRequest {
    QByteArray url;
    QByteArray contentType;
    QByteArray body;
    // The body's parts: the fields before the files' bytes and the tail;
    // the files whose bytes go between them.
    QByteArray head, tail;
    QStringList files;
};

// The files' bytes one after the other.
QByteArray bytesOf(const QStringList& files) {
    QByteArray data;
    for (const QString& path : files) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) data += f.readAll();
    }
    return data;
}

BatchRequest batchRequest(const QStringList& files, const QStringList& folders, const QString& sessionID) {
    const FileNameOfCharacterMapping& names = FileNameOfCharacterMapping::shareFileNameMap();
    const QString boundary = TransferApiUtil::BuildRandomBoundaryText();
    const QString begin = TransferApiUtil::GetParamBegin(boundary);
    QString head;
    QByteArray data;
    for (qsizetype i = 0; i < files.size(); ++i) {
        QFile f(files[i]);
        f.open(QIODevice::ReadOnly);
        const QByteArray bytes = f.readAll();
        data += bytes;
        const QString name = QFileInfo(files[i]).fileName();
        HeadInfo h;
        h.strFileNameParam = names.mappingSvcPath(name, false);
        h.strFileCaption = QStringLiteral("");
        h.strFileDescr = QStringLiteral("");
        h.strEncoLocalFolderPath = QStringLiteral("");
        h.strServerPath = names.mappingSvcPath(folders[i], false);
        h.strProModifyTime = QStringLiteral("");
        h.strModifyTime = Functions::stringFromSvrDate(QFileInfo(files[i]).lastModified().toUTC());
        h.strFileSize = QString::number(bytes.size());
        head += HeadInfo::GetHeadInfo(false, h, begin, int(i));
    }
    head += HeadInfo::getHeadItem(QStringLiteral("overwrite"), QStringLiteral("true"), begin);
    head += HeadInfo::getHeadItem(QStringLiteral("numFiles"), QString::number(files.size()), begin);
    head += HeadInfo::getHeadItem(QStringLiteral("sesID"), sessionID, begin);
    head += HeadInfo::GetLastItem(names.mappingSvcName(QFileInfo(files.last()).fileName()),
                                  names.mappingSvcPath(files.first(), true), begin);
    BatchRequest r;
    r.head = head.toUtf8();
    r.files = files;
    r.tail = TransferApiUtil::GetBodyTail(boundary).toUtf8();
    r.body = r.head + compressGZip(data) + r.tail;
    r.contentType = TransferApiUtil::GetUploadContentTypeLine(boundary).toUtf8();
    const QString format = TransferApiUtil::GetFullURLWithSubURL(
        QStringLiteral("/api/file/Upload.aspx?sesID=%@&shareID=%qu&checkMaxSubItems=true"));
    r.url = (stringWithFormat(format, {TransferApiUtil::EncodeURL(sessionID), quint64(0)}) +
             QStringLiteral("&compress=true&separator=|"))
                .toUtf8();
    return r;
}

size_t collectReply(char* data, size_t size, size_t count, void* out) {
    static_cast<QByteArray*>(out)->append(data, qsizetype(size * count));
    return size * count;
}

// Posts the requests in order on one kept easy handle; false unless every
// reply holds status 0. With `body`, the body of request i is body(i) (it
// may wait for it), else the request's own.
bool postAll(CURL* handle, const std::vector<BatchRequest>& requests,
             const std::function<const QByteArray&(size_t)>& body = {}) {
    QByteArray reply;
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collectReply);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    for (size_t i = 0; i < requests.size(); ++i) {
        const BatchRequest& r = requests[i];
        const QByteArray& bytes = body ? body(i) : r.body;
        curl_slist* headers = curl_slist_append(nullptr, r.contentType.constData());
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(handle, CURLOPT_URL, r.url.constData());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bytes.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, bytes.constData());
        reply.clear();
        const CURLcode code = curl_easy_perform(handle);
        curl_slist_free_all(headers);
        if (code != CURLE_OK || !reply.contains("<P>RETURN_STATUS=0</P>")) {
            std::fprintf(stderr, "batch request failed: %s\n", reply.left(200).constData());
            return false;
        }
    }
    return true;
}

// The batch bodies built while they are sent: `threads` threads read the
// batches' files and gzip their bytes (level 9, as the client does) in
// order, up to `ahead` batches before the one being sent, while the caller
// posts each body once it is ready.
class AheadBodies {
public:
    AheadBodies(const std::vector<BatchRequest>& requests, int threads, size_t ahead)
        : m_requests(requests), m_bodies(requests.size()), m_ready(requests.size(), false), m_ahead(ahead) {
        for (int k = 0; k < threads; ++k)
            m_threads.emplace_back([this] {
                for (size_t i = m_next++; i < m_requests.size(); i = m_next++) {
                    {
                        std::unique_lock<std::mutex> guard(m_lock);
                        m_changed.wait(guard, [&] { return m_stop || i < m_sending + m_ahead; });
                        if (m_stop) return;
                    }
                    const BatchRequest& r = m_requests[i];
                    QByteArray body = r.head + compressGZip(bytesOf(r.files)) + r.tail;
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_bodies[i] = std::move(body);
                    m_ready[i] = true;
                    m_changed.notify_all();
                }
            });
    }
    ~AheadBodies() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
            m_changed.notify_all();
        }
        for (std::thread& t : m_threads) t.join();
    }
    // Body i, once ready; the one before it is sent (and dropped).
    const QByteArray& body(size_t i) {
        std::unique_lock<std::mutex> guard(m_lock);
        if (i > 0) m_bodies[i - 1] = QByteArray();
        m_sending = i;
        m_changed.notify_all();
        m_changed.wait(guard, [&] { return bool(m_ready[i]); });
        return m_bodies[i];
    }

private:
    const std::vector<BatchRequest>& m_requests;
    std::vector<QByteArray> m_bodies;
    std::vector<char> m_ready;
    const size_t m_ahead;
    size_t m_sending = 0;
    bool m_stop = false;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::atomic<size_t> m_next{0};
    std::vector<std::thread> m_threads;
};

}  // namespace

int main(int argc, char** argv) {
    vlmbench::Options options = vlmbench::parseOptions(argc, argv);
    if (options.rounds == 5) options.rounds = 3;
    int count = 2000;
    for (int i = 0; i + 1 < options.rest.size(); ++i)
        if (options.rest[i] == QLatin1String("--files")) count = std::max(1, options.rest[i + 1].toInt());

    struct statvfs fs {};
    const bool shm = ::statvfs("/dev/shm", &fs) == 0 && quint64(fs.f_bavail) * fs.f_frsize > quint64(count) << 19;
    QTemporaryDir work(shm ? QStringLiteral("/dev/shm/bench_queue-XXXXXX") : QDir::tempPath() + "/bq-XXXXXX");
    const QString source = work.filePath(QStringLiteral("source"));
    const QString upDir = work.filePath(QStringLiteral("up"));
    QDir().mkpath(source);
    QDir().mkpath(upDir);
    // Natural text, each file the next slice of it (8 MiB, taken round).
    const QByteArray text = vlmbench::naturalText(qsizetype(8) << 20);
    if (text.isEmpty()) return 1;
    QStringList upFiles;
    qint64 upBytes = 0;
    qsizetype at = 0;
    for (int i = 0; i < count; ++i) {
        if (at + sizeOf(i) > text.size()) at = 0;
        const QByteArray bytes = text.mid(at, sizeOf(i));
        at += bytes.size();
        const QString path = QStringLiteral("%1/f%2.txt").arg(upDir).arg(i, 5, 10, QLatin1Char('0'));
        if (!vlmtest::writeFile(path, bytes)) return 1;
        upFiles << path;
        upBytes += bytes.size();
    }
    // The download sources: random bytes, 4 to 64 KiB.
    const std::string downSource = source.toStdString() + "/down.bin";
    if (vlmtest::runCommand(QStringLiteral("head -c 65536 /dev/urandom > '%1/down.bin'").arg(source)) != 0) return 1;
    qint64 downBytes = 0;
    for (int i = 0; i < count; ++i) downBytes += sizeOf(i);
    const vlmbench::EmulatorChild emulator = vlmbench::startEmulatorChild(
        work.filePath(QStringLiteral("data")).toStdString(), {}, [&](velmora::Service& service, std::string* error) {
            service.controls().setBodyDigests(false);
            const std::string cut = source.toStdString() + "/cut.bin";
            for (int i = 0; i < count; ++i) {
                std::error_code ec;
                std::filesystem::copy_file(downSource, cut, std::filesystem::copy_options::overwrite_existing, ec);
                if (ec || ::truncate(cut.c_str(), sizeOf(i)) != 0) return false;
                if (!velmora::placeFile(service, "ann", serviceForm(downloadPath(i)), cut, 1393669230, error))
                    return false;
            }
            return true;
        });
    if (emulator.pid < 0) return 1;
    const auto stopEmulator = [&emulator] { emulator.stop(); };
    const QString host = QStringLiteral("127.0.0.1:%1").arg(emulator.working);

    QCoreApplication app(argc, argv);
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    // The shipped settings and string tables, pointed at the emulator.
    if (!vlmbench::useShippedBundle(bundle)) {
        stopEmulator();
        return 1;
    }
    bundle.updateSettings({{"Host1", host}, {"Host2", host}});
    vlmbench::pointClientAt(host);
    const auto ann = vlmbench::seedUser("normal");
    if (TransferApiUtil::Logon(ann.first, ann.second) != KespNoError) {
        std::fprintf(stderr, "logon failed\n");
        stopEmulator();
        return 1;
    }
    vlmbench::printHeader(
        "Transfer queue: small uploads and downloads against plain loops of the same requests (files/s)", options);
    std::printf("%d files of 4 to 64 KiB each way: %.1f MiB of text up, %.1f MiB down\n", count,
                double(upBytes) / 1048576.0, double(downBytes) / 1048576.0);

    vlmbench::BenchQueue queue;
    queue::FMTaskListController& list = queue.list;

    int run = 0;
    QString runFolder;
    const auto upFolder = [&runFolder](int i) { return runFolder + QStringLiteral("/B%1").arg(i / kPerFolder); };
    const auto makeFolders = [&](const QString& top) {
        runFolder = top;
        for (int i = 0; i < count; i += kPerFolder)
            if (TransferApiUtil::AddFolder(upFolder(i), QString(), QString(), false) != KespNoError) return false;
        return true;
    };
    const auto endRun = [&]() {
        QString lockRet;
        TransferApiUtil::DeletePaths({runFolder}, nullptr, false, &lockRet);
    };

    // The loop's requests: the files grouped as a batch groups them, into
    // the loop's own folders (made anew before each call).
    const QString loopTop = QStringLiteral("/Loop");
    std::vector<BatchRequest> requests;
    {
        const QString session = TransferApiUtil::shareTransferApiUtil().sessionID();
        QStringList files, folders;
        qint64 sum = 0;
        for (int i = 0; i < count; ++i) {
            files << upFiles[i];
            folders << loopTop + QStringLiteral("/B%1").arg(i / kPerFolder);
            sum += sizeOf(i);
            if (files.size() > batchMaxCount - 1 || quint64(sum) > bacthMaxSize - 1 || i + 1 == count) {
                requests.push_back(batchRequest(files, folders, session));
                files.clear();
                folders.clear();
                sum = 0;
            }
        }
    }
    std::printf("%zu batch requests\n", requests.size());
    CURL* const handle = curl_easy_init();

    std::vector<double> cpuQueueUp, cpuLoopUp, cpuLoopGzipUp, cpuQueueDown, cpuEngineDown;
    const vlmbench::Side queueUp = withCpu(
        [&]() -> vlmbench::Sample {
            if (!makeFolders(QStringLiteral("/Run%1").arg(++run))) return {-1, {}};
            const vlmbench::Clock::time_point t0 = vlmbench::Clock::now();
            for (int i = 0; i < count; ++i)
                list.addTasklistInfo(queue::kTaskUpload, queue::kTaskModePlain, upFiles[i],
                                     upFolder(i) + QLatin1Char('/') + QFileInfo(upFiles[i]).fileName(), sizeOf(i),
                                     false, QStringLiteral(""), QStringLiteral(""));
            const bool ok = queue.runUntilEmpty();
            const double t = vlmbench::secondsBetween(t0, vlmbench::Clock::now());
            endRun();
            return {ok ? double(count) : -1.0, t};
        },
        &cpuQueueUp);
    const vlmbench::Side loopUp = withCpu(
        [&]() -> vlmbench::Sample {
            if (!makeFolders(loopTop)) return {-1, {}};
            const vlmbench::Clock::time_point t0 = vlmbench::Clock::now();
            const bool ok = postAll(handle, requests);
            const double t = vlmbench::secondsBetween(t0, vlmbench::Clock::now());
            endRun();
            return {ok ? double(count) : -1.0, t};
        },
        &cpuLoopUp);
    // The loop that also reads and gzips each batch in its timed part, on as
    // many threads as the queue compresses batches at once, as far ahead of
    // the sending as they get.
    const int gzipThreads = std::clamp(PrepareForUpload::availableCores(), 2, 8);
    const vlmbench::Side loopGzipUp = withCpu(
        [&]() -> vlmbench::Sample {
            if (!makeFolders(loopTop)) return {-1, {}};
            const vlmbench::Clock::time_point t0 = vlmbench::Clock::now();
            bool ok = false;
            {
                AheadBodies bodies(requests, gzipThreads, requests.size());
                ok = postAll(handle, requests, [&bodies](size_t i) -> const QByteArray& { return bodies.body(i); });
            }
            const double t = vlmbench::secondsBetween(t0, vlmbench::Clock::now());
            endRun();
            return {ok ? double(count) : -1.0, t};
        },
        &cpuLoopGzipUp);

    const QString downDir = work.filePath(QStringLiteral("down"));
    const vlmbench::Side queueDown = withCpu(
        [&]() -> vlmbench::Sample {
            QDir(downDir).removeRecursively();
            const vlmbench::Clock::time_point t0 = vlmbench::Clock::now();
            for (int i = 0; i < count; ++i)
                list.addTasklistInfo(queue::kTaskDownload, queue::kTaskModePlain,
                                     downDir + QStringLiteral("/f%1.bin").arg(i), downloadPath(i), sizeOf(i), false,
                                     QStringLiteral(""), QStringLiteral(""));
            const bool ok = queue.runUntilEmpty();
            return {ok ? double(count) : -1.0, vlmbench::secondsBetween(t0, vlmbench::Clock::now())};
        },
        &cpuQueueDown);
    const vlmbench::Side engineDown = withCpu(
        [&]() -> vlmbench::Sample {
            QDir(downDir).removeRecursively();
            QDir().mkpath(downDir);
            std::atomic<int> next{0};
            std::atomic<bool> failed{false};
            const vlmbench::Clock::time_point t0 = vlmbench::Clock::now();
            std::vector<std::thread> threads;
            for (int k = 0; k < 3; ++k)
                threads.emplace_back([&] {
                    for (int i = next++; i < count && !failed; i = next++) {
                        TransferInfo info;
                        info.setSvrFile(downloadPath(i));
                        info.setLocFile(downDir + QStringLiteral("/f%1.bin").arg(i));
                        info.setBytes(sizeOf(i));
                        info.setProgress(std::make_shared<TrueProgressCallback>());
                        if (TransferApiUtil::DownloadFile(&info) != KespNoError) failed = true;
                    }
                });
            for (std::thread& t : threads) t.join();
            const double t = vlmbench::secondsBetween(t0, vlmbench::Clock::now());
            return {failed ? -1.0 : double(count), t};
        },
        &cpuEngineDown);

    // curl: the same download requests in one process on 3 kept-alive
    // connections.
    const QString session = TransferApiUtil::shareTransferApiUtil().sessionID();
    const QString dfUrl = QStringLiteral("http://127.0.0.1:%1/file/DF.aspx").arg(emulator.web);
    // The same with the engine's second request of each file after its DF,
    // the server file's details (on the page and in the form the client uses).
    const QString requestsFile = work.filePath(QStringLiteral("requests.txt"));
    const QString detailRequestsFile = work.filePath(QStringLiteral("requests-detail.txt"));
    {
        QFile f(requestsFile), fd(detailRequestsFile);
        if (!f.open(QIODevice::WriteOnly) || !fd.open(QIODevice::WriteOnly)) return 1;
        for (int i = 0; i < count; ++i) {
            const QString body = QStringLiteral(
                                     "sesID=%1&filePath=%2&startByte=0&numBytes=%3&apiVersion=2.2"
                                     "&separator=|&srcID=0&refID=0")
                                     .arg(session,
                                          QString::fromLatin1(QUrl::toPercentEncoding(
                                              QString::fromStdString(serviceForm(downloadPath(i))))),
                                          QString::number(sizeOf(i)));
            const QByteArray df = QStringLiteral(
                                      "url = \"%1\"\ndata = \"%2\"\noutput = \"%3/c%4.bin\"\nheader = \"Expect:\"\n"
                                      "fail\n")
                                      .arg(dfUrl, body, downDir, QString::number(i))
                                      .toUtf8();
            if (i > 0) f.write("next\n");
            f.write(df);
            if (i > 0) fd.write("next\n");
            fd.write(df);
            // Split as the client's transport splits it: the session in the
            // address, the whole query as the form.
            const QString detail = ServiceCall(QStringLiteral("/api/file/GetFileDetail.aspx?sesID=%@&filePath=%@"),
                                               {ServiceCall::sessionID, vlm::items::pathValue(downloadPath(i))})
                                       .address();
            const qsizetype mark = detail.indexOf(QLatin1Char('?'));
            fd.write(QStringLiteral("next\nurl = \"%1?sesID=%2\"\ndata = \"%3\"\noutput = \"%4/d%5.txt\"\n"
                                    "header = \"Expect:\"\nfail\n")
                         .arg(detail.left(mark), session, detail.mid(mark + 1), downDir, QString::number(i))
                         .toUtf8());
        }
    }
    const auto curlSide = [&](const QString& config, std::vector<double>* cpu, bool details) -> vlmbench::Side {
        return [=, &downDir]() -> vlmbench::Sample {
            QDir(downDir).removeRecursively();
            QDir().mkpath(downDir);
            const double before = vlmbench::childrenCpuSeconds();
            const double t =
                vlmbench::timeCommand(QStringLiteral("curl -s -S -Z --parallel-max 3 -K '%1'").arg(config));
            cpu->push_back(vlmbench::childrenCpuSeconds() - before);
            if (details) {
                // Every file's details came with status 0.
                for (int i = 0; i < count; ++i) {
                    QFile f(downDir + QStringLiteral("/d%1.txt").arg(i));
                    const QByteArray reply = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
                    if (!reply.contains("<P>RETURN_STATUS=0</P>")) {
                        std::fprintf(stderr, "GetFileDetail of file %d failed: %s\n", i, reply.left(200).constData());
                        return {-1, {}};
                    }
                }
            }
            return {t < 0 ? -1.0 : double(count), t};
        };
    };
    std::vector<double> cpuCurl, cpuCurlDetail;
    const vlmbench::Side curlDown = curlSide(requestsFile, &cpuCurl, false);
    const vlmbench::Side curlDetailDown = curlSide(detailRequestsFile, &cpuCurlDetail, true);

    const QByteArray whatUp =
        QStringLiteral("%1 x 4-64 KiB uploads, queue vs libcurl loop of the batch requests").arg(count).toUtf8();
    const vlmbench::Comparison up = vlmbench::compare(options, queueUp, loopUp);
    vlmbench::printComparison(whatUp.constData(), up, vlmbench::Reading::Cost, 1.0, "files/s");
    const QByteArray whatCurl =
        QStringLiteral("%1 x 4-64 KiB downloads, queue vs curl -Z on 3 kept connections").arg(count).toUtf8();
    const vlmbench::Comparison curl = vlmbench::compare(options, queueDown, curlDown);
    vlmbench::printComparison(whatCurl.constData(), curl, vlmbench::Reading::Cost, 1.0, "files/s");
    const QByteArray whatCurlDetail =
        QStringLiteral("%1 x 4-64 KiB downloads, queue vs curl -Z of DF and GetFileDetail").arg(count).toUtf8();
    const vlmbench::Comparison curlDetail = vlmbench::compare(options, queueDown, curlDetailDown);
    vlmbench::printComparison(whatCurlDetail.constData(), curlDetail, vlmbench::Reading::Cost, 1.0, "files/s");
    const QByteArray whatDown =
        QStringLiteral("%1 x 4-64 KiB downloads, queue vs 3 DownloadFile threads").arg(count).toUtf8();
    const vlmbench::Comparison down = vlmbench::compare(options, queueDown, engineDown);
    vlmbench::printComparison(whatDown.constData(), down, vlmbench::Reading::Cost, 1.0, "files/s");
    // The queue's and the engine's memory, before the loop that gzips holds
    // its bodies.
    const double peakRss = peakRssMiB();
    const QByteArray whatUpGzip = QStringLiteral("%1 x 4-64 KiB uploads, queue vs the loop gzipping on %2 threads")
                                      .arg(count)
                                      .arg(gzipThreads)
                                      .toUtf8();
    const vlmbench::Comparison upGzip = vlmbench::compare(options, queueUp, loopGzipUp);
    vlmbench::printComparison(whatUpGzip.constData(), upGzip, vlmbench::Reading::Cost, 1.0, "files/s");
    std::printf(
        "CPU s per call (medians): uploads queue %.2f, libcurl loop %.2f, loop gzipping %.2f; downloads queue "
        "%.2f, 3 threads %.2f, curl %.2f, curl with GetFileDetail %.2f\n",
        median(cpuQueueUp), median(cpuLoopUp), median(cpuLoopGzipUp), median(cpuQueueDown), median(cpuEngineDown),
        median(cpuCurl), median(cpuCurlDetail));
    std::printf("peak RSS of this process (queue and engine sides): %.1f MiB\n", peakRss);
    curl_easy_cleanup(handle);
    vlmbench::printFooter();
    stopEmulator();
    return up.failed || upGzip.failed || down.failed || curl.failed || curlDetail.failed ? 1 : 0;
}
