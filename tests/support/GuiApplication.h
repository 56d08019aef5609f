#pragma once
// The one QApplication of a test binary that shows widgets (on Qt's offscreen
// platform unless QT_QPA_PLATFORM says otherwise), made on first use on the
// thread that runs the tests and kept for the whole run.
#include <QApplication>
#include <QtGlobal>

namespace vlmtest {

inline QApplication& guiApplication() {
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_app";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace vlmtest
