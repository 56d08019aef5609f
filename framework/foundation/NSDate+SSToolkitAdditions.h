#pragma once
// ISO 8601 date text ("2014-03-01T10:20:30Z", "...+0800", "...+08:00").
#include <QDateTime>
#include <QString>

// The date of the text, or an invalid QDateTime (nil) when it does not parse.
// The zone offset written in the text is honoured.
QDateTime dateFromISO8601String(const QString& text);
// The date in UTC as "%Y-%m-%dT%H:%M:%SZ"; null for an invalid date.
QString ISO8601String(const QDateTime& date);
