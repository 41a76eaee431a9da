#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The rules for reading the servers' small text files.
namespace textfields {

// The text split at every comma; field 1 is element 0.
QStringList split(const QString &text);

// A field's number: its leading numeric part with "." as the decimal point,
// leading blanks skipped, 0 when there is none ("6.5abc" gives 6.5).
double leadingNumber(const QString &field);

// A server's body as text, one character per byte.
QString fromBytes(const QByteArray &body);

} // namespace textfields
