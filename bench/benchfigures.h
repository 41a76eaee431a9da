#pragma once

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <vector>

// A figure over repeated runs: the median, with the smallest and the
// largest value beside it, so that one odd run neither hides nor decides.
struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

// All zero for no values; of an even count the upper of the middle two.
inline Spread spreadOf(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

// A line of /proc/self/status in MiB, such as VmHWM (the peak) or VmRSS.
inline double statusMiB(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(name) + ':'))
            return line.mid(qstrlen(name) + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}
