#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The rules for reading the servers' small text files.
namespace textfields {

// The text split at every comma; field 1 is element 0.
QStringList split(const QString &text);

// A field's number: its leading numeric part with "." as the decimal point,
// leading blanks skipped ("6.5abc" gives 6.5); nothing when there is none,
// which the callers read as 0 or as "no number" as their rule says.
std::optional<double> leadingNumber(const QString &field);

// A server's body as text, one character per byte.
QString fromBytes(const QByteArray &body);

} // namespace textfields
