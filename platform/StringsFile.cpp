/*
 * Turns the bytes of a string table into key and value pairs in a map the caller supplies. The
 * first bytes decide the route: a property list goes to the plist reader and its top-level
 * dictionary is copied over, while other input is decoded to UTF-16 text and walked once by a
 * small recursive-descent parser. That parser keeps a single position, which moves past space,
 * comments, words and punctuation in turn. Entries are added to the map, not swapped in, so
 * earlier contents stay unless a key comes again, and the last value for a key wins.
 */
#include "StringsFile.h"

#include "PropertyList.h"

#include <QFile>
#include <QStringDecoder>

namespace vlm {
namespace {

// The byte-order mark picks the encoding and is cut off before decoding, two bytes for UTF-16 and
// three for UTF-8. Without a mark the bytes are taken as UTF-8.
QString decode(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        auto enc = bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        QStringDecoder dec(enc);
        return dec(bytes.mid(2));
    }
    if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
    return QString::fromUtf8(bytes);
}

// Serves one pass over one text: the position is never reset, so each text needs a new object.
class Parser {
public:
    explicit Parser(const QString& text) : s(text) {}

    bool run(QMap<QString, QString>& out, QString* error) {
        for (;;) {
            if (!skipSpace()) return fail(error);
            // The end of the text is accepted only here, between entries, so an empty file or one
            // with only comments succeeds and adds nothing. Once a key has been read, its closing
            // semicolon is required, for the last entry too.
            if (pos >= s.size()) return true;
            QString key, value;
            if (!token(key)) return fail(error);
            if (!skipSpace()) return fail(error);
            if (pos < s.size() && s[pos] == QLatin1Char(';')) {
                // "key"; is shorthand for "key" = "key";
                ++pos;
                out.insert(key, key);
                continue;
            }
            if (pos >= s.size() || s[pos] != QLatin1Char('=')) return fail(error, "expected '='");
            ++pos;
            if (!skipSpace() || !token(value)) return fail(error);
            if (!skipSpace()) return fail(error);
            if (pos >= s.size() || s[pos] != QLatin1Char(';')) return fail(error, "expected ';'");
            ++pos;
            out.insert(key, value);
        }
    }

private:
    // Returns false so that callers can report and leave in one statement. The line is counted
    // from the newlines before the position, so a failing step must leave the position where the
    // trouble is: an unterminated comment is reported at the line it opens on, an unterminated
    // string at the last line of the text.
    bool fail(QString* error, const char* why = nullptr) {
        if (error) {
            const int line = int(s.left(pos).count(QLatin1Char('\n'))) + 1;
            *error = QStringLiteral("line %1: %2")
                         .arg(line)
                         .arg(why ? QString::fromLatin1(why)
                                  : (m_error.isEmpty() ? QStringLiteral("syntax error") : m_error));
        }
        return false;
    }

    // Skips white space and comments; false on an unterminated comment.
    bool skipSpace() {
        while (pos < s.size()) {
            const QChar c = s[pos];
            if (c.isSpace()) {
                ++pos;
                continue;
            }
            if (c == QLatin1Char('/') && pos + 1 < s.size()) {
                if (s[pos + 1] == QLatin1Char('*')) {
                    const qsizetype end = s.indexOf(QStringLiteral("*/"), pos + 2);
                    if (end < 0) {
                        m_error = QStringLiteral("unterminated comment");
                        return false;
                    }
                    pos = end + 2;
                    continue;
                }
                if (s[pos + 1] == QLatin1Char('/')) {
                    const qsizetype end = s.indexOf(QLatin1Char('\n'), pos + 2);
                    // A line comment on the last line may lack its newline; the position then goes
                    // to the end of the text.
                    pos = end < 0 ? s.size() : end + 1;
                    continue;
                }
            }
            break;
        }
        return true;
    }

    // Quotes, '=', ';' and white space are not in the set and so end a word: key=value; splits
    // correctly without any spaces.
    static bool isBareChar(QChar c) {
        return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char('$') ||
               c == QLatin1Char('-') || c == QLatin1Char(':') || c == QLatin1Char('/');
    }

    // A quoted string with escapes, or an unquoted word.
    bool token(QString& out) {
        if (pos >= s.size()) {
            m_error = QStringLiteral("unexpected end");
            return false;
        }
        if (s[pos] != QLatin1Char('"')) {
            const qsizetype start = pos;
            while (pos < s.size() && isBareChar(s[pos])) ++pos;
            if (pos == start) {
                m_error = QStringLiteral("expected a string");
                return false;
            }
            out = s.mid(start, pos - start);
            return true;
        }
        ++pos;
        // Text is appended to the result here, whereas a bare word replaces it, so the caller
        // passes an empty string. Line breaks inside the quotes are kept as they are.
        while (pos < s.size()) {
            // The run up to the next quote or escape goes over in one piece.
            const qsizetype run = pos;
            while (pos < s.size() && s[pos] != QLatin1Char('"') && s[pos] != QLatin1Char('\\')) ++pos;
            if (pos >= s.size()) break;
            out.append(QStringView(s).sliced(run, pos - run));
            // Steps over the quote or the backslash that ended the run. An opening quote followed
            // at once by a closing one gives an empty string, which is valid.
            if (s[pos++] == QLatin1Char('"')) return true;
            if (pos >= s.size()) break;
            const QChar e = s[pos++];
            switch (e.unicode()) {
                case 'n':
                    out += QLatin1Char('\n');
                    break;
                case 't':
                    out += QLatin1Char('\t');
                    break;
                case 'r':
                    out += QLatin1Char('\r');
                    break;
                case 'a':
                    out += QChar(7);
                    break;
                case 'b':
                    out += QChar(8);
                    break;
                case 'f':
                    out += QChar(12);
                    break;
                case 'v':
                    out += QChar(11);
                    break;
                case 'U':
                case 'u': {
                    // Four characters must remain after the letter, or the escape is refused
                    // before anything is read past the end.
                    if (pos + 4 > s.size()) {
                        m_error = QStringLiteral("bad \\U escape");
                        return false;
                    }
                    bool ok = false;
                    const uint code = s.mid(pos, 4).toUInt(&ok, 16);
                    if (!ok) {
                        m_error = QStringLiteral("bad \\U escape");
                        return false;
                    }
                    // The value is one UTF-16 code unit: \U0041 gives "A", and a character beyond
                    // U+FFFF is written as two escapes, one for each surrogate.
                    out += QChar(char16_t(code));
                    pos += 4;
                    break;
                }
                default:
                    if (e >= QLatin1Char('0') && e <= QLatin1Char('7')) {
                        // Up to three octal digits.
                        uint code = e.unicode() - '0';
                        // The first digit is already in the code, so at most two more follow. For
                        // \101 it goes 1, 1*8+0 = 8, 8*8+1 = 65, which is "A"; the largest, \777,
                        // is 511 and fits one code unit.
                        for (int i = 0;
                             i < 2 && pos < s.size() && s[pos] >= QLatin1Char('0') && s[pos] <= QLatin1Char('7'); ++i)
                            code = code * 8 + (s[pos++].unicode() - '0');
                        out += QChar(char16_t(code));
                    } else {
                        out += e;  // \" \\ \' and any other character stand for themselves
                    }
            }
        }
        m_error = QStringLiteral("unterminated string");
        return false;
    }

    // Being const, it is indexed without the detach check that a mutable QString makes on each
    // access.
    const QString s;
    qsizetype pos = 0;
    QString m_error;
};

}  // namespace

bool StringsFile::parse(const QByteArray& bytes, QMap<QString, QString>& out, QString* error) {
    // White space before an XML opening is tolerated by trimming this short prefix; the binary
    // form must start at the very first byte.
    const QByteArray head = bytes.left(64).trimmed();
    if (head.startsWith("<?xml") || head.startsWith("<plist") || bytes.startsWith("bplist")) {
        const QVariant v = plist::fromData(bytes);
        if (v.typeId() != QMetaType::QVariantMap) {
            if (error) *error = QStringLiteral("not a dictionary property list");
            return false;
        }
        const QVariantMap m = v.toMap();
        // Values go through QVariant's string conversion: a number becomes its text, and a nested
        // dictionary or other value with no string form becomes an empty string.
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) out.insert(it.key(), it.value().toString());
        return true;
    }
    return Parser(decode(bytes)).run(out, error);
}

bool StringsFile::read(const QString& path, QMap<QString, QString>& out, QString* error) {
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("cannot open %1").arg(path);
        return false;
    }
    return parse(f.readAll(), out, error);
}

}  // namespace vlm
