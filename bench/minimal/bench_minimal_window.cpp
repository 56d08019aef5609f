// The start-up benchmark's baselines: a minimal Qt Widgets program (one
// window, nothing but Qt Widgets linked) that says "main window shown" in
// the first turn of its event loop after show(), as the program does, and
// "window painted" when its window is first painted. Without arguments the
// window is empty; with --text it holds text of the kind the logon window
// shows (labels, line edits, check boxes, push buttons), so that the start
// also pays for the fonts (fontconfig's configuration, the first faces and
// glyphs) as any window with text does.
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>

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

// Labels, fields and buttons as the logon window lays them out.
QWidget* makeTextForm() {
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("Enter the code sent to your phone")));
    auto* entries = new QGridLayout;
    entries->addWidget(new QLabel(QStringLiteral("User name:")), 0, 0);
    entries->addWidget(new QLineEdit, 0, 1);
    entries->addWidget(new QLabel(QStringLiteral("Password:")), 1, 0);
    auto* password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    entries->addWidget(password, 1, 1);
    entries->addWidget(new QCheckBox(QStringLiteral("Remember my account")), 2, 1);
    entries->addWidget(new QCheckBox(QStringLiteral("Log on automatically")), 3, 1);
    layout->addLayout(entries);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new QPushButton(QStringLiteral("Sign up")));
    buttons->addStretch();
    buttons->addWidget(new QPushButton(QStringLiteral("Cancel")));
    buttons->addWidget(new QPushButton(QStringLiteral("Log on")));
    layout->addLayout(buttons);
    auto* links = new QHBoxLayout;
    links->addWidget(new QPushButton(QStringLiteral("Forgot your password?")));
    links->addWidget(new QPushButton(QStringLiteral("Sign in with another account")));
    layout->addLayout(links);
    layout->addStretch();
    return form;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0) window.setCentralWidget(makeTextForm());
    window.installEventFilter(new FirstPaint(&window));
    window.resize(1000, 680);
    window.show();
    QTimer::singleShot(0, &window, [] {
        std::fputs("main window shown\n", stdout);
        std::fflush(stdout);
    });
    return app.exec();
}
