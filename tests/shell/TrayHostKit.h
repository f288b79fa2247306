// What the tests of the tray program on status notifier hosts share: a private session bus, a
// watcher and host played by the test itself, and a client of the program's item and of its
// exported menu (com.canonical.dbusmenu), as a panel would use them.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QVariantMap>
#include <QtTest>
#include <optional>

namespace sirano::test {

// A dbus-daemon of the test's own, stopped with it.
class PrivateBus {
public:
    // Drops the named connection before killing the daemon, so nothing stays attached to a bus
    // that is gone; the daemon is killed only if it is still running.
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus(kName);
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.kill();
            daemon_.waitForFinished(3000);
        }
    }
    // On failure, why gets the reason, so it must point to a string; on success it is left alone.
    bool start(QString* why) {
        // --print-address=1 makes the daemon write its bus address as a line on its standard
        // output, which is read below.
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        // Each poll waits at most 100 ms for output, and the whole wait gives up after 10 s.
        if (!daemon_.waitForStarted(5000) ||
            !QTest::qWaitFor([&] { return daemon_.canReadLine() || daemon_.waitForReadyRead(100); },
                             10000)) {
            *why = QStringLiteral("dbus-daemon did not start");
            return false;
        }
        // The first line the daemon prints is the address, trimmed of its newline.
        address_ = QString::fromLatin1(daemon_.readLine().trimmed());
        // connection() also opens the named connection, so later calls reuse it.
        if (!connection().isConnected()) {
            *why = QStringLiteral("cannot connect to the private bus ") + address_;
            return false;
        }
        return true;
    }
    QString address() const { return address_; }
    qint64 pid() const { return daemon_.processId(); }
    // Qt returns the open connection when one already has this name, so every caller shares the
    // same connection.
    QDBusConnection connection() const { return QDBusConnection::connectToBus(address_, kName); }

private:
    // The same name is given to the connection and used again when it is dropped.
    static inline const QString kName = QStringLiteral("tray-host-test");
    QProcess daemon_;
    QString address_;
};

// The status notifier watcher with a host registered, as a panel offers it.
class WatcherAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    explicit WatcherAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    // Always answers that a host is present, so an item that checks this goes on to show itself.
    bool hostRegistered() const { return true; }
    QStringList items() const { return items_; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    // A service is listed once, however often it registers, but the signal goes out on every call.
    void RegisterStatusNotifierItem(const QString& service) {
        if (!items_.contains(service))
            items_ << service;
        Q_EMIT StatusNotifierItemRegistered(service);
    }
    // Registering a host does nothing here: the host is always reported as registered.
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList items_;
};

class Watcher {
public:
    // If the object cannot be registered, the service name is not requested.
    bool start(QDBusConnection bus) {
        bus_ = bus;
        return bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &object_,
                                  QDBusConnection::ExportAdaptors) &&
               bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    QStringList items() const { return adaptor_->items(); }

private:
    // An unnamed placeholder until start() stores the real bus.
    QDBusConnection bus_{QString()};
    QObject object_;
    // A Qt child of object_, so it is deleted with object_ and exported with it through
    // ExportAdaptors.
    WatcherAdaptor* adaptor_ = new WatcherAdaptor(&object_);
};

// One item of the exported menu: its id, properties and children.
struct MenuNode {
    int id = 0;
    QVariantMap properties;
    QList<MenuNode> children;

    // Separators have no label, so they show as "-"; this lets labels() list them by position.
    QString label() const {
        return properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")
                   ? QStringLiteral("-")
                   : properties.value(QStringLiteral("label")).toString();
    }
    // An item without an enabled property counts as enabled.
    bool enabled() const { return properties.value(QStringLiteral("enabled"), true).toBool(); }
    // Only direct children, not deeper levels.
    QStringList labels() const {
        QStringList out;
        for (const MenuNode& c : children)
            out << c.label();
        return out;
    }
    // A copy: a layout is often a temporary.
    std::optional<MenuNode> find(const QString& wanted) const {
        // Depth first: a child's whole subtree is searched before its next sibling, and the node
        // itself is never compared.
        for (const MenuNode& c : children) {
            if (c.label() == wanted)
                return c;
            if (std::optional<MenuNode> inner = c.find(wanted))
                return inner;
        }
        return std::nullopt;
    }
};

// Each node is a structure of id, property map and an array of variants, each of which wraps a
// child's structure of the same shape, read here by recursion.
inline void readMenuNode(const QDBusArgument& arg, MenuNode& node) {
    arg.beginStructure();
    arg >> node.id >> node.properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        MenuNode c;
        readMenuNode(child.variant().value<QDBusArgument>(), c);
        node.children << c;
    }
    arg.endArray();
    arg.endStructure();
}

// The program's item as a host uses it.
class ItemClient : public QObject {
    Q_OBJECT
public:
    // Counts each NewIcon signal the item sends from now on; signals sent earlier are not counted.
    ItemClient(QDBusConnection bus, QString service) : bus_(bus), service_(std::move(service)) {
        bus_.connect(service_, kItemPath, kItemInterface, QStringLiteral("NewIcon"), this,
                     SLOT(onNewIcon()));
    }
    int newIcons() const { return newIcons_; }

    // Blocks for up to 5 s; with no answer, it returns an empty path.
    QString menuPath() const {
        QDBusMessage get =
            QDBusMessage::createMethodCall(service_, kItemPath, kProperties, QStringLiteral("Get"));
        get << kItemInterface << QStringLiteral("Menu");
        const QDBusMessage answer = bus_.call(get, QDBus::Block, 5000);
        if (answer.arguments().isEmpty())
            return {};
        return answer.arguments()
            .first()
            .value<QDBusVariant>()
            .variant()
            .value<QDBusObjectPath>()
            .path();
    }
    MenuNode layout() const {
        // The menu path is asked for again on every call, so a menu that is re-exported is still
        // found.
        QDBusMessage call = QDBusMessage::createMethodCall(service_, menuPath(), kMenuInterface,
                                                           QStringLiteral("GetLayout"));
        // Parent 0 is the root, depth -1 asks for every level, and an empty property list asks for
        // every property.
        call << 0 << -1 << QStringList();
        const QDBusMessage answer = bus_.call(call, QDBus::Block, 5000);
        MenuNode root;
        // The reply holds a revision and then the tree; if it failed or has another shape, the
        // root is returned empty, with id 0 and no children.
        if (answer.type() == QDBusMessage::ReplyMessage && answer.arguments().size() == 2)
            readMenuNode(answer.arguments().at(1).value<QDBusArgument>(), root);
        return root;
    }
    // Not awaited: a click that opens a modal box answers only when the box closes.
    void click(int id) const {
        QDBusMessage call = QDBusMessage::createMethodCall(service_, menuPath(), kMenuInterface,
                                                           QStringLiteral("Event"));
        // The event data is a variant holding 0, and the timestamp is the current time in seconds.
        call << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0))
             << static_cast<uint>(QDateTime::currentSecsSinceEpoch());
        bus_.asyncCall(call);
    }
    void activate() const {
        QDBusMessage call = QDBusMessage::createMethodCall(service_, kItemPath, kItemInterface,
                                                           QStringLiteral("Activate"));
        // The arguments are screen coordinates, and the call is not awaited.
        call << 10 << 10;
        bus_.asyncCall(call);
    }

private Q_SLOTS:
    void onNewIcon() { ++newIcons_; }

private:
    static inline const QString kItemPath = QStringLiteral("/StatusNotifierItem");
    static inline const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
    static inline const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
    static inline const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
    QDBusConnection bus_;
    QString service_;
    int newIcons_ = 0;
};

}  // namespace sirano::test
