/*
 * Serves a fixed table of function names and remarks as a read-only list model. Loading has two
 * stages: the constructor looks up the names, and awakeFromNib joins them with the remarks into
 * rows. Until awakeFromNib has run the model is empty.
 */
#include "FMControlUIController.h"

#include <LoadString.h>

namespace {
struct Function {
    const char* name;
    const char* remark;
};
// Remark keys: spellings kept.
constexpr Function kFunctions[] = {
    {"stringManageShare", "remarkManageShare"},       {"stringManagePublish", "remarkManagePublish"},
    {"stringMyProfile", "remarkMyProfile"},           {"stringAccountBalance", "remarkAccoutBalance"},
    {"stringChangePassword", "remarkChangePassword"}, {"stringEncryptedFolder", "remarkEncrytedFolder"},
    {"stringSubscription", "remarkSubscription"},     {"stringMyOptions", "remarkMyOptions"},
    {"stringSystemOptions", "remarkSystemOptions"},
};

QString text(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }
}  // namespace

FMControlUIController::FMControlUIController(QObject* parent) : QAbstractListModel(parent) {
    // Names are added in table order, which awakeFromNib relies on when it pairs them by position.
    for (const Function& f : kFunctions) m_names << text(f.name);
}

void FMControlUIController::awakeFromNib() {
    // The reset brackets tell attached views to drop what they hold; clearing first means a second
    // call rebuilds the rows and does not double them.
    beginResetModel();
    m_rows.clear();
    int i = 0;
    // The counter i moves in step with the table, so row 0 joins the first name with the first
    // remark.
    for (const Function& f : kFunctions)
        m_rows << QVariantMap{{QStringLiteral("Name"), m_names.value(i++)}, {QStringLiteral("Remark"), text(f.remark)}};
    endResetModel();
}

// A valid parent is a row, and rows of a flat list have no children.
int FMControlUIController::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows.size(); }

QVariant FMControlUIController::data(const QModelIndex& index, int role) const {
    // Guards the at() call below, which requires a row inside the list.
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const QVariantMap& row = m_rows.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case NameRole:
            return row.value(QStringLiteral("Name"));
        case RemarkRole:
            return row.value(QStringLiteral("Remark"));
        default:
            return {};
    }
}

QHash<int, QByteArray> FMControlUIController::roleNames() const { return {{NameRole, "Name"}, {RemarkRole, "Remark"}}; }
