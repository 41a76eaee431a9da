#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Whole files, as tests write fixtures and read results.

// Everything in the file; empty when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates or replaces the file with `content`; false when that failed.
inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// `size` bytes with every byte value among them, the block layer's control
// bytes too, in an order that differs from block to block: what the block
// transfer's tests and benchmarks send.
inline QByteArray everyByteValue(int size)
{
    QByteArray bytes(size, '\0');
    quint32 state = 0x2545F491;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}
