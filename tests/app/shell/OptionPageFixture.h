#pragma once
// What the tests of the options window's pages share: a page view that
// records its fields, the program's own string tables in the test's bundle,
// and a wait on the GUI thread's event loop.
#include "shell/OptionPageView.h"

#include <LoadString.h>
#include <TestHome.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QThread>

#include <functional>

namespace vlmtest {

class RecordingPageView : public OptionPageView {
public:
    QMap<QString, QString> texts;
    QMap<QString, bool> checked;
    QSet<QString> hidden;
    QMap<QString, bool> red;
    bool dark = false;

    void setFieldText(const QString& f, const QString& t) override { texts[f] = t; }
    QString fieldText(const QString& f) const override { return texts.value(f); }
    void setFieldChecked(const QString& f, bool c) override { checked[f] = c; }
    bool isFieldChecked(const QString& f) const override { return checked.value(f); }
    void setFieldHidden(const QString& f, bool h) override {
        if (h)
            hidden.insert(f);
        else
            hidden.remove(f);
    }
    void setFieldRed(const QString& f, bool r) override { red[f] = r; }
    bool isFieldRed(const QString& f) const override { return red.value(f); }
    bool isDarkAppearance() const override { return dark; }
};

// The program's English string tables, copied into the test's bundle.
inline void useProgramTexts(FixtureBundle& bundle) {
    for (const char* table : {"common", "resource"}) {
        const QString name = QStringLiteral("strings/en.lproj/%1.strings").arg(QLatin1String(table));
        QFile file(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + name);
        if (file.open(QIODevice::ReadOnly)) bundle.writeFile(name, file.readAll());
    }
    LoadString::shareLoadString().reset();
}

// Cipher keys of the saved accounts and of the password store (test values).
inline void useStoreKeys(FixtureBundle& bundle) {
    bundle.updateSettings({{QStringLiteral("usersettingpsw"), QStringLiteral("options-test-accounts")},
                           {QStringLiteral("PasswordStoreKey"), QStringLiteral("options-test-store")}});
}

inline QString programText(const char* key) {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral(""));
}

// Runs the GUI thread's events until done() holds or the time is up.
inline bool runEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace vlmtest
