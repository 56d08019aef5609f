/*
 * Filters typing in a number field: validate() leaves the decision to isPartialStringValid(),
 * which beeps on refusal, so calling that test directly can beep too.
 */
#include "shell/widgets/OnlyIntegerValueFormatter.h"

#include "shell/NumberFieldText.h"

#include <QApplication>

QValidator::State OnlyIntegerValueFormatter::validate(QString& input, int& pos) const {
    Q_UNUSED(pos);
    return isPartialStringValid(input) ? Acceptable : Invalid;
}

bool OnlyIntegerValueFormatter::isPartialStringValid(const QString& partialString) const {
    if (isOnlyIntegerText(partialString)) return true;
    QApplication::beep();
    return false;
}
