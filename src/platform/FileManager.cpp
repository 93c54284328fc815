/*
 * Shows a file in the desktop's file manager with an asynchronous D-Bus call, or opens its folder
 * when the session bus or the service is not there.
 */
#include "platform/FileManager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace FileManager {

void reveal(const QString &path)
{
    const QString service = u"org.freedesktop.FileManager1"_s;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface *names = bus.isConnected() ? bus.interface() : nullptr;
    // Activatable services are not registered yet; asking for them would start one.
    if (names
        && (names->isServiceRegistered(service).value()
            || names->activatableServiceNames().value().contains(service))) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, u"/org/freedesktop/FileManager1"_s, service, u"ShowItems"_s);
        // ShowItems takes a list of URIs, not plain paths, and then a startup id, which is left
        // empty.
        call << QStringList {QUrl::fromLocalFile(path).toString()} << QString();
        bus.asyncCall(call);
        return;
    }
    // Drops the last part of the path: for "/tmp/a/b.txt" the folder "/tmp/a" is opened.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace FileManager
