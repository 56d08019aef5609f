// The texts the window shows about work that ended: the status line and the
// event log after sync passes that ended well and ended badly, and the
// server pane's note on a folder larger than one listing.
#include "ProgramSyncTask.h"
#include "ProgramWindowFixture.h"

#include "shell/FMGlobalFunction.h"
#include "shell/SyncTaskInfo.h"
#include "sync/ManageSyncTask.h"
#include "sync/SyncTaskStates.h"

#include <APISettings.h>
#include <Emulator.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>

#include <algorithm>

namespace {

using vlmtest::ProgramWindowTest;

class WindowStatusTextsTest : public ProgramWindowTest {
protected:
    QString transferStatus() const { return transferView()->statusTextField()->text(); }
    // The event log's lines written since `from` (bytes).
    static QStringList eventLogSince(qint64 from) {
        QFile file(FMGlobalFunction::getSyncTaskEventLogFilePath());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(from)) return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Whether a line (after its time) is the text.
    static bool hasLine(const QStringList& lines, const QString& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.endsWith(text); });
    }
    static qint64 eventLogSize() { return QFileInfo(FMGlobalFunction::getSyncTaskEventLogFilePath()).size(); }
    // Whether the label shows its whole text: on one line, or wrapped on as
    // many as it has.
    static bool shownWhole(const QLabel* label) {
        if (label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width()) return true;
        return label->wordWrap() && label->height() >= label->heightForWidth(label->width());
    }
};

// Each pass ends its lines in the event log with a line that is true for
// every ending; the status line says how it ended: the task's state beside
// its folders when the pass failed (a listing refused, the server folder
// gone), and the same ending line when it went well; at the window's first
// size the line shows the whole text, the reason too.
TEST_F(WindowStatusTextsTest, ThePassEndingIsToldAsItWas) {
    window().resize(m_firstSize);
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    // A folder as deep as users keep them.
    const QString local = m_home.path() + QStringLiteral("/Documents/Projects of the northern region/synced");
    const QString server = QStringLiteral("/Documents/Synced");
    const auto task = vlmtest::addSyncTask(local, server);
    ASSERT_TRUE(task);

    const QString ended = QStringLiteral("Synchronization of %1 with %2 ended.").arg(server, local);
    const QString failed = QStringLiteral("Synchronization of %1 with %2: %3").arg(server, local);
    const struct {
        const char* name;
        std::function<void()> arrange;
        int state;
        QString status;
    } cases[] = {
        {"whole", [] {}, foldersync::kSyncFinished, ended},
        {"listing refused",
         [this] {
             vlmtest::EmulatorFault fault;
             fault.forcedStatus = 9;
             fault.forcedStatusCount = -1;
             m_emu.setFault(QStringLiteral("/api/file/GetFolderFileList.aspx"), QStringLiteral("\\Documents\\Synced"),
                            fault);
         },
         foldersync::kSyncHasError, failed.arg("Finished with errors")},
        {"server folder gone",
         [this, server] {
             m_emu.clearFaults();
             ASSERT_EQ(TransferApiUtil::DeletePaths({server}, nullptr, true, nullptr), 0u);
         },
         foldersync::kSyncNoExistSvr, failed.arg("The server folder does not exist")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.arrange());
        const qint64 logFrom = eventLogSize();
        // Sync now, as the task list window's button asks it (the
        // scheduler's cycle left out).
        ASSERT_TRUE(task->startBackupSyncTask());
        ASSERT_TRUE(waitFor([&] { return hasLine(eventLogSince(logFrom), ended); }, 20000))
            << eventLogSince(logFrom).join('\n').toStdString();
        EXPECT_TRUE(waitFor([&] { return !task->IsSyncTaskWorking(); }));
        EXPECT_EQ(task->pTaskInfo().mTaskState(), c.state);
        EXPECT_TRUE(eventLogSince(logFrom).last().endsWith(ended)) << eventLogSince(logFrom).last().toStdString();
        EXPECT_FALSE(hasLine(eventLogSince(logFrom), QStringLiteral("Finished synchronizing")));
        EXPECT_TRUE(waitFor([&] { return transferStatus() == c.status; }, 5000)) << transferStatus().toStdString();
        const QLabel* line = transferView()->statusTextField();
        EXPECT_TRUE(waitFor([&] { return shownWhole(line); }, 5000))
            << line->width() << "x" << line->height() << ": " << line->text().toStdString();
    }
    m_emu.clearFaults();
}

// A folder that fills one listing: the note names it as the pane does and
// counts the rows the pane shows of it (the listing's hidden items are not
// shown).
TEST_F(WindowStatusTextsTest, TheNoteOfACutListingNamesTheFolderAsShownAndCountsItsRows) {
    ASSERT_NO_FATAL_FAILURE(logOn(m_emu.normalUser()));
    // The service's count per listing lowered, and My Storage listed again
    // (as after the toolbar's refresh).
    m_emu.overrideSetting(QStringLiteral("RETURN_MAXSUBPATHCOUNT"), QStringLiteral("4"));
    APISettings::sharedInstance().reset();
    ASSERT_EQ(APISettings::sharedInstance().GetSettingInfo(), 0);
    ASSERT_EQ(TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/"), true), KespNoError);
    ASSERT_NO_FATAL_FAILURE(openServerFolder(QStringLiteral("Documents")));
    ASSERT_NO_FATAL_FAILURE(openServerFolder(QString()));
    // Folders first, by name: Documents, Empty, "Fotos ..." and the hidden
    // Private.
    EXPECT_EQ(rowNames(serverTree()), (QStringList{"Documents", "Empty", QStringLiteral("Fotos \u65e5\u672c")}));
    EXPECT_TRUE(waitFor(
        [this] { return statusLine() == QStringLiteral("\u201cMy Storage\u201d shows only its first 3 items."); },
        3000))
        << statusLine().toStdString();
    // Documents holds three: one listing holds it whole.
    ASSERT_NO_FATAL_FAILURE(openServerFolder(QStringLiteral("Documents")));
    EXPECT_TRUE(waitFor([this] { return statusLine().isEmpty(); }, 3000)) << statusLine().toStdString();
}

}  // namespace
