// Resume records: the files other tools read back, the full list, what gets
// no entry, and when a download or an upload may go on.
#include <ResumeTransferMan.h>

#include <PropertyList.h>
#include <TestHome.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <utime.h>

namespace {

// In UTC, so that the times expected in the lists do not depend on the time zone of the machine.
const QDateTime kServerTime = QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30), Qt::UTC);
// Above the 131,072 bytes up to which a transfer gets no entry.
constexpr qint64 kBig = 200000;  // large enough to be resumed

// Stands in for the server's file tree: the lookup given to ResumeTransferMan answers from
// m_server, so a test changes what the server lists by calling serverFile again. The local files
// and the lists live under the test's own home.
class ResumeRecords : public ::testing::Test {
protected:
    void SetUp() override {
        ResumeTransferMan::setServerFileLookup(
            [this](const QString& path) -> std::optional<ResumeTransferMan::ServerFileState> {
                // Keys are stored in lower case and looked up in lower case, which makes server
                // paths match in any spelling. A path that is absent is answered with no value,
                // meaning the file is not in the tree.
                const auto found = m_server.constFind(path.toLower());
                if (found == m_server.constEnd()) return std::nullopt;
                return *found;
            });
    }
    // The lookup holds a pointer to this fixture, so it must be gone before the fixture is
    // destroyed.
    void TearDown() override { ResumeTransferMan::setServerFileLookup(nullptr); }

    // Inserting replaces an earlier state of the same path, which is how a test lets a server file
    // change.
    void serverFile(const QString& path, const QDateTime& time, quint64 size = kBig, bool encrypted = false) {
        m_server.insert(path.toLower(), {time, size, encrypted});
    }
    QString localFile(const QString& name, qint64 size, const QDateTime& time) {
        const QString path = QDir(m_home.path()).filePath(name);
        // An ASSERT cannot be used here, since the function returns a value. The time is set after
        // the write, because writing would move it to now.
        EXPECT_TRUE(vlmtest::writeFile(path, QByteArray(size, 'x')));
        setTime(path, time);
        return path;
    }
    static void setTime(const QString& path, const QDateTime& time) {
        // utime takes whole seconds, so a fraction in the given time is lost. Access and
        // modification time are both set.
        utimbuf times{time_t(time.toSecsSinceEpoch()), time_t(time.toSecsSinceEpoch())};
        ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
    }
    // The lists as python3's plistlib reads them: one line per entry, the
    // download list's, a line "--", the upload list's.
    QStringList readWithPython() {
        // A list file that does not exist prints no entries, and the "--" line appears anyway, so
        // the result always shows which list an entry came from.
        const QString script = QStringLiteral(
            "import os,plistlib,sys\n"
            "for i, f in enumerate(sys.argv[1:]):\n"
            "  if i: print('--')\n"
            "  for e in (plistlib.load(open(f,'rb')) if os.path.exists(f) else []):\n"
            "    print('%s|%s|%s|%s|%d' % (e['SvrFile'], e['LocFile'], e['SvrModifyDate'].isoformat(),"
            " e['LocModifyDate'].isoformat(), e['Offset']))\n");
        const QString scriptFile = QDir(m_home.path()).filePath(QStringLiteral("read.py"));
        vlmtest::writeFile(scriptFile, script.toUtf8());
        QByteArray out;
        EXPECT_EQ(vlmtest::runCommand(QStringLiteral("python3 '%1' '%2' '%3'")
                                          .arg(scriptFile, ResumeTransferMan::GetResumeDataPath(false),
                                               ResumeTransferMan::GetResumeDataPath(true)),
                                      &out),
                  0);
        return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The download list as this program reads it: the server paths.
    static QStringList downloadEntries() {
        // Paths come back in the order of the file, on which the test of the full list relies.
        QStringList paths;
        for (const QVariant& entry : vlm::plist::readFile(ResumeTransferMan::GetResumeDataPath(false)).toList())
            paths.append(entry.toMap().value(QStringLiteral("SvrFile")).toString());
        return paths;
    }

    vlmtest::TestHome m_home;
    vlmtest::FixtureBundle m_bundle;
    QMap<QString, ResumeTransferMan::ServerFileState> m_server;
};

TEST_F(ResumeRecords, ListsAreXmlPropertyListsThatOtherToolsRead) {
    const QDateTime local(QDate(2024, 4, 30), QTime(8, 0, 1), Qt::UTC);
    const QString big = localFile(QStringLiteral("big.iso"), kBig, local);
    // A server time with a fraction is stored in whole seconds.
    serverFile(QStringLiteral("/Docs/big.iso"), kServerTime.addMSecs(700));
    // An upload is recorded with the time of the server's ".part", not of the final name; the
    // extra 5 seconds make that visible as 10:20:35 in the expected line.
    serverFile(QStringLiteral("/Docs/Up.bin.part"), kServerTime.addSecs(5));
    const QString up = localFile(QStringLiteral("up.bin"), kBig, local);

    // 5 x 2^32 does not fit in 32 bits. The entry is overwritten below under another spelling of
    // the path, so the list must show the newer spelling and 262,144.
    ASSERT_TRUE(ResumeTransferMan::ModifyLogData(QStringLiteral("/Docs/big.iso"), big, quint64(5) << 32, false, false));
    ASSERT_TRUE(ResumeTransferMan::ModifyLogData(QStringLiteral("/Docs/Up.bin"), up, 131072, true, false));
    // Written again: replaced, not added.
    ASSERT_TRUE(ResumeTransferMan::ModifyLogData(QStringLiteral("/docs/BIG.iso"), big, 262144, false, false));

    serverFile(QStringLiteral("/Docs/gone.iso"), kServerTime);
    ASSERT_TRUE(ResumeTransferMan::ModifyLogData(QStringLiteral("/Docs/gone.iso"), big, 7, false, false));
    // Deleting also ignores the case of the server path; an entry left behind would add a third
    // one to the lists read below.
    ResumeTransferMan::DeleteLogData(QStringLiteral("/DOCS/GONE.iso"), big, false);

    EXPECT_TRUE(ResumeTransferMan::GetResumeDataPath(false).startsWith(m_home.dataHome() + "/Velmora/Resume/"));
    EXPECT_TRUE(vlmtest::readFile(ResumeTransferMan::GetResumeDataPath(false)).startsWith("<?xml"));
    EXPECT_EQ(readWithPython(),
              (QStringList{QStringLiteral("/docs/BIG.iso|%1|2024-05-01T10:20:30|2024-04-30T08:00:01|262144").arg(big),
                           QStringLiteral("--"),
                           QStringLiteral("/Docs/Up.bin|%1|2024-05-01T10:20:35|2024-04-30T08:00:01|131072").arg(up)}));
}

TEST_F(ResumeRecords, AFullListMakesRoomByDroppingTheOldest) {
    // One turn more than the list can hold: the entry for f0 has to go when the last one is
    // written.
    for (int i = 0; i <= ResumeTransferMan::kMaxEntries; ++i) {
        const QString server = QStringLiteral("/Docs/f%1.bin").arg(i);
        serverFile(server, kServerTime);
        const QString local = localFile(QStringLiteral("f%1.bin").arg(i), kBig, kServerTime);
        ASSERT_TRUE(ResumeTransferMan::ModifyLogData(server, local, quint64(i), false, false));
    }
    const QStringList entries = downloadEntries();
    // Fatal on purpose, since first() and last() must not be called on an empty list.
    ASSERT_EQ(entries.size(), ResumeTransferMan::kMaxEntries);
    EXPECT_EQ(entries.first(), QStringLiteral("/Docs/f1.bin")) << "the oldest entry was kept";
    EXPECT_EQ(entries.last(), QStringLiteral("/Docs/f%1.bin").arg(ResumeTransferMan::kMaxEntries));
}

TEST_F(ResumeRecords, NoEntryForATransferThatCannotGoOn) {
    // Exactly 131,072 bytes, the largest size that is still refused.
    const QString small = localFile(QStringLiteral("small.txt"), 131072, kServerTime);
    const QString big = localFile(QStringLiteral("big.bin"), kBig, kServerTime);
    serverFile(QStringLiteral("/Docs/small.txt"), kServerTime, 131072);
    // Listed so that the upload case is refused for its size and not because the ".part" is
    // missing.
    serverFile(QStringLiteral("/Docs/small.txt.part"), kServerTime, 10);
    // Not flagged as encrypted, so the path alone must rule it out; the file in the share below is
    // ruled out by its flag instead.
    serverFile(QStringLiteral("/My Documents/My Encrypted Data/big.bin"), kServerTime);
    serverFile(QStringLiteral("//bob/Secret/big.bin"), kServerTime, kBig, true);
    serverFile(QStringLiteral("/Docs/big.bin"), QDateTime());
    struct Case {
        const char* name;
        QString server, local;
        bool isUpload;
    };
    const Case cases[] = {
        {"a download of at most 131,072 bytes", QStringLiteral("/Docs/small.txt"), small, false},
        {"an upload of at most 131,072 bytes", QStringLiteral("/Docs/small.txt"), small, true},
        {"the own encrypted folder", QStringLiteral("/My Documents/My Encrypted Data/big.bin"), big, false},
        {"a share's encrypted folder", QStringLiteral("//bob/Secret/big.bin"), big, false},
        {"a server file not in the tree", QStringLiteral("/Docs/gone.bin"), big, false},
        {"a server file without a time", QStringLiteral("/Docs/big.bin"), big, false},
        {"no local file", QStringLiteral("/Docs/small.txt"), QDir(m_home.path()).filePath("none"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ResumeTransferMan::ModifyLogData(c.server, c.local, 1000, c.isUpload, false));
    }
    // A refused entry must not leave an empty list file behind either.
    EXPECT_FALSE(QFileInfo::exists(ResumeTransferMan::GetResumeDataPath(false)));
    EXPECT_FALSE(QFileInfo::exists(ResumeTransferMan::GetResumeDataPath(true)));
}

TEST_F(ResumeRecords, DownloadGoesOnFromThePartWhileTheServerFileIsUnchanged) {
    // Only the ".part" is created, never this file itself, and the entry is still accepted: a
    // running download has no finished local file yet.
    const QString local = QDir(m_home.path()).filePath(QStringLiteral("movie.mp4"));
    serverFile(QStringLiteral("/Video/movie.mp4"), kServerTime.addMSecs(250));
    localFile(QStringLiteral("movie.mp4.part"), 300000, kServerTime);
    ResumeTransferMan::NoteDownloadPart(local + ".part");  // the download's own
    ASSERT_TRUE(ResumeTransferMan::ModifyLogData(QStringLiteral("/Video/movie.mp4"), local, 262144, false, false));

    // The size of the ".part", not the recorded offset; a time with another
    // fraction of the same second is the same time.
    serverFile(QStringLiteral("/Video/movie.mp4"), kServerTime.addMSecs(900));
    // The recorded time had 250 ms and the present one has 900 ms. Both are cut to second 30;
    // rounding would turn the second into 31 and refuse to go on.
    EXPECT_EQ(ResumeTransferMan::CheckResume(QStringLiteral("/Video/movie.mp4"), local, false, false), 300000u);
    // Changed on the server since.
    serverFile(QStringLiteral("/Video/movie.mp4"), kServerTime.addSecs(1));
    EXPECT_EQ(ResumeTransferMan::CheckDownloadResume(QStringLiteral("/Video/movie.mp4"), local, false), 0u);
    // No ".part" any more.
    serverFile(QStringLiteral("/Video/movie.mp4"), kServerTime);
    // The server time was put back first, so the missing ".part" is the only reason left for the
    // 0.
    QFile::remove(local + ".part");
    EXPECT_EQ(ResumeTransferMan::CheckDownloadResume(QStringLiteral("/Video/movie.mp4"), local, false), 0u);
    // No entry.
    EXPECT_EQ(ResumeTransferMan::CheckDownloadResume(QStringLiteral("/Video/other.mp4"), local, false), 0u);
}

// Unlike a download, an upload goes on from the recorded offset: 393,216 is expected although the
// ".part" is listed with 200,000 bytes.
TEST_F(ResumeRecords, UploadGoesOnWhenThePartIsTheOneRecordedAndTheLocalFileUnchanged) {
    const QDateTime localTime(QDate(2024, 4, 1), QTime(9, 0, 0), Qt::UTC);
    const QString local = localFile(QStringLiteral("up.bin"), kBig, localTime);
    serverFile(QStringLiteral("/Docs/up.bin.part"), kServerTime);
    ASSERT_EQ(ResumeTransferMan::NoteUploadStart(QStringLiteral("/Docs/up.bin"), local), 0u);  // the upload's own
    ASSERT_TRUE(ResumeTransferMan::ModifyLogData(QStringLiteral("/Docs/up.bin"), local, 393216, true, false));

    // The ".part" as listed now, seconds away from the recorded time (span 3).
    const std::pair<qint64, bool> spans[] = {
        {0, true},    {3, true},    {-3, true},    {4, false},   {10, false},   {3596, false},
        {3597, true}, {3600, true}, {-3601, true}, {3603, true}, {3604, false}, {100000, false},
    };
    // A difference passes within 3 seconds of zero or of one hour, in either direction: 3,597 to
    // 3,603 passes, 3,596 and 3,604 do not. A refusal must leave the entry in place, because the
    // rows after 3,596 resume again from the same record.
    for (const auto& [seconds, resumes] : spans) {
        serverFile(QStringLiteral("/Docs/up.bin.part"), kServerTime.addSecs(seconds));
        EXPECT_EQ(ResumeTransferMan::CheckUploadResume(QStringLiteral("/Docs/up.bin"), local, false),
                  resumes ? 393216u : 0u)
            << seconds << " s off";
    }
    serverFile(QStringLiteral("/Docs/up.bin.part"), kServerTime);
    // The local file gets no such tolerance: 2 seconds would pass for the ".part" but mean a
    // changed file here.
    setTime(local, localTime.addSecs(2));  // changed since
    EXPECT_EQ(ResumeTransferMan::CheckUploadResume(QStringLiteral("/Docs/up.bin"), local, false), 0u);
    setTime(local, localTime);
    // Removed by its lower-case key, the form in which serverFile stores it. The local time is
    // restored just before, so only the missing ".part" can cause the 0.
    m_server.remove(QStringLiteral("/docs/up.bin.part"));  // no ".part" listed
    EXPECT_EQ(ResumeTransferMan::CheckUploadResume(QStringLiteral("/Docs/up.bin"), local, false), 0u);
}

}  // namespace
