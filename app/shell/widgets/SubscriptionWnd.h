#pragma once
// The quota prompt's window (SubscriptionWnd.ui): the message
// (msgTextField), label and value of the limit (maxSpaceDesc, maxSpace), of
// what is used (usedSpaceDesc, usedSpace) and of what the operation needs
// (thisOperationSpaceDesc, thisOperationSpace), and the buttons Cancel All
// (cancelAllBtn), Cancel (cancelBtn) and Subscribe (subscribeBtn).
// Application-modal; closing it in any way ends its run. All logic is in
// FMSubscriptionWndController.
#include "shell/FMSubscriptionWndController.h"

#include <QDialog>

#include <memory>

namespace Ui {
class SubscriptionWnd;
}

class SubscriptionWnd : public QDialog, public SubscriptionWndView {
public:
    explicit SubscriptionWnd(FMSubscriptionWndController& controller, QWidget* parent = nullptr);
    ~SubscriptionWnd() override;

    // Makes the quota prompts use this window.
    static void install();

    void setWindowTitle(const QString& title) override;
    void setFieldText(const QString& field, const QString& text) override;
    void setUsedValueRed(bool red) override;
    void runModal() override;
    void closeWindow() override;

private:
    FMSubscriptionWndController& m_controller;
    std::unique_ptr<Ui::SubscriptionWnd> m_ui;
};
