/*
 * Opens the properties window by two routes and reads it back by field name through fieldText:
 * directly with FMPropertiesWnd::show, and through the file manager's openSysInfoWindow once
 * installBrowserWidgets has run. Each test builds its own files in a temporary home. The bus
 * address is a static setting of the manager, so the second test puts an empty one back right
 * after its call.
 */
#include "browser/FMLocFileManager.h"
#include "browser/widgets/BrowserWidgets.h"
#include "browser/widgets/FMPropertiesWnd.h"

#include <GuiApplication.h>
#include <NotificationCenter.h>
#include <TestHome.h>

#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

namespace {

using browser::FMPropertiesWnd;

TEST(FMPropertiesWndTest, ShowsTheItemMeasuresAFolderAndClosesWithTheChildWindows) {
    vlmtest::guiApplication();
    vlmtest::TestHome home;
    // The apostrophe and the double quotes would come back changed if the name were escaped or
    // quoted on its way to the field.
    const QString folder = home.path() + QStringLiteral("/it's a \"folder\"");
    ASSERT_TRUE(vlmtest::writeFile(folder + QStringLiteral("/a.bin"), QByteArray(1000, 'a')));
    ASSERT_TRUE(vlmtest::writeFile(folder + QStringLiteral("/deep/b.bin"), QByteArray(2345, 'b')));
    EXPECT_EQ(FMPropertiesWnd::show(home.path() + QStringLiteral("/missing")), nullptr);

    // Closing deletes the window, and a QPointer turns null then, where a raw pointer would dangle
    // in the last checks.
    QPointer<FMPropertiesWnd> window = FMPropertiesWnd::show(folder);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->fieldText(QStringLiteral("name")), QStringLiteral("it's a \"folder\""));
    EXPECT_EQ(window->fieldText(QStringLiteral("location")), home.path());
    EXPECT_EQ(window->fieldText(QStringLiteral("kind")), QStringLiteral("Folder"));
    EXPECT_FALSE(window->fieldText(QStringLiteral("owner")).isEmpty());
    EXPECT_TRUE(window->fieldText(QStringLiteral("permissions")).startsWith(QLatin1Char('r')));
    // The event loop runs here until the total shows: 1000 bytes of a.bin plus 2345 of deep/b.bin
    // make 3345, so subfolders count too.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->fieldText(QStringLiteral("size")).contains(QStringLiteral("3345 bytes")); }, 10000))
        << window->fieldText(QStringLiteral("size")).toStdString();

    vlm::NotificationCenter::defaultCenter().postNotification(QString::fromLatin1(vlm::kCloseChildWindowsNotification));
    EXPECT_TRUE(window.isNull() || !window->isVisible());
    // Closed with its WA_DeleteOnClose: deleted by the deferred delete.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

// Installed by the widget library as the manager's window, shown when no
// file manager answers on the session bus. (Qt's bus connection runs on a
// thread of Qt's own; no work of ours crosses threads here.)
TEST(FMPropertiesWndTest, IsTheManagersWindowWhenNoFileManagerAnswers) {
    vlmtest::guiApplication();
    vlmtest::TestHome home;
    const QString folder = home.path() + QStringLiteral("/folder");
    ASSERT_TRUE(vlmtest::writeFile(folder + QStringLiteral("/a.bin"), QByteArray(1000, 'a')));
    browser::installBrowserWidgets();
    browser::FMLocFileManager manager;
    browser::FMLocFileManager::setBusAddress(QStringLiteral("unix:path=") + home.path() + QStringLiteral("/no-bus"));
    EXPECT_TRUE(manager.openSysInfoWindow(folder + QStringLiteral("/a.bin")));
    browser::FMLocFileManager::setBusAddress(QString());
    FMPropertiesWnd* file = nullptr;
    // The call answers only success, so the window is looked for among the visible top-level
    // widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<FMPropertiesWnd*>(w); p && p->isVisible()) file = p;
    ASSERT_TRUE(file);
    // Taking the text after the first parenthesis leaves just the exact byte count to compare.
    EXPECT_EQ(file->fieldText(QStringLiteral("size")).section(QLatin1Char('('), 1), QStringLiteral("1000 bytes)"));
    file->close();
}

}  // namespace
