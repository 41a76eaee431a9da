#pragma once

#include <QByteArray>
#include <QString>

// A byte as two upper-case hex digits, with a leading zero below 16 (10 gives "0A").
QString HexByte2Char(quint8 value);

namespace hextext {

// The high and the low upper-case hex digit of every byte value. Renderings
// that run for every frame look the digits up here instead of formatting.
struct DigitTables {
    char high[256];
    char low[256];
};

// Built once, before first use; valid for the program's lifetime.
const DigitTables &digitTables();

// Each byte as two upper-case hex digits, in order ("0F0B1705").
QString fromBytes(const QByteArray &bytes);

} // namespace hextext
