#pragma once
// The share list's tests: ann with two shares of "/Docs" to bob ("Docs" and
// "Docs Team", the second with a filter), her publish "Fotos", and bob's
// share "Music" to her (tests/app/sharing/seeds/sharelist.json); the table
// made after logon, so that it is the share list's notify delegate, and
// shown in a recording server pane.
#include "SharingAppFixture.h"
#include "sharing/FMShareUIController.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>

namespace vlmtest {

class ShareListTest : public SharingAppTest {
protected:
    static void SetUpTestSuite() {
        s_emu = new Emulator(QStringLiteral(VLM_TEST_SOURCE_DIR "/tests/app/sharing/seeds/sharelist.json"));
    }

    void SetUp() override {
        SharingAppTest::SetUp();
        Neighbours n = Neighbours::current();
        n.svrFileUIController = m_queue.server;
        Neighbours::install(std::move(n));
    }
    void TearDown() override {
        m_table.reset();
        SharingAppTest::TearDown();
    }

    // Logs ann on and makes the table of her shares (publishes).
    void showList(bool isPublish) {
        logOnAs(QStringLiteral("normal"));
        m_table = std::make_unique<sharing::FMShareUIController>();
        m_table->setSvrFileUIController(m_queue.server.get());
        m_table->setIsPublish(isPublish);
        m_table->refreshShareTableView();
    }

    // Runs the GUI thread's events until the condition holds (generous bound).
    static bool settle(const std::function<bool()>& done, int timeoutMs = 20000) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
    // Runs what is posted now.
    static void drain() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    QStringList names() const {
        QStringList out;
        for (const auto& row : m_table->arrayController().rows()) out << row.name;
        return out;
    }
    int rowOf(const QString& name) const {
        const auto& rows = m_table->arrayController().rows();
        for (int i = 0; i < rows.size(); ++i)
            if (rows.at(i).name == name) return i;
        return -1;
    }
    void select(int row) {
        m_table->selection().setCurrentIndex(m_table->arrayController().index(row, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    quint64 idOf(const QString& name, bool isShare = true) {
        const auto info = shares().FindShareByName(name, isShare);
        return info ? info->shareID() : 0;
    }

    std::unique_ptr<sharing::FMShareUIController> m_table;
};

}  // namespace vlmtest
