#pragma once
// The two encryption-key dialogs. Each answers through returnCode (0 OK,
// 1 Cancel, 2 Cancel All) and strPSW (the key after OK). Every other way
// of closing (the window's close button, Esc, the log-off's request to
// close child windows) counts as Cancel. The key fields hide what is typed
// and refuse copying; the controller wipes fields and strPSW once it has
// taken the key.
#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class SetEncryKeyDlg;
class InputEncryKeyDlg;
}  // namespace Ui

namespace queue {

// Chooses the key of an upload into an encrypted folder ("SetEncryKeyDlg").
class SetEncryKeyDlg : public QDialog {
    Q_OBJECT
public:
    explicit SetEncryKeyDlg(QWidget* parent = nullptr);
    ~SetEncryKeyDlg() override;
    QString strPSW() const { return m_strPSW; }
    int returnCode() const { return m_returnCode; }
    // Fields and strPSW emptied.
    void wipe();

    void okAction();
    void cancelAction();
    void reject() override;

private:
    std::unique_ptr<Ui::SetEncryKeyDlg> m_ui;
    QString m_strPSW{QStringLiteral("")};
    int m_returnCode = 0;
};

// Asks for the key of a download from an encrypted folder
// ("InputEncryKeyDlg"); "Cancel All" only when several encrypted downloads
// wait.
class InputEncryKeyDlg : public QDialog {
    Q_OBJECT
public:
    explicit InputEncryKeyDlg(QWidget* parent = nullptr);
    ~InputEncryKeyDlg() override;
    QString strPSW() const { return m_strPSW; }
    int returnCode() const { return m_returnCode; }
    quint64 encryptedCount() const { return m_encryptedCount; }
    // Shows "Cancel All" from 2 on.
    void setEncryptedCount(quint64 count);
    void wipe();

    void okAction();
    void cancelAction();
    void cancelAllAction();
    void reject() override;

private:
    std::unique_ptr<Ui::InputEncryKeyDlg> m_ui;
    QString m_strPSW{QStringLiteral("")};
    int m_returnCode = 0;
    quint64 m_encryptedCount = 0;
};

}  // namespace queue
