/*
 * Rewrites a number field's text in two steps: leadingNumber copies the usable prefix into a plain
 * ASCII string, then readInteger or readReal converts it with std::from_chars, which ignores the
 * locale. The type string picks the reader and the output format. The integer-only check is
 * separate and stricter.
 */
#include "shell/NumberFieldText.h"

#include <StringFormat.h>

#include <QLocale>

#include <charconv>
#include <limits>
#include <string>

namespace {

// QChar::isDigit would also accept digits of other scripts, which leadingNumber could not narrow
// to char.
bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The leading number of the text in the C form ("-12.5"); "" when there is
// none.
std::string leadingNumber(const QString& text, bool withFraction) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) ++i;
    std::string number;
    // std::from_chars rejects a leading plus, so only a minus is copied.
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        if (text.at(i) == QLatin1Char('-')) number += '-';
        ++i;
    }
    bool digits = false;
    while (i < text.size() && isAsciiDigit(text.at(i))) {
        number += char(text.at(i).unicode());
        digits = true;
        ++i;
    }
    if (withFraction && i < text.size() && text.at(i) == QLatin1Char('.')) {
        std::string fraction;
        ++i;
        while (i < text.size() && isAsciiDigit(text.at(i))) fraction += char(text.at(i++).unicode());
        // A point counts only with a digit after it: "5." gives "5", while "-.5" becomes "-0.5".
        if (!fraction.empty()) {
            if (!digits) number += '0';
            number += '.';
            number += fraction;
            digits = true;
        }
    }
    return digits ? number : std::string();
}

qint64 readInteger(const QString& text) {
    const std::string number = leadingNumber(text, false);
    if (number.empty()) return 0;
    qint64 value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    Q_UNUSED(end);
    // The value stays 0 here, so the sign picks the limit: "99999999999999999999" gives
    // 9223372036854775807.
    if (error == std::errc::result_out_of_range)
        return number[0] == '-' ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return error == std::errc() ? value : 0;
}

template <typename Real>
Real readReal(const QString& text) {
    const std::string number = leadingNumber(text, true);
    if (number.empty()) return 0;
    Real value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    Q_UNUSED(end);
    if (error == std::errc::result_out_of_range)
        return number[0] == '-' ? -std::numeric_limits<Real>::infinity() : std::numeric_limits<Real>::infinity();
    return error == std::errc() ? value : 0;
}

}  // namespace

QString normalizedNumberFieldText(const QString& type, const QString& text) {
    if (type == QLatin1String("integer")) return QString::number(readInteger(text));
    if (type == QLatin1String("double"))
        return QString::number(readReal<double>(text), 'g', QLocale::FloatingPointShortest);
    if (type == QLatin1String("money")) {
        // A "$" left in place would end the number early; "-$5" reads as -5. Float precision shows
        // in large amounts: "16777217" is read as 16777216.
        QString plain = text;
        plain.remove(QLatin1Char('$'));
        return stringWithFormat(QStringLiteral("$%.02f"), {double(readReal<float>(plain))});
    }
    return QString();
}

bool isOnlyIntegerText(const QString& text) {
    // A sign or space fails here, though the readers above accept both; an empty text skips the
    // loop and passes.
    for (const QChar c : text)
        if (!isAsciiDigit(c)) return false;
    return true;
}
