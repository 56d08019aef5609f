#pragma once
// The chooser of one of a folder's shares or publishes ("SelectShareWnd"):
// the caller sets the folder and the kind, runs it modally and reads the
// chosen name ("" when the window closed without OK). OK is enabled while a
// row is selected.
#include "shell/FormController.h"

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QList>
#include <QString>

namespace sharing {

// The rows: "ShareName" and "SharePath" columns, each row keeping its
// "ShareID" (ShareIDRole).
class ShareChoiceModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role { ShareIDRole = Qt::UserRole + 1 };
    struct Row {
        quint64 shareID = 0;
        QString shareName;
        QString sharePath;
    };

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const QList<Row>& rows() const { return m_rows; }
    void setRows(QList<Row> rows);
    void setHeaderTitles(const QStringList& titles);

private:
    QList<Row> m_rows;
    QStringList m_headerTitles;
};

class FMSelectShareWndController : public FormController {
public:
    FMSelectShareWndController();

    bool isPublish() const { return m_isPublish; }
    void setIsPublish(bool value) { m_isPublish = value; }
    const QString& folderPath() const { return m_folderPath; }
    void setFolderPath(const QString& path) { m_folderPath = path; }
    const QString& selShareName() const { return m_selShareName; }
    ShareChoiceModel& arrayController() { return m_model; }
    QItemSelectionModel& selection() { return m_selection; }

    // "OKAction", "cancelAction".
    void action(const QString& name) override;
    void OKAction();
    void cancelAction();
    void tableViewSelectionDidChange();
    void windowWillClose() override;

protected:
    void awakeFromNib() override;

private:
    bool m_isPublish = false;
    QString m_folderPath = QStringLiteral("");
    QString m_selShareName = QStringLiteral("");
    ShareChoiceModel m_model;
    QItemSelectionModel m_selection{&m_model};
};

}  // namespace sharing
