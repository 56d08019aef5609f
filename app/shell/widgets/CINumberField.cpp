#include "shell/widgets/CINumberField.h"

#include "shell/NumberFieldText.h"

CINumberField::CINumberField(QWidget* parent) : QLineEdit(parent), m_type(QStringLiteral("integer")) {
    // Connected first, so that the text is rewritten before anyone else
    // hears that editing finished.
    connect(this, &QLineEdit::editingFinished, this, &CINumberField::textDidEndEditing);
}

QString CINumberField::type() const {
    std::lock_guard<std::mutex> g(m_typeLock);
    return m_type;
}

void CINumberField::setType(const QString& type) {
    std::lock_guard<std::mutex> g(m_typeLock);
    m_type = type;
}

void CINumberField::textDidEndEditing() {
    const QString text = normalizedNumberFieldText(type(), this->text());
    if (!text.isNull() && text != this->text()) setText(text);
}
