/*
 * Builds the prompt from the given texts and titles and records the answer as an index into those
 * titles. A click stores its index and accepts; Escape and closing the window arrive in reject,
 * which stores the Cancel index instead. The caller reads the result after exec returns.
 */
#include "shell/widgets/PaidDialogWindow.h"

#include "ui_PaidDialog.h"

#include <LoadString.h>

#include <QPushButton>
#include <QStyle>

PaidDialogWindow::PaidDialogWindow(const QString& message, const QString& informative, const QStringList& buttons,
                                   const QString& cancelTitle, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::PaidDialog>()) {
    m_ui->setupUi(this);
    // The program's name, as its message boxes have it (QtPresenter).
    setWindowTitle(LoadString::GetValueByKey(QStringLiteral("productName"), QStringLiteral("Velmora FileManager")));
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    m_ui->iconView->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(iconSize));
    QFont bold = m_ui->messageText->font();
    bold.setBold(true);
    m_ui->messageText->setFont(bold);
    m_ui->messageText->setText(message);
    m_ui->messageText->setVisible(!message.isEmpty());
    m_ui->informativeText->setText(informative);
    m_ui->informativeText->setVisible(!informative.isEmpty());
    for (const QString& title : buttons) {
        auto* button = new QPushButton(title, this);
        // Taken before the button is appended, so the first gets 0.
        const int index = int(m_buttons.size());
        connect(button, &QPushButton::clicked, this, [this, index] {
            m_clicked = index;
            accept();
        });
        // The first match wins: for "Buy", "Cancel", "Cancel" m_cancel is 1. Without a match it
        // stays -1, which reject then reports.
        if (m_cancel < 0 && title == cancelTitle) m_cancel = index;
        m_ui->buttonBar->addWidget(button);
        m_buttons << button;
    }
    if (!m_buttons.isEmpty()) {
        m_buttons.first()->setDefault(true);
        m_buttons.first()->setFocus();
    }
}

PaidDialogWindow::~PaidDialogWindow() = default;

void PaidDialogWindow::reject() {
    m_clicked = m_cancel;
    QDialog::reject();
}
