#pragma once
// The program's English string tables in a fixture bundle, for tests that
// compare whole texts on screen.
#include <LoadString.h>
#include <TestHome.h>

namespace vlmtest {

class EnglishTables {
public:
    EnglishTables() {
        for (const char* table : {"common", "resource"}) {
            const QString name = QStringLiteral("strings/en.lproj/%1.strings").arg(QLatin1String(table));
            m_bundle.writeFile(name, readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + name));
        }
        LoadString::shareLoadString().reset();
    }
    ~EnglishTables() { LoadString::shareLoadString().reset(); }
    FixtureBundle& bundle() { return m_bundle; }

private:
    FixtureBundle m_bundle;
};

}  // namespace vlmtest
