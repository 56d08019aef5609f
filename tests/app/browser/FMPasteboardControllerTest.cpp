/*
 * Checks what a pasteboard controller writes and reads back through two backends, one in memory
 * and one on the system clipboard. A shared set of reading rules runs against both, with a
 * callback that puts foreign content in place because each backend takes it through a different
 * object. The steps share one board, and each write replaces what the step before left, so their
 * order matters. The clipboard test also looks at the raw formats offered to other programs.
 */
#include "browser/DragTypes.h"
#include "browser/FMPasteboardController.h"
#include "browser/widgets/ClipboardBackend.h"

#include "ScriptedPane.h"

#include <GuiApplication.h>
#include <QtPrinters.h>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QUrl>

namespace {

using browser::FMPasteboardController;

// A space, a # and a % have to be escaped in a file URL, so a missed encoding or decoding shows up
// as a wrong path.
FileAttributeNodes threeNodes() {
    return {vlmtest::fileNode("/h/b c.txt"), vlmtest::fileNode("/h/a#1"), vlmtest::fileNode("/h/100%")};
}

// What the clipboard gives for each kind of content, on the system
// clipboard and in memory alike.
void expectTheReadingRules(FMPasteboardController& board, const std::function<void(QMimeData*)>& setOther) {
    // Where a read is expected to set the flag, the flag first gets the opposite value, so the
    // check proves that the read wrote it. Here the read must not touch it, so it starts true and
    // stays true.
    bool local = true;
    // Nothing of ours and nothing of files: nothing, the flag left alone.
    board.addStringToPastBoard(QStringLiteral("https://example.com/s/abc"));
    EXPECT_EQ(board.readFromPastBoard(&local), QStringList());
    EXPECT_TRUE(local);
    EXPECT_EQ(board.recordCountOfPasteBoard(), 0);
    EXPECT_EQ(board.readStringFromPastBoard(), QStringLiteral("https://example.com/s/abc"));

    // Three local nodes: three file paths in order.
    board.addToPastBoard(threeNodes(), true);
    local = false;
    EXPECT_EQ(board.readFromPastBoard(&local), QStringList({"/h/b c.txt", "/h/a#1", "/h/100%"}));
    EXPECT_TRUE(local);
    EXPECT_EQ(board.recordCountOfPasteBoard(), 3);

    // Server paths.
    board.addToPastBoard({vlmtest::fileNode("\\Docs\\a b"), vlmtest::fileNode("\\Docs\\c")}, false);
    local = true;
    EXPECT_EQ(board.readFromPastBoard(&local), QStringList({"\\Docs\\a b", "\\Docs\\c"}));
    EXPECT_FALSE(local);
    EXPECT_EQ(board.recordCountOfPasteBoard(), 2);

    // Another program's copied files: file URLs, or a desktop file
    // manager's "cut" (read as a copy).
    auto* uris = new QMimeData;
    // The web URL between the two files is dropped, so three URLs give two paths and a record
    // count of 2.
    uris->setUrls({QUrl::fromLocalFile("/x/one"), QUrl(QStringLiteral("https://example.com/not-a-file")),
                   QUrl::fromLocalFile("/x/two words")});
    setOther(uris);
    local = false;
    EXPECT_EQ(board.readFromPastBoard(&local), QStringList({"/x/one", "/x/two words"}));
    EXPECT_TRUE(local);
    EXPECT_EQ(board.recordCountOfPasteBoard(), 2);
    auto* cut = new QMimeData;
    // The first line is the verb and the rest are URLs; %20 must come back as a space.
    cut->setData(QStringLiteral("x-special/gnome-copied-files"), "cut\nfile:///x/three%20words\nfile:///x/four");
    setOther(cut);
    local = false;
    EXPECT_EQ(board.readFromPastBoard(&local), QStringList({"/x/three words", "/x/four"}));
    EXPECT_TRUE(local);
    EXPECT_EQ(board.recordCountOfPasteBoard(), 2);
}

TEST(FMPasteboardControllerTest, ReadsOursAndOtherProgramsContentInMemory) {
    auto backend = std::make_unique<browser::MemoryPasteboardBackend>();
    // Taken before the move, which leaves the unique_ptr empty. The pointer is good only as long
    // as the backend handed to the board lives.
    browser::MemoryPasteboardBackend* memory = backend.get();
    FMPasteboardController board(std::move(backend));
    EXPECT_EQ(board.readFromPastBoard(nullptr), QStringList());  // nothing declared at start
    expectTheReadingRules(board, [memory](QMimeData* data) { memory->setMimeData(data); });
}

TEST(FMPasteboardControllerTest, WritesForDesktopFileManagersOnTheSystemClipboard) {
    vlmtest::guiApplication();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("the user's own text"));
    FMPasteboardController board(std::make_unique<browser::ClipboardBackend>());
    // Made, the controller leaves the user's clipboard alone.
    EXPECT_EQ(clipboard->text(), QStringLiteral("the user's own text"));

    board.addToPastBoard(threeNodes(), true);
    const QMimeData* data = clipboard->mimeData();
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasFormat(QLatin1String(browser::kLocPasteboardType)));
    EXPECT_EQ(data->urls(), QList<QUrl>({QUrl::fromLocalFile("/h/b c.txt"), QUrl::fromLocalFile("/h/a#1"),
                                         QUrl::fromLocalFile("/h/100%")}));
    EXPECT_EQ(data->data(QStringLiteral("x-special/gnome-copied-files")),
              QByteArray("copy\nfile:///h/b%20c.txt\nfile:///h/a%231\nfile:///h/100%25"));

    board.addToPastBoard({vlmtest::fileNode("\\S\\x")}, false);
    // Fetched from the clipboard again, since the new write replaced the content that the earlier
    // pointer was taken for.
    EXPECT_EQ(clipboard->mimeData()->data(QLatin1String(browser::kServerPathsType)), QByteArray("\\S\\x"));
    EXPECT_FALSE(clipboard->mimeData()->hasUrls());

    expectTheReadingRules(board, [clipboard](QMimeData* data) { clipboard->setMimeData(data); });
}

}  // namespace
