/*
 * Expands a format in one pass from left to right. stringWithFormat looks for each "%",
 * placeholderAt says which placeholder starts there and how long it is, and the next FormatValue
 * writes itself in the form that placeholder asks for. Text between placeholders is copied in
 * whole stretches, so a sequence that is not filled simply stays part of the stretch around it.
 * The conversions to integers and to fixed decimals are kept in two helpers that have a defined
 * result for NaN, huge values and long precisions.
 */
#include "StringFormat.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Real numbers go to integers as a C cast would, saturating outside the range.
qint64 truncated(double value) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    // As a double this literal rounds up to 2^63, one past the largest qint64, hence >= and not >.
    // The next smaller double fits.
    if (value >= 9223372036854775807.0) return std::numeric_limits<qint64>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
    return qint64(value);
}

// Fixed notation rounded as printf rounds, whatever the process's locale.
QString fixed(double value, int precision) {
    // The largest double has 309 digits before the point, so with a sign and the point 89 decimals
    // still fit. Beyond that to_chars reports an error and QString::number does the work.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (result.ec != std::errc()) return QString::number(value, 'f', precision);
    // to_chars writes no terminating zero; the length comes from the end pointer.
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

enum class Token { None, Object, Signed, Unsigned, Real, Percent };

struct Match {
    Token token = Token::None;
    // Counts the "%" too, so i + length is the first character after the placeholder.
    qsizetype length = 0;
    int precision = 6;
};

// The placeholder that starts at format[i] (which is "%"), if any.
Match placeholderAt(QStringView format, qsizetype i) {
    const QStringView rest = format.mid(i + 1);
    if (rest.isEmpty()) return {};
    const QChar c = rest.at(0);
    if (c == QLatin1Char('%')) return {Token::Percent, 2};
    if (c == QLatin1Char('@')) return {Token::Object, 2};
    if (c == QLatin1Char('f')) return {Token::Real, 2};
    if (c == QLatin1Char('.')) {
        qsizetype n = 1;
        int precision = 0;
        // isDigit also accepts digits of other scripts, for which subtracting '0' would give
        // nonsense; the bound keeps to ASCII.
        while (n < rest.size() && rest.at(n).isDigit() && rest.at(n).unicode() < 128) {
            // Capped at every step, so a long run of digits cannot overflow: for "%.1000f" the
            // value goes 1, 10, 99, 99.
            precision = qMin(precision * 10 + (rest.at(n).unicode() - '0'), 99);
            ++n;
        }
        // For "%.02f" the loop ends with n = 3 and precision 2, and the length is 5. "%.f" has no
        // digit (n stays 1) and is no placeholder.
        if (n > 1 && n < rest.size() && rest.at(n) == QLatin1Char('f')) return {Token::Real, n + 2, precision};
        return {};
    }
    static const struct {
        QLatin1String text;
        Token token;
    } kIntegers[] = {
        {QLatin1String("lld"), Token::Signed},  {QLatin1String("llu"), Token::Unsigned},
        {QLatin1String("ld"), Token::Signed},   {QLatin1String("lu"), Token::Unsigned},
        {QLatin1String("qu"), Token::Unsigned}, {QLatin1String("d"), Token::Signed},
        {QLatin1String("i"), Token::Signed},    {QLatin1String("u"), Token::Unsigned},
    };
    // No entry is a prefix of another, so their order does not matter; a new one must keep that or
    // stand before its prefix. Letters that follow stay text: "%days" is "%d" and then "ays".
    for (const auto& candidate : kIntegers)
        if (rest.startsWith(candidate.text)) return {candidate.token, candidate.text.size() + 1};
    return {};
}

}  // namespace

QString FormatValue::text() const {
    switch (m_kind) {
        case Kind::Text:
            return m_text;
        case Kind::Signed:
            return QString::number(m_signed);
        case Kind::Unsigned:
            return QString::number(m_unsigned);
        case Kind::Real:
            // Fifteen significant digits hide binary rounding: 0.1 + 0.2 reads "0.3", and 3.0
            // reads "3".
            return QString::number(m_real, 'g', 15);
    }
    return QString();
}

QString FormatValue::asSigned() const {
    switch (m_kind) {
        case Kind::Text:
            return m_text;
        case Kind::Signed:
            return QString::number(m_signed);
        case Kind::Unsigned:
            return QString::number(m_unsigned);
        case Kind::Real:
            return QString::number(truncated(m_real));
    }
    return QString();
}

QString FormatValue::asUnsigned() const {
    switch (m_kind) {
        case Kind::Text:
            return m_text;
        case Kind::Signed:
            return QString::number(quint64(m_signed));
        case Kind::Unsigned:
            return QString::number(m_unsigned);
        case Kind::Real:
            // Goes through the signed range: -1.5 becomes -1 and then 18446744073709551615, while
            // a real past 2^63 stops at 9223372036854775807.
            return QString::number(quint64(truncated(m_real)));
    }
    return QString();
}

QString FormatValue::asReal(int precision) const {
    switch (m_kind) {
        case Kind::Text:
            return m_text;
        case Kind::Signed:
            return fixed(double(m_signed), precision);
        case Kind::Unsigned:
            return fixed(double(m_unsigned), precision);
        case Kind::Real:
            return fixed(m_real, precision);
    }
    return QString();
}

QString stringWithFormat(const QString& format, const QList<FormatValue>& values) {
    if (format.isNull()) return QString();
    QString out;
    out.reserve(format.size() + 16 * values.size());
    qsizetype next = 0;
    // The format before this index is already in out or replaced; it moves only when a placeholder
    // is filled.
    qsizetype copiedUpTo = 0;
    qsizetype i = format.indexOf(QLatin1Char('%'));
    while (i >= 0) {
        const Match match = placeholderAt(format, i);
        const bool fills = match.token == Token::Percent || (match.token != Token::None && next < values.size());
        if (!fills) {
            // Steps over the "%" alone, leaving it in the pending stretch: "%x%d" with 5 gives
            // "%x5".
            i = format.indexOf(QLatin1Char('%'), i + 1);
            continue;
        }
        out += QStringView(format).mid(copiedUpTo, i - copiedUpTo);
        switch (match.token) {
            case Token::Percent:
                out += QLatin1Char('%');
                break;
            case Token::Object:
                out += values.at(next++).text();
                break;
            case Token::Signed:
                out += values.at(next++).asSigned();
                break;
            case Token::Unsigned:
                out += values.at(next++).asUnsigned();
                break;
            case Token::Real:
                out += values.at(next++).asReal(match.precision);
                break;
            case Token::None:
                break;
        }
        // The search resumes behind the whole match, so the second "%" of "%%" starts nothing:
        // "%%d" gives "%d" and takes no value.
        copiedUpTo = i + match.length;
        i = format.indexOf(QLatin1Char('%'), copiedUpTo);
    }
    out += QStringView(format).mid(copiedUpTo);
    return out;
}
