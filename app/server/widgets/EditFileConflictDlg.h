#pragma once
// The conflict of a file opened for editing ("EditFileConflictDlg"): the
// copy in the local cache and the server file have both changed. nType is
// the answer (server::EditFileConflictAnswer): 1 take the server file, 2
// upload the copy, 3 show the copy, 4 nothing (also every other way of
// closing the window). The message is plain text.
#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class EditFileConflictDlg;
}  // namespace Ui

class QPushButton;

namespace server {

class EditFileConflictDlg : public QDialog {
    Q_OBJECT
public:
    explicit EditFileConflictDlg(QWidget* parent = nullptr);
    ~EditFileConflictDlg() override;

    void setStrMsg(const QString& message);
    QString strMsg() const { return m_strMsg; }
    int nType() const { return m_nType; }

    void overwriteLocalAction();
    void overwriteCloudAction();
    void openCacheAction();
    void cancelAction();
    void reject() override;

    // The window's pieces, for tests.
    QString messageText() const;
    QPushButton* button(int nType) const;

private:
    void closeWindow(int nType);

    std::unique_ptr<Ui::EditFileConflictDlg> m_ui;
    QString m_strMsg{QStringLiteral("")};
    int m_nType = 4;
};

// The modal run the logic calls on the GUI thread.
int runEditFileConflictDlg(const QString& message);

}  // namespace server
