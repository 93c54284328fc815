#pragma once

#include "core/L10n.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

//! Enumerations stored and exchanged as their case names. Each enumeration specialises
//! `RawEnumTable` with one row per case, in declaration order (the order menus list them).
template <typename E> struct RawEnumCase {
    E value;
    QStringView raw; //!< the stored name, also the value's identity
    QStringView displayName; //!< English; French through the text table, or empty for none
};

template <typename E> struct RawEnumTable; // static constexpr std::array<RawEnumCase<E>, N> cases

template <typename E> QString rawValue(E value)
{
    for (const auto &c : RawEnumTable<E>::cases)
        if (c.value == value)
            return c.raw.toString();
    return {};
}

//! The case whose name equals `raw` exactly (case-sensitive); nothing for any other text.
template <typename E> std::optional<E> fromRawValue(QStringView raw)
{
    for (const auto &c : RawEnumTable<E>::cases)
        if (c.raw == raw)
            return c.value;
    return std::nullopt;
}

template <typename E> QList<E> allCases()
{
    QList<E> out;
    for (const auto &c : RawEnumTable<E>::cases)
        out.append(c.value);
    return out;
}

//! The English display name, read in French when the interface is French.
template <typename E> QString displayName(E value)
{
    for (const auto &c : RawEnumTable<E>::cases)
        if (c.value == value)
            return L10n::localized(c.displayName.toString());
    return {};
}
