#pragma once
// A text field that rewrites a number when editing ends, by its "type":
// "integer" (the default), "double" or "money" (see NumberFieldText.h);
// other types leave the text alone. A .ui file sets the type as the
// property "type".
#include <QLineEdit>
#include <QString>

#include <mutex>

class CINumberField : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString type READ type WRITE setType)
public:
    explicit CINumberField(QWidget* parent = nullptr);

    QString type() const;
    void setType(const QString& type);

    // What the field does when editing ends (Return, or the focus leaving):
    // the text rewritten by the type, then editingFinished() as usual.
    void textDidEndEditing();

private:
    mutable std::mutex m_typeLock;
    QString m_type;
};
