#include "TrayHost.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <memory>

#include <xcb/xcb.h>

namespace sirano {
namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

// Asked every quarter second while waiting, on the tray's thread: a bus or a watcher that hangs
// must not hang the program, so every call has its answer bounded (Qt's default is 25 s).
constexpr int kAnswerWaitMs = 1000;

// The first value of a call's answer; invalid when it failed or took too long.
QVariant answerOf(const QDBusConnection& bus, const QDBusMessage& call) {
    const QDBusMessage answer = bus.call(call, QDBus::Block, kAnswerWaitMs);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return {};
    return answer.arguments().first();
}

bool statusNotifierHostRegistered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    hasOwner << kWatcherService;
    if (!answerOf(bus, hasOwner).toBool())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        kWatcherService, QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    return answerOf(bus, get).value<QDBusVariant>().variant().toBool();
}

}  // namespace

// On a connection of its own, which names the screen whose selection counts (Qt keeps its
// screen number private).
bool xembedTrayHeld(const char* display) {
    int screen = 0;
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(display, &screen), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()))
        return false;
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> atom(
        xcb_intern_atom_reply(connection.get(),
                              xcb_intern_atom(connection.get(), 0,
                                              static_cast<uint16_t>(name.size()), name.constData()),
                              nullptr),
        &free);
    if (!atom)
        return false;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&free)> owner(
        xcb_get_selection_owner_reply(
            connection.get(), xcb_get_selection_owner(connection.get(), atom->atom), nullptr),
        &free);
    return owner && owner->owner != XCB_NONE;
}

TrayHost findTrayHost() {
    if (statusNotifierHostRegistered())
        return TrayHost::StatusNotifier;
    // A connection made only while the program waits for a tray, and only where Qt draws on X11.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && xembedTrayHeld())
        return TrayHost::XEmbed;
    return TrayHost::None;
}

}  // namespace sirano
