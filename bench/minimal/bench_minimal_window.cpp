// The start-up benchmark's baseline: a minimal Qt Widgets program (one
// window, nothing but Qt Widgets linked) that says "main window shown" in
// the first turn of its event loop after show(), as the program does, and
// "window painted" when its window is first painted.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

namespace {

class FirstPaint : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched == parent()) {
            std::fputs("window painted\n", stdout);
            std::fflush(stdout);
            watched->removeEventFilter(this);
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.installEventFilter(new FirstPaint(&window));
    window.resize(1000, 680);
    window.show();
    QTimer::singleShot(0, &window, [] {
        std::fputs("main window shown\n", stdout);
        std::fflush(stdout);
    });
    return app.exec();
}
