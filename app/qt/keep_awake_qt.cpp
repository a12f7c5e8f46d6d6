#include "app/qt/keep_awake_qt.h"

#include <fcntl.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QString>
#include <QVariant>
#include <cerrno>
#include <cstring>
#include <string>

#include "app/qt/launcher_entry.h"
#include "desktop/logind_inhibit.h"

namespace tolvex::app {
namespace {

// A connection of the update's own, so that a bus that appears later is found by the next
// update (the shared systemBus() would keep its first failure), and that nothing of it stays.
constexpr const char* kConnectionName = "tolvex-update-inhibit";

std::string Words(const QDBusError& error) {
    return (error.name() + QStringLiteral(": ") + error.message()).toStdString();
}

int Inhibit(QDBusConnection& bus, const desktop::InhibitorLock& lock, std::string& why) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(desktop::kLogindService), QString::fromLatin1(desktop::kLogindPath),
        QString::fromLatin1(desktop::kLogindManager), QString::fromLatin1(desktop::kLogindInhibit));
    // Who, as logind lists it: the program's name.
    call << QString::fromLatin1(lock.what) << QString::fromLatin1(kDesktopEntry)
         << QString::fromLatin1(desktop::kInhibitWhy) << QString::fromLatin1(lock.mode);
    const QDBusMessage reply =
        bus.call(call, QDBus::Block, static_cast<int>(desktop::kInhibitTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        why = Words(QDBusError(reply));
        return -1;
    }
    const QList<QVariant> arguments = reply.arguments();
    const auto descriptor = arguments.isEmpty()
                                ? QDBusUnixFileDescriptor()
                                : qvariant_cast<QDBusUnixFileDescriptor>(arguments.first());
    if (!descriptor.isValid()) {
        why = "unexpected reply (no file descriptor)";
        return -1;
    }
    // The reply's copy closes with it: keep one of our own.
    const int own = fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    if (own < 0) {
        why = std::string("cannot keep the lock's descriptor (") + std::strerror(errno) + ")";
    }
    return own;
}

}  // namespace

desktop::AwakeRequest KeepAwakeThroughLogind() {
    const QString name = QString::fromLatin1(kConnectionName);
    desktop::AwakeRequest request;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
        if (!bus.isConnected()) {
            request = desktop::NoSystemBus(Words(bus.lastError()));
        } else {
            request = desktop::TakeInhibitorLocks(
                [&bus](const desktop::InhibitorLock& lock, std::string& why) {
                    return Inhibit(bus, lock, why);
                });
        }
    }
    // The locks outlive the connection: only their descriptors keep them.
    QDBusConnection::disconnectFromBus(name);
    return request;
}

}  // namespace tolvex::app
