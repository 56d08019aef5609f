#pragma once
// A list of the program's functions, each with a remark: manage shares and
// publishes, the profile, the balance, the password, the encrypted folder,
// the subscription, my options and the system options. A list model with
// the roles "Name" and "Remark" (and the name as its display text); no
// window shows it yet.
#include <QAbstractListModel>
#include <QVariantMap>

class FMControlUIController : public QAbstractListModel {
public:
    enum Role { NameRole = Qt::UserRole + 1, RemarkRole };

    // Reads the names.
    explicit FMControlUIController(QObject* parent = nullptr);
    // Fills the rows, one dictionary per function ("Name", "Remark").
    void awakeFromNib();
    const QList<QVariantMap>& arrayController() const { return m_rows; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QStringList m_names;
    QList<QVariantMap> m_rows;
};
