#pragma once

#include <QDateTime>

#include <compare>

//! A moment as seconds since 2001-01-01 00:00:00 UTC: the form every data file stores dates in.
//! Kept as the double itself so a date read from a file is written back bit for bit.
struct Timestamp {
    //! Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
    static constexpr double kReferenceOffset = 978307200.0;

    double seconds = 0;

    static Timestamp fromUnixSeconds(double unix) { return {unix - kReferenceOffset}; }
    static Timestamp fromDateTime(const QDateTime &dt)
    {
        return fromUnixSeconds(double(dt.toMSecsSinceEpoch()) / 1000.0);
    }
    double unixSeconds() const { return seconds + kReferenceOffset; }
    QDateTime toDateTime() const
    {
        return QDateTime::fromMSecsSinceEpoch(qint64(unixSeconds() * 1000.0), Qt::UTC);
    }
    Timestamp addSeconds(double s) const { return {seconds + s}; }

    auto operator<=>(const Timestamp &) const = default;
};
