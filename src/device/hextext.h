#pragma once

#include <QByteArray>
#include <QString>

// A byte as two upper-case hex digits, with a leading zero below 16 (10 gives "0A").
QString HexByte2Char(quint8 value);

namespace hextext {

// Each byte as two upper-case hex digits, in order ("0F0B1705").
QString fromBytes(const QByteArray &bytes);

} // namespace hextext
