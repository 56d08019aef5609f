#pragma once
// The program's own information window of a local item, shown when the
// desktop's file manager offers none: name, kind, size (a folder's measured
// on a worker), location, dates, permissions and owner. Not modal; closed
// with the other child windows when the user logs off or quits.
#include <QDialog>

#include <memory>

namespace Ui {
class FMPropertiesWnd;
}

namespace browser {

class FMPropertiesWnd : public QDialog {
    Q_OBJECT
public:
    // A window deleted when closed; null when the item is missing.
    static FMPropertiesWnd* show(const QString& path);
    ~FMPropertiesWnd() override;

    // The text of a field ("name", "kind", "size", "location", "created",
    // "modified", "accessed", "permissions", "owner").
    QString fieldText(const QString& field) const;

private:
    explicit FMPropertiesWnd(QWidget* parent = nullptr);
    void setSize(qint64 size);

    std::unique_ptr<Ui::FMPropertiesWnd> m_ui;
};

}  // namespace browser
