#pragma once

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
