#pragma once
// A validator that lets only digits be typed: an empty text (the field can
// be cleared) or the digits 0 to 9. Anything else is refused with the
// system beep.
#include <QValidator>

class OnlyIntegerValueFormatter : public QValidator {
public:
    explicit OnlyIntegerValueFormatter(QObject* parent = nullptr) : QValidator(parent) {}

    State validate(QString& input, int& pos) const override;
    // The test behind validate(): whether the partial text may stand.
    bool isPartialStringValid(const QString& partialString) const;
};
