#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

//! The identity of this computer that the sealed files are bound to: the 16 bytes written as 32
//! hexadecimal digits in the systemd / D-Bus machine id.
namespace HostIdentity {

//! /etc/machine-id, then /var/lib/dbus/machine-id.
QStringList defaultPaths();

//! The 16 bytes of the first file among `paths` that holds exactly 32 hexadecimal digits (a
//! trailing line feed allowed); nothing when none does (missing, empty, "uninitialized").
std::optional<QByteArray> read(const QStringList &paths = defaultPaths());

} // namespace HostIdentity
