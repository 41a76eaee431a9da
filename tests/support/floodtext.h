#pragma once

#include <QByteArray>

// The device simulator's terminal flood text, as its documentation gives
// it, so that tests and benchmarks check what arrived without borrowing the
// simulator's own code: lines of 64 bytes numbered from 1; line k is k as
// six digits (modulo 10^6), a blank, the 55 characters c(k - 1), c(k) ...
// c(k + 53) and CR LF, where c(i) is character i modulo 62 of "A..Za..z0..9".
// Its "dump" command prints the first 4096 bytes.
namespace floodtext {

inline QByteArray line(qint64 number)
{
    static const QByteArray kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray text = QByteArray::number(number % 1000000).rightJustified(6, '0') + ' ';
    for (qint64 i = 0; i < 55; ++i)
        text += kAlphabet.at((number - 1 + i) % kAlphabet.size());
    return text + "\r\n";
}

// The first `count` bytes of the flood text.
inline QByteArray text(qint64 count)
{
    QByteArray result;
    result.reserve(count + 64);
    for (qint64 number = 1; result.size() < count; ++number)
        result += line(number);
    result.truncate(count);
    return result;
}

} // namespace floodtext
