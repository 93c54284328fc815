#pragma once

#include <QtGlobal>
#include <QtNumeric>

#include <cmath>
#include <limits>

//! Sums of token counts and costs. The counts come from providers and from files, so a total
//! stops at the largest value instead of overflowing, and a sum of finite costs stays finite.
namespace Saturating {

inline qint64 add(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (qAddOverflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

inline qint64 subtract(qint64 a, qint64 b)
{
    qint64 difference = 0;
    if (qSubOverflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return difference;
}

inline double add(double a, double b)
{
    const double sum = a + b;
    if (std::isinf(sum) && std::isfinite(a) && std::isfinite(b))
        return sum > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
    return sum;
}

} // namespace Saturating
