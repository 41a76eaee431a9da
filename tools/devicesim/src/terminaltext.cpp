/*
 * Makes the version line and any slice of the flood text from its offset alone, so pieces of any
 * size join up to the same bytes.
 */
#include "terminaltext.h"

namespace devicesim::terminaltext {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kAlphabetSize = 62;
constexpr int kNumberDigits = 6;
constexpr int kLetters = kFloodLineSize - kNumberDigits - 3;

void appendLine(QByteArray &out, qint64 number)
{
    char line[kFloodLineSize];
    qint64 digits = number % 1'000'000;
    for (int i = kNumberDigits - 1; i >= 0; --i, digits /= 10)
        line[i] = char('0' + digits % 10);
    line[kNumberDigits] = ' ';
    for (int i = 0; i < kLetters; ++i)
        line[kNumberDigits + 1 + i] = kAlphabet[(number - 1 + i) % kAlphabetSize];
    line[kFloodLineSize - 2] = '\r';
    line[kFloodLineSize - 1] = '\n';
    out.append(line, kFloodLineSize);
}

} // namespace

QByteArray versionLine(qint16 firmwareVersion)
{
    return "ZEL_KORVA FW V" + QByteArray::number(firmwareVersion) + "\r\n";
}

QByteArray flood(qint64 offset, qint64 count)
{
    QByteArray text;
    if (count <= 0)
        return text;
    const qint64 firstLine = offset / kFloodLineSize + 1;
    const qint64 lastLine = (offset + count - 1) / kFloodLineSize + 1;
    text.reserve((lastLine - firstLine + 1) * kFloodLineSize);
    for (qint64 number = firstLine; number <= lastLine; ++number)
        appendLine(text, number);
    return text.mid(offset % kFloodLineSize, count);
}

} // namespace devicesim::terminaltext
