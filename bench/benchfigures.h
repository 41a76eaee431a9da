#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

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

// The value after `name` in a benchmark's arguments, or `fallback`.
inline QString optionValue(const QStringList &arguments, const QString &name, const QString &fallback = {})
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
}

// `--runs N`, at least 1; `fallback` without it.
inline int runsOption(const QStringList &arguments, int fallback)
{
    const QString runs = optionValue(arguments, QStringLiteral("--runs"));
    return runs.isEmpty() ? fallback : std::max(1, runs.toInt());
}
