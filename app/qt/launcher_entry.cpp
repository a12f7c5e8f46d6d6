#include "app/qt/launcher_entry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace tolvex::app {
namespace {

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
constexpr const char* kSignal = "Update";  // (s app_uri, a{sv} properties)
// Any path of ours will do; listeners go by the application's URI.
constexpr const char* kObjectPath = "/com/tolvex/update";

}  // namespace

void LauncherEntry::Show(const TaskbarProgress& progress) {
    const double fraction = static_cast<double>(progress.percent) / 100.0;
    const bool visible = progress.state != TaskbarProgress::State::None;
    const bool urgent = progress.state == TaskbarProgress::State::Error;
    if (sent_ && fraction == progress_ && visible == visible_ && urgent == urgent_) {
        return;
    }
    sent_ = true;
    progress_ = fraction;
    visible_ = visible;
    urgent_ = urgent;
    QDBusMessage signal =
        QDBusMessage::createSignal(QString::fromLatin1(kObjectPath),
                                   QString::fromLatin1(kInterface), QString::fromLatin1(kSignal));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), fraction);
    properties.insert(QStringLiteral("progress-visible"), visible);
    properties.insert(QStringLiteral("urgent"), urgent);
    signal << QStringLiteral("application://%1.desktop").arg(QString::fromLatin1(kDesktopEntry))
           << properties;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        bus.send(signal);
    }
}

void LauncherEntry::Clear() {
    if (visible_) {
        Show({});
    }
}

}  // namespace tolvex::app
