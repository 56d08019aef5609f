// The start-up benchmark's baseline: a minimal Qt Widgets program (one
// window, nothing but Qt Widgets linked) that says "main window shown" in
// the first turn of its event loop after show(), as the program does, and
// ends.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1000, 680);
    window.show();
    QTimer::singleShot(0, &window, [] {
        std::fputs("main window shown\n", stdout);
        std::fflush(stdout);
    });
    return app.exec();
}
