#pragma once
// The one formatter of texts used as formats: string-table texts ("Could not
// upload %@ to %@"), the service's address templates and the page formats of
// service calls.
//
// Placeholders, filled by the values in order:
//   %@                                  any value
//   %d %i %ld %lld                      a signed integer
//   %u %lu %llu %qu                     an unsigned integer
//   %f, %.Nf (%.2f, %.02f)              a real number, 6 decimals unless N
//   %%                                  a "%" (takes no value)
// Any other "%" sequence (%s, %n, %x, a lone "%") is copied as it is, and so
// is a placeholder once the values have run out: the formatter never reads
// past its values. Inserted values are never scanned again, so a path or name
// holding "%" stays text.
//
// A text value is inserted as it is, whatever the placeholder (callers that
// write numbers themselves write them locale-free). Numbers are written
// locale-free ("." decimals, no grouping): an integer placeholder writes a
// real value truncated toward zero, an unsigned one writes a negative value
// as its 64-bit two's complement, %f writes an integer with its decimals.
#include <QList>
#include <QString>

#include <concepts>
#include <cstdint>

class FormatValue {
public:
    enum class Kind { Text, Signed, Unsigned, Real };

    FormatValue(const QString& text) : m_kind(Kind::Text), m_text(text) {}
    FormatValue(QStringView text) : m_kind(Kind::Text), m_text(text.toString()) {}
    FormatValue(QLatin1String text) : m_kind(Kind::Text), m_text(text) {}
    template <std::signed_integral T>
    FormatValue(T value) : m_kind(Kind::Signed), m_signed(value) {}
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) FormatValue(T value) : m_kind(Kind::Unsigned), m_unsigned(value) {}
    FormatValue(double value) : m_kind(Kind::Real), m_real(value) {}
    FormatValue(bool) = delete;         // say what the flag should read as
    FormatValue(const char*) = delete;  // QStringLiteral or QLatin1String

    Kind kind() const { return m_kind; }
    // The value as %@ writes it.
    QString text() const;
    // The value as a signed, unsigned or real placeholder writes it.
    QString asSigned() const;
    QString asUnsigned() const;
    QString asReal(int precision) const;

private:
    Kind m_kind;
    QString m_text;
    qint64 m_signed = 0;
    quint64 m_unsigned = 0;
    double m_real = 0;
};

// Null for a null format.
QString stringWithFormat(const QString& format, const QList<FormatValue>& values);
