/*
 * Shows real message boxes and runs small shell scripts in place of the desktop's opener, then
 * checks what came back. A modal box blocks the call that shows it, so a test first arms a polling
 * timer with whenBoxShows; the timer fires in the box's own event loop, looks at the box and
 * clicks a button, and then the call returns its code. Opener tests write an executable script
 * into the temporary home, hand it to setOpener and wait for the file, log line, box or signal
 * that follows. The fixture installs the presenter before each test and takes it away again before
 * the presenter is destroyed.
 */
#include "shell/LaunchedEditors.h"
#include "shell/widgets/NSButton+TextColor.h"
#include "shell/widgets/QtPresenter.h"

#include <CapturedStderr.h>
#include <GuiApplication.h>
#include <LoadString.h>
#include <MainThread.h>
#include <ManageDebugLog.h>
#include <ScopedEnv.h>
#include <StringFormat.h>
#include <TestHome.h>
#include <VLMMessagebox.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <functional>
#include <thread>

#include <sys/stat.h>

namespace {

// Qt needs its application object before the first widget is made. The fixture calls this in
// SetUp; the button test at the end has no fixture and calls it itself.
QApplication& application() { return vlmtest::guiApplication(); }

// Waits on the GUI thread for the next modal message box and acts on it.
void whenBoxShows(std::function<void(QMessageBox*)> act) {
    // On the heap because this function returns before the box exists. The timer deletes itself
    // after the first box it acts on; until then it keeps polling, so each call needs a box of its
    // own.
    auto* timer = new QTimer;
    timer->setInterval(5);
    // The function object is copied into the connection, but what it captures by reference stays
    // in the test and must live until the box is closed.
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A box that is not visible yet has no final layout; returning leaves the timer running
        // for another look 5 ms later.
        if (!box || !box->isVisible()) return;
        // Stopped before acting, so that a further tick cannot act on the same box twice. The
        // deletion is deferred because this code runs inside the timer's own signal.
        timer->stop();
        timer->deleteLater();
        act(box);
    });
    timer->start();
}

// The title must match exactly, case included: "NO" in style 4 and "No" in style 2 are different
// titles here. Gives null when no button matches.
QPushButton* buttonTitled(QMessageBox* box, const QString& title) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == title) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

class QtPresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        // The texts are shared by the whole process. Dropping them keeps what an earlier test
        // loaded from its own bundle out of this one.
        LoadString::shareLoadString().reset();
        Presenter::install(&presenter);
    }
    void TearDown() override {
        // The installed pointer refers to a member of this fixture, so it is cleared before the
        // members are destroyed.
        Presenter::install(nullptr);
        LoadString::shareLoadString().reset();
    }
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    QtPresenter presenter;
};

TEST_F(QtPresenterTest, EachButtonOfStyleFour) {
    const QStringList titles = VLMMessagebox::AddButtonsWithStyle(4);  // Yes, Yes to all, NO, Cancel
    // Result codes in the order of the titles: the first button gives 3, the second 10, the third
    // 4 and Cancel 1.
    const int expected[] = {3, 10, 4, 1};
    for (int i = 0; i < titles.size(); ++i) {
        SCOPED_TRACE(titles[i].toStdString());
        bool inspected = false;
        // The references stay valid because the message box call below returns only after this has
        // clicked a button.
        whenBoxShows([&, i](QMessageBox* box) {
            inspected = true;
            EXPECT_EQ(box->text(), "Replace?");
            EXPECT_EQ(box->informativeText(), "a.txt exists");
            // Buttons laid out left to right in the given order, the first as default.
            QList<int> xs;
            for (const QString& t : titles) {
                QPushButton* b = buttonTitled(box, t);
                ASSERT_NE(b, nullptr);
                // The buttons may sit in a nested widget, so their positions are mapped to the box
                // before their x values are compared.
                xs << b->mapTo(box, QPoint(0, 0)).x();
            }
            EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end())) << "buttons out of order";
            EXPECT_EQ(box->defaultButton(), buttonTitled(box, titles[0]));
            EXPECT_EQ(box->escapeButton(), buttonTitled(box, "Cancel"));
            ASSERT_NE(box->checkBox(), nullptr);
            EXPECT_FALSE(box->checkBox()->isChecked());
            EXPECT_EQ(box->checkBox()->text(), "For all items");
            // Only the second run ticks the check box, so the other runs show the plain codes.
            if (i == 1) box->checkBox()->setChecked(true);
            buttonTitled(box, titles[i])->click();
        });
        const int code = VLMMessagebox::InitWithMessage("Replace?", "a.txt exists", 4, "For all items");
        EXPECT_TRUE(inspected);
        // The ticked box changes the second button's code from 10 to 11; the other three runs
        // expect the table's value unchanged.
        EXPECT_EQ(code, i == 1 ? 11 : expected[i]);
    }
}

TEST_F(QtPresenterTest, EscapePressesCancel) {
    whenBoxShows([](QMessageBox* box) {
        // Sent straight to the box, so the test does not depend on which widget has the keyboard
        // focus. The event can live on the stack because sendEvent delivers it before returning.
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(box, &esc);
    });
    // 1 is the code that Cancel gives in the style 4 test too, so Escape cannot be told apart from
    // a click on Cancel.
    EXPECT_EQ(VLMMessagebox::InitWithMessage("", "Try again?", 3), 1);
}

TEST_F(QtPresenterTest, ServiceTextsShowAsPlainText) {
    // A refusal or error text of the service may hold markup; the box shows it
    // as written, with no link to follow.
    const QString markup = QStringLiteral("<b>Denied</b> <a href=\"https://example.invalid/\">fix it</a>");
    bool inspected = false;
    whenBoxShows([&](QMessageBox* box) {
        inspected = true;
        const QList<QLabel*> labels = box->findChildren<QLabel*>();
        int shown = 0;
        for (QLabel* label : labels) {
            // The box can hold other labels, such as the one for its icon; only the two that carry
            // the given texts matter.
            if (label->text() != markup && label->text() != QStringLiteral("<i>x</i>")) continue;
            ++shown;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            EXPECT_FALSE(label->openExternalLinks());
        }
        // Without this count the loop would also pass if it had matched no label at all. The two
        // are the message and the informative text.
        EXPECT_EQ(shown, 2);
        box->buttons().first()->click();
    });
    EXPECT_EQ(VLMMessagebox::InitWithMessage(QStringLiteral("<i>x</i>"), markup, 0), 0);
    EXPECT_TRUE(inspected);
}

// The box is titled with the program's display name, takes its icon from
// the message's style, and is wide enough for a sentence to stand on one line
// (a long text wraps at a readable width).
TEST_F(QtPresenterTest, TitleIconAndWidthFollowTheMessage) {
    // SetUp has already reset the texts, but the product name is put into the bundle only now, so
    // they are reset once more to be read from it.
    bundle.setStrings(QStringLiteral("common"), {{"productName", "Velmora FileManager"}});
    LoadString::shareLoadString().reset();
    const QString sentence = QStringLiteral("Thank you, your message has been sent.");
    const QString longText = sentence.repeated(8);
    const struct {
        int style;
        QString text;
        QMessageBox::Icon icon;
    } cases[] = {
        {0, sentence, QMessageBox::Information},
        {2, sentence, QMessageBox::Question},
        {3, sentence, QMessageBox::Warning},
        {0, longText, QMessageBox::Information},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        bool inspected = false;
        whenBoxShows([&](QMessageBox* box) {
            inspected = true;
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Velmora FileManager"));
            EXPECT_EQ(box->icon(), c.icon);
            // This is the object name Qt itself gives to the informative text's label; the box has
            // no accessor for that label.
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
            ASSERT_NE(label, nullptr);
            // Measured with the label's own font, so the expectation holds with whatever font the
            // machine has. The measured width, not the table, decides which branch below applies.
            const int textWidth = label->fontMetrics().horizontalAdvance(c.text);
            if (textWidth <= QtPresenter::kReadableTextWidth) {
                EXPECT_GE(label->width(), textWidth) << "the sentence wraps";
            } else {
                // A wrapped label may be up to 40 pixels narrower than the readable width.
                EXPECT_GE(label->width(), QtPresenter::kReadableTextWidth - 40);
                // The label must be tall enough for all its wrapped lines at the width it got, or
                // the end of the text would be cut off.
                EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            }
            box->buttons().first()->click();
        });
        VLMMessagebox::InitWithMessage(QStringLiteral(""), c.text, c.style);
        EXPECT_TRUE(inspected);
    }
}

TEST_F(QtPresenterTest, WorkerBlocksUntilTheGuiThreadAnswers) {
    // -100 stands for "no answer yet" and must differ from every code a button can give. Atomic,
    // because the worker writes it while this thread reads it.
    std::atomic<int> code{-100};
    std::atomic<bool> shownOnGui{false};
    // The worker may ask before the timer below is armed. That does no harm: this thread handles
    // neither the request nor the timer until it processes events in the loop further down.
    std::thread worker([&] { code = VLMMessagebox::InitWithMessage("", "Question", 2); });
    whenBoxShows([&](QMessageBox* box) {
        shownOnGui = QThread::currentThread() == QApplication::instance()->thread();
        // Still waiting while the box is open.
        EXPECT_EQ(code.load(), -100);
        buttonTitled(box, "No")->click();
    });
    // The GUI thread has to keep processing events here, since the worker's box and the timer both
    // run on it. Joining the worker first would leave both threads waiting for each other.
    QElapsedTimer t;
    t.start();
    while (code.load() == -100 && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_TRUE(shownOnGui);
    EXPECT_EQ(code.load(), 4);
}

TEST_F(QtPresenterTest, GuiThreadRunsInline) {
    // The call comes from the GUI thread itself, so it must show the box directly; posting the
    // request and waiting for it would block the very thread that has to serve it.
    whenBoxShows([](QMessageBox* box) { buttonTitled(box, "Refresh")->click(); });
    EXPECT_EQ(VLMMessagebox::InitWithMessage("", "Changed", 8), 13);
}

// An opener that fails writes the address (with a live session id) to its
// error output: that goes to the debug log, masked, and nothing of it to the
// program's terminal.
TEST_F(QtPresenterTest, TheOpenersOutputGoesToTheDebugLogMasked) {
    const QString opener = home.path() + "/failing-opener.sh";
    {
        QFile f(opener);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Two lines go to the error output, one with the address and one without, so both the
        // masking and the plain copying can be checked. The status 4 is what the loop below looks
        // for.
        f.write("#!/bin/sh\necho \"cannot open $1\" >&2\necho 'no browser for user-annika-7'\nexit 4\n");
        // Closed before the script is run, so its text is completely written and the system does
        // not refuse to execute a file still open for writing.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    presenter.setOpener(opener);
    ManageDebugLog& log = ManageDebugLog::shareManageDebugLog();
    const QString captured = home.path() + "/stderr.txt";
    QByteArray logText;
    {
        // The capture covers the opener's whole run; the block ends it before the captured file is
        // read.
        vlmtest::CapturedStderr capture(captured);
        // True means only that the opener was started: this one goes on to fail with status 4.
        ASSERT_TRUE(presenter.openAddress("https://www.example.com/autologon.aspx?sesID=LIVESESSION42&x=1"));
        QElapsedTimer t;
        t.start();
        // The line about the end shows that the opener is done. Events must be processed meanwhile
        // for its output to be picked up, and the log is given time to reach the file before each
        // reading.
        while (!logText.contains("ended with status 4") && t.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            log.waitUntilWritten(1000);
            logText = vlmtest::readFile(log.getDebugFilePath());
        }
    }
    EXPECT_TRUE(logText.contains("failing-opener.sh: cannot open https://www.example.com/autologon.aspx?sesID=***"))
        << logText.toStdString();
    // A line without an address reaches the log unchanged, prefixed like the first with the
    // script's name.
    EXPECT_TRUE(logText.contains("failing-opener.sh: no browser for user-annika-7"));
    EXPECT_FALSE(logText.contains("LIVESESSION42"));
    const QByteArray terminal = vlmtest::readFile(captured);
    EXPECT_FALSE(terminal.contains("LIVESESSION42")) << terminal.toStdString();
    // Even the harmless second line must stay off the terminal, so the opener's output as a whole
    // is diverted, not just masked.
    EXPECT_FALSE(terminal.contains("annika-7")) << terminal.toStdString();
}

TEST_F(QtPresenterTest, OpensOnlyWebAddressesAsOneArgument) {
    const QString record = home.path() + "/args.txt";
    const QString opener = home.path() + "/opener.sh";
    {
        QFile f(opener);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Prints each argument in brackets on a line of its own. The list is written under another
        // name and then renamed, so the waiting test sees args.txt only once it is complete.
        f.write(
            "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$(dirname \"$0\")/args.tmp\"\n"
            "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    presenter.setOpener(opener);
    // Other schemes, a path without a scheme and an http address without a host are all refused.
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "/relative/page.aspx",
                                "mailto:a@example.com", "http://", "ftp://example.com/x"})
        EXPECT_FALSE(presenter.openAddress(refused)) << refused;
    // The refusals must also have no effect: no record means that the opener has written no
    // arguments for them.
    EXPECT_FALSE(QFile::exists(record));

    // The address holds a command substitution, a space and a semicolon. A shell on the way would
    // split it or run the command.
    ASSERT_TRUE(presenter.openAddress("https://www.example.com/a.aspx?x=1&y=$(touch pwned) b;c"));
    // Sleeping is enough here: the opener is a process of its own and writes its record without
    // this thread's event loop.
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(record) && t.elapsed() < 10000) QThread::msleep(10);
    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray args = f.readAll();
    // One newline means one argument; an address split at its space would give at least two lines.
    EXPECT_EQ(args.count('\n'), 1) << args.constData();
    EXPECT_TRUE(args.startsWith("[https://www.example.com/a.aspx?x=1&y=")) << args.constData();
    // A substitution that was run would create "pwned" in the working directory, which may be the
    // test's own or the home.
    EXPECT_FALSE(QFile::exists(QDir::currentPath() + "/pwned"));
    EXPECT_FALSE(QFile::exists(home.path() + "/pwned"));
}

TEST_F(QtPresenterTest, OpensALocalFileByItsUriAsOneArgument) {
    const QString opener = home.path() + "/opener.sh";
    {
        QFile f(opener);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$(dirname \"$0\")/args.tmp\"\n"
            "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    presenter.setOpener(opener);
    // A relative path and a file that does not exist are refused before the opener runs.
    EXPECT_FALSE(presenter.openLocalFile("relative.txt"));
    EXPECT_FALSE(presenter.openLocalFile(home.path() + "/missing.txt"));
    EXPECT_FALSE(QFile::exists(home.path() + "/args.txt"));

    // Quotes try a shell's splitting, while "%" and "#" try the URI: left unescaped, "#1" would
    // start a fragment and cut the file name short.
    const QString file = home.path() + "/it's a \"100%\" #1;$(touch pwned).txt";
    ASSERT_TRUE(vlmtest::writeFile(file, "x"));
    ASSERT_TRUE(presenter.openLocalFile(file));
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(home.path() + "/args.txt") && t.elapsed() < 10000) QThread::msleep(10);
    QFile f(home.path() + "/args.txt");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray args = f.readAll();
    EXPECT_EQ(args.count('\n'), 1) << args.constData();
    EXPECT_EQ(QUrl(QString::fromUtf8(args.mid(1, args.size() - 3))).toLocalFile(), file) << args.constData();
    EXPECT_TRUE(args.startsWith("[file:///")) << args.constData();
    EXPECT_FALSE(QFile::exists(home.path() + "/pwned"));
}

// A file handed to the opener counts as launched, its application possibly
// still starting, from before the opener starts until the opener ends.
TEST_F(QtPresenterTest, ALaunchCountsAsStartingUntilTheOpenerEnds) {
    const QString opener = home.path() + "/opener.sh";
    const QString go = home.path() + "/go";
    // Opening a pipe to read blocks until someone opens it to write. The script therefore keeps
    // running until the test lets it go, with no timing involved.
    ASSERT_EQ(::mkfifo(QFile::encodeName(go).constData(), 0600), 0);
    ASSERT_TRUE(vlmtest::writeFile(opener, "#!/bin/sh\nread line < \"$(dirname \"$0\")/go\"\n"));
    QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    presenter.setOpener(opener);
    const QString file = home.path() + "/Report.txt";
    ASSERT_TRUE(vlmtest::writeFile(file, "x"));
    LaunchedEditors& launches = LaunchedEditors::shareLaunchedEditors();
    EXPECT_FALSE(launches.isStarting(file));

    // Watching starts before the launch, so the end of it cannot be missed.
    QSignalSpy ended(&launches, &LaunchedEditors::launchEnded);
    ASSERT_TRUE(presenter.openLocalFile(file));
    EXPECT_TRUE(launches.isStarting(file));
    {
        // Opened once the opener reads it: the opener ends.
        QFile fifo(go);
        // Opening for writing waits in turn until the script has opened its end, so the line
        // cannot be lost.
        ASSERT_TRUE(fifo.open(QIODevice::WriteOnly));
        fifo.write("go\n");
    }
    // Waiting runs the event loop, through which the presenter learns that its opener has ended.
    ASSERT_TRUE(ended.wait(10000));
    EXPECT_EQ(ended.first().first().toString(), file);
    EXPECT_FALSE(launches.isStarting(file));
}

// The desktop cannot open a file: its application runs in a terminal (and
// the opener could start none), there is no application for its type at all,
// or the opener cannot be started. Each shows a message that names the file
// and says why; a file the opener opens shows none.
TEST_F(QtPresenterTest, AFileTheDesktopCannotOpenIsToldNamingIt) {
    // The program's own texts, and a desktop of fixtures only: a terminal
    // editor set as the default for plain text.
    const QString strings = QStringLiteral("strings/en.lproj/resource.strings");
    bundle.writeFile(strings, vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + strings));
    LoadString::shareLoadString().reset();
    QTemporaryDir system;
    ASSERT_TRUE(QDir().mkpath(system.filePath("share/applications")) && QDir().mkpath(system.filePath("xdg")));
    // The data directories are replaced below, which would hide the machine's MIME database; it is
    // linked into the new one where it exists.
    if (QFileInfo(QStringLiteral("/usr/share/mime")).isDir()) {
        ASSERT_TRUE(QFile::link(QStringLiteral("/usr/share/mime"), system.filePath("share/mime")));
    }
    const vlmtest::ScopedEnv dataDirs("XDG_DATA_DIRS", QFile::encodeName(system.filePath("share")));
    const vlmtest::ScopedEnv configDirs("XDG_CONFIG_DIRS", QFile::encodeName(system.filePath("xdg")));
    // With no desktop named, the default applications come from the plain mimeapps.list written
    // below, not from a list for one desktop.
    const vlmtest::ScopedEnv desktop("XDG_CURRENT_DESKTOP", QByteArray());
    ASSERT_TRUE(vlmtest::writeFile(home.dataHome() + "/applications/term-edit.desktop",
                                   "[Desktop Entry]\nType=Application\nName=Term Edit\nExec=vi %F\n"
                                   "Terminal=true\nMimeType=text/plain;\n"));
    // This application needs no terminal, so when the opener fails on a picture, the message can
    // only give the opener's status.
    ASSERT_TRUE(vlmtest::writeFile(home.dataHome() + "/applications/picture-view.desktop",
                                   "[Desktop Entry]\nType=Application\nName=Picture View\nExec=true %F\n"
                                   "MimeType=image/png;\n"));
    ASSERT_TRUE(vlmtest::writeFile(home.configHome() + "/mimeapps.list",
                                   "[Default Applications]\ntext/plain=term-edit.desktop\n"
                                   "image/png=picture-view.desktop\n"));
    const QString failing = home.path() + "/failing-opener.sh";
    const QString working = home.path() + "/opener.sh";
    ASSERT_TRUE(vlmtest::writeFile(failing, "#!/bin/sh\nexit 4\n"));
    ASSERT_TRUE(vlmtest::writeFile(working, "#!/bin/sh\ntouch \"$(dirname \"$0\")/opened\"\nexit 0\n"));
    for (const QString& script : {failing, working})
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString text = home.path() + "/plan notes.txt";
    const QString data = home.path() + "/blob.vlmunknown";
    const QString picture = home.path() + "/picture.png";
    ASSERT_TRUE(vlmtest::writeFile(picture, QByteArray("\x89PNG\r\n\x1a\n", 8)));
    ASSERT_TRUE(vlmtest::writeFile(text, "plain words\n"));
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end.
    ASSERT_TRUE(vlmtest::writeFile(data, QByteArray("\x00\x01\x02\xff\xfe", 5)));

    // Every message box shown meanwhile, answered with its first button.
    QStringList boxes;
    // A repeating timer, unlike whenBoxShows, also catches a box that should not have appeared,
    // and keeps the order in which they came.
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->buttons().isEmpty()) return;
        boxes << box->text() + QLatin1Char('|') + box->informativeText();
        box->buttons().first()->click();
    });
    watch.start();

    // A missing key gives an empty text; the last check of the test makes sure that the expected
    // messages were not built from such.
    const auto key = [](const char* name) { return LoadString::GetValueByKey(QString::fromLatin1(name), ""); };
    const auto expectedBox = [&](const QString& file, const QString& why) {
        // The message names the file without its folder.
        return stringWithFormat(key("OpenFileFailed"), {QFileInfo(file).fileName()}) + QLatin1Char('|') + why;
    };
    const QString terminal = stringWithFormat(key("OpenFileTerminalApplication"),
                                              {QStringLiteral("Term Edit"), QStringLiteral("text/plain")});
    const QString marker = home.path() + "/opened";
    const struct {
        const char* what;
        QString opener, file;
        bool started;
        QString box;  // null: none
    } cases[] = {
        {"terminal application", failing, text, true, expectedBox(text, terminal)},
        {"opened", working, text, true, QString()},
        {"no application", failing, data, true,
         expectedBox(data,
                     stringWithFormat(key("OpenFileNoApplication"), {QStringLiteral("application/octet-stream")}))},
        {"the opener failed", failing, picture, true,
         expectedBox(picture, stringWithFormat(key("OpenFileOpenerFailed"), {QStringLiteral("4")}))},
        {"no opener", home.path() + "/missing-opener", picture, false, expectedBox(picture, key("OpenFileNoOpener"))},
    };
    QStringList expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        presenter.setOpener(c.opener);
        // Only the opener that does not exist makes the call return false. A script that starts
        // and then fails still counts as started, and its message comes later.
        EXPECT_EQ(presenter.openLocalFile(c.file), c.started);
        if (c.box.isNull()) {
            // Opened: the next case's message comes after this opener's end.
            ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marker); }, 10000));
            continue;
        }
        expected << c.box;
        // Waits for this case's box before the next file is opened, so the boxes arrive in the
        // order of the table.
        ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.size() >= expected.size(); }, 10000));
    }
    // Comparing the whole lists also shows that the opened file added no box.
    EXPECT_EQ(boxes, expected);
    EXPECT_FALSE(key("OpenFileFailed").isEmpty());
}

TEST_F(QtPresenterTest, RevealsAFileByOpeningItsFolderWithoutAFileManager) {
    const QString opener = home.path() + "/opener.sh";
    {
        QFile f(opener);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$(dirname \"$0\")/args.tmp\"\n"
            "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    presenter.setOpener(opener);
    // No desktop session: nobody answers ShowItems.
    presenter.setBusAddress(QStringLiteral("unix:path=") + home.path() + "/no-bus");
    // A missing file is refused even though its folder, the home, exists and could be opened.
    EXPECT_FALSE(presenter.revealLocalFile(home.path() + "/missing.txt"));
    ASSERT_TRUE(QDir().mkpath(home.path() + "/a b#1"));
    const QString file = home.path() + "/a b#1/plan.txt";
    ASSERT_TRUE(vlmtest::writeFile(file, "x"));
    ASSERT_TRUE(presenter.revealLocalFile(file));
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(home.path() + "/args.txt") && t.elapsed() < 10000) QThread::msleep(10);
    QFile f(home.path() + "/args.txt");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray args = f.readAll();
    EXPECT_EQ(args.count('\n'), 1) << args.constData();
    // The opener gets the folder, not the file in it, and the space and "#" of its name survive
    // the way through the URI.
    EXPECT_EQ(QUrl(QString::fromUtf8(args.mid(1, args.size() - 3))).toLocalFile(), home.path() + "/a b#1")
        << args.constData();
}

TEST(ButtonTitleAttributes, SurviveATitleChange) {
    application();
    QPushButton button("Sign up");
    // Before a colour is set, the getter must already give a usable one.
    const QColor platformDefault = textColor(&button);
    EXPECT_TRUE(platformDefault.isValid());
    setTextColor(&button, QColor(Qt::blue));
    setTextUnderline(&button, 1);
    setCursor(&button, QCursor(Qt::PointingHandCursor));
    // Changing the title must leave colour, underline and cursor alone, as the next three checks
    // show.
    button.setText("Forgot password?");
    EXPECT_EQ(textColor(&button), QColor(Qt::blue));
    EXPECT_TRUE(button.font().underline());
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    setTextUnderline(&button, 0);
    EXPECT_FALSE(button.font().underline());
}

}  // namespace
