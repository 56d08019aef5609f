#pragma once
// The window of the paid-plan prompt (PaidDialog.ui): the message, the
// informative text and the buttons the framework names, left to right in
// its order, the first being the default. Closing the window, or Escape,
// presses the Cancel button when there is one. The framework's PaidDialog
// decides the buttons and what each answer means; this only shows them.
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QPushButton;

namespace Ui {
class PaidDialog;
}

class PaidDialogWindow : public QDialog {
public:
    // cancelTitle names the button that Escape and closing the window press.
    PaidDialogWindow(const QString& message, const QString& informative, const QStringList& buttons,
                     const QString& cancelTitle, QWidget* parent = nullptr);
    ~PaidDialogWindow() override;

    // The index of the pressed button, or -1 when the window was closed
    // without one.
    int clickedButton() const { return m_clicked; }
    QList<QPushButton*> buttons() const { return m_buttons; }

    void reject() override;

private:
    std::unique_ptr<Ui::PaidDialog> m_ui;
    QList<QPushButton*> m_buttons;
    int m_cancel = -1;
    int m_clicked = -1;
};
