// A double-click on a server folder until its rows are shown, as the user
// does it, at three sizes: folders of 2,000, 20,000 and 100,000 files; timed
// from "/" painted until the folder's rows are in the view and painted. The
// server pane with its view (offscreen), the wait dialog's window and its
// shipped pause, the pane's change thread running. Against the plainest road
// to the same sorted names in this process: libcurl sending the same listing
// request the pane sent (taken from the emulator's log), the reply decoded
// (Base64, zlib), parsed into one record per item and the names sorted by the
// pane's collator (numeric, without case) through sort keys.
//
// - first open: the path tree is emptied and loaded again ("/" and "//")
//   before each run, outside the time, so that the folder is fetched from
//   the service; the baseline is the fetch, decode, parse and sort;
// - reopen: the folder listed already (the pane went back to "/" outside
//   the time); the baseline is the decode, parse and sort of the same reply
//   (kept from a fetch).
// Wall time. Ratio = our time / the baseline's (read as our cost: 2 means we
// take twice the baseline's time). Aims: the first open within 3 times the
// fetch, decode, parse and sort, the reopen within 2 times the decode, parse
// and sort, at every size; our time an item flat across the sizes.
//
// The emulator runs in a child process with a seed of its own (the test
// seed with ann's storage also holding the folders, listings allowed up to
// 100,100 items).
//
//   bench_server_folder_open [--rounds N] [--seconds S] [--quick] [--files N]
//
// `--files N` runs one of the three sizes.
#include "BenchEmulator.h"
#include "BenchServerFolders.h"

#include "browser/FileTreeModel.h"
#include "server/FMSvrFileManager.h"
#include "server/FMSvrFileUIController.h"
#include "server/widgets/FMSvrFileUIView.h"
#include "shell/FMLogonController.h"
#include "shell/widgets/LoopWnd.h"

#include <PathTreeController.h>
#include <ResultCode.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QApplication>
#include <QCollator>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string_view>

namespace {

using namespace vlmbench;

constexpr int kSizes[] = {2000, 20000, 100000};

QString folderOf(int files) { return QStringLiteral("/Many%1").arg(files); }

[[noreturn]] void fail(const char* what, const EmulatorChild& emulator) {
    std::fprintf(stderr, "bench_server_folder_open: %s\n", what);
    emulator.stop();
    std::_Exit(1);
}

// The seed's listings may carry every item of the largest folder.
bool allowLargeListings(const QString& path, int items) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    QJsonObject seed = QJsonDocument::fromJson(f.readAll()).object();
    f.close();
    QJsonObject settings = seed.value(QStringLiteral("settings")).toObject();
    settings.insert(QStringLiteral("RETURN_MAXSUBPATHCOUNT"), QString::number(items));
    seed.insert(QStringLiteral("settings"), settings);
    return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(seed).toJson(QJsonDocument::Compact)) > 0;
}

// The baseline: the listing request with libcurl, then the reply decoded,
// parsed and its names sorted, with nothing of the client's code.
class PlainListing {
public:
    PlainListing(QByteArray url, QByteArray body, QByteArray contentType)
        : m_url(std::move(url)), m_body(std::move(body)) {
        m_headers = curl_slist_append(nullptr, ("Content-Type: " + contentType).constData());
        m_handle = curl_easy_init();
        curl_easy_setopt(m_handle, CURLOPT_URL, m_url.constData());
        curl_easy_setopt(m_handle, CURLOPT_POST, 1L);
        curl_easy_setopt(m_handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_body.size()));
        curl_easy_setopt(m_handle, CURLOPT_POSTFIELDS, m_body.constData());
        curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, m_headers);
        curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &PlainListing::write);
        curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, &m_reply);
        // The pane's collator.
        if (QLocale().language() == QLocale::C) m_collator = QCollator(QLocale(QLocale::English));
        m_collator.setNumericMode(true);
        m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    }
    ~PlainListing() {
        curl_easy_cleanup(m_handle);
        curl_slist_free_all(m_headers);
    }
    PlainListing(const PlainListing&) = delete;
    PlainListing& operator=(const PlainListing&) = delete;

    // The reply's bytes, or false.
    bool fetch() {
        m_reply.clear();
        long status = 0;
        return curl_easy_perform(m_handle) == CURLE_OK &&
               curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    }
    // Decodes, parses and sorts the last reply: the items sorted, or -1.
    int decodeParseSort() {
        const QByteArray packed =
            QByteArray::fromBase64(QByteArray::fromRawData(m_reply.data(), qsizetype(m_reply.size())));
        std::string text;
        if (!inflateReply(packed, text)) return -1;
        // One record per item; a record begins at RETURN_OBJID.
        struct Record {
            std::string_view id, name, type, size, modified;
        };
        std::vector<Record> records;
        const std::string_view all(text);
        for (std::size_t at = all.find("<P>"); at != std::string_view::npos; at = all.find("<P>", at)) {
            const std::size_t end = all.find("</P>", at);
            if (end == std::string_view::npos) return -1;
            const std::string_view line = all.substr(at + 3, end - at - 3);
            at = end + 4;
            const std::size_t eq = line.find('=');
            if (eq == std::string_view::npos) continue;
            const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "RETURN_OBJID") records.push_back({value, {}, {}, {}, {}});
            if (records.empty()) continue;
            if (key == "RETURN_OBJNAME") records.back().name = value;
            if (key == "RETURN_OBJTYPE") records.back().type = value;
            if (key == "RETURN_OBJSIZE") records.back().size = value;
            if (key == "RETURN_MODIFYTIME") records.back().modified = value;
        }
        if (records.empty()) return -1;
        // The folder's own record comes first; its items sorted by name.
        std::vector<QCollatorSortKey> keys;
        keys.reserve(records.size() - 1);
        for (std::size_t i = 1; i < records.size(); ++i)
            keys.push_back(
                m_collator.sortKey(QString::fromUtf8(records[i].name.data(), qsizetype(records[i].name.size()))));
        std::vector<int> order(keys.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = int(i);
        std::sort(order.begin(), order.end(), [&](int a, int b) { return keys[a].compare(keys[b]) < 0; });
        return int(order.size());
    }

private:
    static size_t write(char* data, size_t size, size_t count, void* into) {
        static_cast<std::string*>(into)->append(data, size * count);
        return size * count;
    }
    // A gzip stream, or a 4-byte length and a zlib stream.
    static bool inflateReply(const QByteArray& packed, std::string& out) {
        const bool gzip = packed.size() > 2 && uchar(packed[0]) == 0x1f && uchar(packed[1]) == 0x8b;
        const qsizetype skip = gzip ? 0 : 4;
        if (packed.size() <= skip) return false;
        if (!gzip)
            out.reserve((uchar(packed[0]) << 24) | (uchar(packed[1]) << 16) | (uchar(packed[2]) << 8) |
                        uchar(packed[3]));
        z_stream zs{};
        if (inflateInit2(&zs, gzip ? 31 : 15) != Z_OK) return false;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData() + skip));
        zs.avail_in = uInt(packed.size() - skip);
        char chunk[1 << 16];
        int rc = Z_OK;
        while (rc == Z_OK) {
            zs.next_out = reinterpret_cast<Bytef*>(chunk);
            zs.avail_out = sizeof chunk;
            rc = inflate(&zs, Z_NO_FLUSH);
            out.append(chunk, sizeof chunk - zs.avail_out);
        }
        inflateEnd(&zs);
        return rc == Z_STREAM_END;
    }

    QByteArray m_url, m_body;
    curl_slist* m_headers = nullptr;
    CURL* m_handle = nullptr;
    std::string m_reply;
    QCollator m_collator;
};

// The last listing request of `folder` the emulator logged: address, body and
// content type, or an empty address.
struct LoggedListing {
    QByteArray url, body, contentType;
};
LoggedListing lastListingOf(const EmulatorChild& emulator, const QString& folder) {
    Connection c(emulator.working);
    std::string reply;
    if (c.roundTrip("GET /__emulator/log HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", &reply, std::string::npos) < 0)
        return {};
    const QJsonArray requests =
        QJsonDocument::fromJson(QByteArray::fromStdString(reply)).object().value(QStringLiteral("requests")).toArray();
    const QString parent = QString(folder).replace(QLatin1Char('/'), QLatin1Char('\\'));
    for (qsizetype i = requests.size() - 1; i >= 0; --i) {
        const QJsonObject r = requests[i].toObject();
        if (!r.value(QStringLiteral("path")).toString().endsWith(QLatin1String("GetFolderFileList.aspx"))) continue;
        const QByteArray body = QByteArray::fromBase64(r.value(QStringLiteral("bodyBase64")).toString().toLatin1());
        if (!QUrl::fromPercentEncoding(body).contains(QStringLiteral("parentPath=") + parent + QLatin1Char('&')))
            continue;
        const QString listener = r.value(QStringLiteral("listener")).toString();
        const int port = listener == QLatin1String("webapp") ? emulator.web : emulator.working;
        const QString query = r.value(QStringLiteral("query")).toString();
        LoggedListing out;
        out.url =
            QStringLiteral("http://127.0.0.1:%1%2%3")
                .arg(port)
                .arg(r.value(QStringLiteral("path")).toString(), query.isEmpty() ? QString() : QLatin1Char('?') + query)
                .toUtf8();
        out.body = body;
        out.contentType =
            r.value(QStringLiteral("headers")).toObject().value(QStringLiteral("Content-Type")).toString().toUtf8();
        return out;
    }
    return {};
}

// The view's paints: waits until it has painted what a test says it shows
// (the view lays out its rows before it paints them).
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* viewport) : m_viewport(viewport) { viewport->installEventFilter(this); }

    // Runs the events until a paint that came when `shows` held has ended;
    // false after 600 s from `since`.
    bool waitFor(const std::function<bool()>& shows, Clock::time_point since) {
        const qint64 leftMs = qint64(600000 - secondsBetween(since, Clock::now()) * 1000);
        if (leftMs <= 0) return false;
        QEventLoop loop;
        QTimer late;
        late.setSingleShot(true);
        QObject::connect(&late, &QTimer::timeout, &loop, &QEventLoop::quit);
        late.start(int(leftMs));
        m_shows = shows;
        m_painted = false;
        m_loop = &loop;
        loop.exec();
        m_loop = nullptr;
        m_shows = nullptr;
        return m_painted;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_viewport || event->type() != QEvent::Paint || !m_shows || !m_shows()) return false;
        // Ended once the view's own paint has run (the filter comes first),
        // for this wait only.
        QTimer::singleShot(0, m_loop, [this] {
            m_painted = true;
            m_loop->quit();
        });
        return false;
    }

private:
    QWidget* m_viewport;
    std::function<bool()> m_shows;
    bool m_painted = false;
    QEventLoop* m_loop = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    int only = 0;
    for (int i = 0; i + 1 < options.rest.size(); ++i)
        if (options.rest[i] == QLatin1String("--files")) only = options.rest[i + 1].toInt();
    QList<QPair<QString, int>> folders;
    for (int files : kSizes)
        if (!only || files == only) folders.append({folderOf(files).mid(1), files});
    if (folders.isEmpty()) {
        std::fprintf(stderr, "--files takes 2000, 20000 or 100000\n");
        return 2;
    }
    QTemporaryDir work;
    const QString seed = work.filePath(QStringLiteral("seed.json"));
    if (!writeSeedWithLargeFolders(seed, folders) || !allowLargeListings(seed, kSizes[2] + 100)) {
        std::fprintf(stderr, "bench_server_folder_open: the seed was not written\n");
        return 1;
    }
    // Before any thread of this process.
    const EmulatorChild emulator =
        startEmulatorChild(work.filePath(QStringLiteral("data")).toStdString(), {}, {}, seed.toStdString());
    if (emulator.pid < 0) return 1;

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    printHeader(
        "bench_server_folder_open: a double-click on a folder of 2,000, 20,000 and 100,000 files vs libcurl, decode, "
        "parse and sort",
        options);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    const auto ann = seedUser("normal");
    if (!logOnToEmulator(bundle, emulator.working, ann)) fail("logon failed", emulator);
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    if (tree.InitSvrPathTree() != KespNoError) fail("the tree was not loaded", emulator);
    FMLogonController::setIsLogon(true);
    LoopWnd::install();

    server::FMSvrFileUIController pane;
    pane.setRootContents(pane.manager()->getAllRootNodes());
    pane.startProcessChangeThread();
    server::FMSvrFileUIView view(pane);
    view.resize(1000, 700);
    view.show();
    QTreeView* outline = view.outlineView();
    PaintWatch painted(outline->viewport());

    bool failed = false;
    for (const auto& [name, files] : folders) {
        const QString folder = QLatin1Char('/') + name;
        // Double-clicks the folder's row in "/" and waits until its rows show.
        const auto doubleClick = [&, folder, files]() -> Sample {
            pane.openFolder(QStringLiteral("/"));
            const int row = pane.findRowIndexByPath(folder);
            if (row < 0) return Sample{-1, 0.0};
            const QModelIndex index = pane.rowIndex(row);
            // The user double-clicks a row of "/" as shown: its paint is done
            // before the time starts.
            if (!painted.waitFor([&] { return pane.currentDirectory() == QLatin1String("/"); }, Clock::now()))
                return Sample{-1, 0.0};
            const Clock::time_point t0 = Clock::now();
            Q_EMIT outline->doubleClicked(index);
            // The open lists the folder before it returns; the view lays out
            // and paints its rows with the next events. A folder that stays
            // without its rows (a failed listing) is a failed run.
            if (!painted.waitFor([&] { return pane.currentDirectory() == folder && pane.proxy().rowCount() == files; },
                                 t0)) {
                std::fprintf(stderr, "%s: %d rows of %d not shown after 600 s\n", qPrintable(folder),
                             pane.proxy().rowCount(), files);
                return Sample{-1, 0.0};
            }
            return Sample{double(files), secondsBetween(t0, Clock::now())};
        };
        const auto firstOpen = [&, doubleClick]() -> Sample {
            tree.ClearSvrPathTree();
            if (tree.InitSvrPathTree() != KespNoError) return Sample{-1, 0.0};
            pane.setRootContents(pane.manager()->getAllRootNodes());
            return doubleClick();
        };
        // The pane's own request, as the emulator logged it.
        if (firstOpen().units < 0) fail("the folder did not open", emulator);
        const LoggedListing logged = lastListingOf(emulator, folder);
        if (logged.url.isEmpty()) fail("the pane's listing request was not found in the log", emulator);
        PlainListing plain(logged.url, logged.body, logged.contentType);
        const auto fetchParseSort = [&plain, files]() -> Sample {
            const Clock::time_point t0 = Clock::now();
            const bool fetched = plain.fetch();
            const int sorted = fetched ? plain.decodeParseSort() : -1;
            return Sample{sorted == files ? double(files) : -1, secondsBetween(t0, Clock::now())};
        };
        const auto parseSort = [&plain, files]() -> Sample {
            const Clock::time_point t0 = Clock::now();
            const int sorted = plain.decodeParseSort();
            return Sample{sorted == files ? double(files) : -1, secondsBetween(t0, Clock::now())};
        };
        if (fetchParseSort().units < 0) fail("the baseline's listing was not sorted whole", emulator);
        const Comparison first = compare(options, firstOpen, fetchParseSort);
        const Comparison again = compare(options, doubleClick, parseSort);
        const QByteArray firstWhat = QStringLiteral("%1 files: first open vs fetch + parse + sort").arg(files).toUtf8();
        const QByteArray againWhat = QStringLiteral("%1 files: reopen vs parse + sort").arg(files).toUtf8();
        printComparison(firstWhat.constData(), first, Reading::Cost, 1, "files/s");
        printComparison(againWhat.constData(), again, Reading::Cost, 1, "files/s");
        if (!first.failed && !again.failed)
            std::printf("  ours: first open %.2f us a file, reopen %.2f us a file\n", 1e6 / spreadOf(first.ours).median,
                        1e6 / spreadOf(again.ours).median);
        failed = failed || first.failed || again.failed;
    }
    pane.stopProcessChangeThread();
    curl_global_cleanup();
    printFooter();
    emulator.stop();
    return failed ? 1 : 0;
}
