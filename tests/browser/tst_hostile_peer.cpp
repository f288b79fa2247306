// A DevTools peer of the user's own that misbehaves: every bound on what it makes SIRANO hold or
// do ends the connection (message size, fragments, bytes it does not read, frames per second,
// pages), the work per turn of the connection's thread is bounded, and a connection that broke a
// bound or did not set up is not tried again at once.
#include "DevToolsPeer.h"
#include "browser/devtools/ChromiumBrowser.h"
#include "browser/devtools/WebSocket.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace sirano;
using namespace sirano::test;
using namespace std::chrono_literals;

namespace {

struct Seen {
    QStringList events;
    int messages = 0;
};

}  // namespace

class HostilePeerTest : public QObject {
    Q_OBJECT

    // A client with these limits on a peer running script; what it saw until it was closed.
    static std::pair<std::unique_ptr<websocket::Client>, std::shared_ptr<Seen>> openClient(
        const Peer& peer, websocket::Limits limits) {
        auto seen = std::make_shared<Seen>();
        auto client = std::make_unique<websocket::Client>(
            websocket::Client::Handlers{[seen] { seen->events << "opened"; },
                                        [seen](const QByteArray&) { ++seen->messages; },
                                        [seen] { seen->events << "closed"; }},
            limits);
        client->open(peer.url());
        return {std::move(client), seen};
    }

private Q_SLOTS:
    // Each bound, broken by a peer that does what the attack did, in small: the client closes
    // the connection and says which bound, and what it received stays within the bound.
    void boundsEndTheConnection_data() {
        QTest::addColumn<QByteArray>("bytes");  // what the peer sends after the upgrade
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<int>("maxMessages");  // the most messages the client may have taken
        const QByteArray ping(125, 'p');
        QByteArray pings;
        for (int i = 0; i < 40000; ++i)
            pings += frame(0x89, ping);
        QByteArray emptyFragments = frame(0x01, "{");
        for (int i = 0; i < 5000; ++i)
            emptyFragments += frame(0x00, {});
        QByteArray bigFragments = frame(0x01, QByteArray(64 * 1024, ' '));
        for (int i = 0; i < 40; ++i)
            bigFragments += frame(0x00, QByteArray(64 * 1024, ' '));
        QByteArray messages;
        for (int i = 0; i < 5000; ++i)
            messages += frame(0x81, "{}");
        QTest::newRow("a frame over the message size, announced")
            << frame(0x81, QByteArray(10, 'x'), 2 * 1024 * 1024)
            << QByteArray("a message over the size limit") << 0;
        QTest::newRow("64 KiB fragments without end")
            << bigFragments << QByteArray("a message over the size limit") << 0;
        QTest::newRow("empty fragments without end")
            << emptyFragments << QByteArray("a message in too many fragments") << 0;
        QTest::newRow("pings whose answers it never reads")
            << pings << QByteArray("more bytes waiting for the server to read them than the limit")
            << 0;
        QTest::newRow("messages without end")
            << messages << QByteArray("more frames in a second than the limit") << 1000;
    }
    void boundsEndTheConnection() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, fault);
        QFETCH(int, maxMessages);
        websocket::Limits limits;
        limits.maxMessage = 1024 * 1024;
        limits.maxFragments = 100;
        limits.maxPendingWrite = 64 * 1024;
        limits.maxFramesPerSecond = 1000;
        if (fault.startsWith("more bytes"))
            limits.maxFramesPerSecond = 1000000;  // this peer's pings are many
        Peer peer([&](Peer::Connection& c) { c.send(bytes); }, 4096);
        auto [client, seen] = openClient(peer, limits);
        QTRY_VERIFY_WITH_TIMEOUT(seen->events.contains("closed"), 20000);
        QCOMPARE(seen->events, QStringList({"opened", "closed"}));
        QCOMPARE(client->fault(), fault);
        QVERIFY2(seen->messages <= maxMessages, qPrintable(QString::number(seen->messages)));
        QTRY_VERIFY(peer.closedByClient());
    }

    // A peer within the bounds keeps its connection: a message of the largest size, split into
    // as many fragments as allowed, and as many frames in a second as allowed.
    void withinTheBoundsNothingEnds() {
        websocket::Limits limits;
        limits.maxMessage = 1024 * 1024;
        limits.maxFragments = 100;
        limits.maxFramesPerSecond = 1000;
        QByteArray bytes = frame(0x01, QByteArray(1024 * 1024 - 99 * 10, ' '));
        for (int i = 0; i < 99; ++i)
            bytes += frame(i == 98 ? 0x80 : 0x00, QByteArray(10, ' '));
        for (int i = 0; i < 900; ++i)
            bytes += frame(0x81, "{}");
        Peer peer([&](Peer::Connection& c) { c.send(bytes); });
        auto [client, seen] = openClient(peer, limits);
        QTRY_COMPARE(seen->messages, 901);
        QCOMPARE(seen->events, QStringList{"opened"});
        QVERIFY(client->fault().isEmpty());
    }

    // Frames that came at once are handled a bounded number per turn of the thread: what else
    // waits there (a call to send, a timeout) runs between them.
    void workPerTurnIsBounded() {
        websocket::Limits limits;
        limits.framesPerTurn = 10;
        QByteArray bytes;
        for (int i = 0; i < 100; ++i)
            bytes += frame(0x81, "{}");
        Peer peer([&](Peer::Connection& c) { c.send(bytes); });
        QStringList order;
        websocket::Client client({{},
                                  [&](const QByteArray&) {
                                      order << QStringLiteral("message");
                                      if (order.size() == 1)
                                          QTimer::singleShot(
                                              0, [&] { order << QStringLiteral("other work"); });
                                  },
                                  {}},
                                 limits);
        client.open(peer.url());
        QTRY_COMPARE(order.count(QStringLiteral("message")), 100);
        QVERIFY2(order.indexOf(QStringLiteral("other work")) <= 10, qPrintable(order.join(' ')));
    }

    // A browser that never answers its set-up: the connection ends at the call timeout instead
    // of lingering with its events and our calls piling up, and the next ticks do not connect
    // again at once.
    void setUpThatTimesOutEndsAndBacksOff() {
        Peer peer([](Peer::Connection& c) {
            while (!c.message().isEmpty()) {
            }
        });
        QTemporaryDir profile;
        peer.announceIn(profile.path());
        ChromiumBrowser::Options options;
        options.profileFolder = profile.path();
        options.callTimeout = 300ms;
        ChromiumBrowser browser(std::move(options));
        QVERIFY(browser.windows().isEmpty());
        QTRY_VERIFY(peer.closedByClient());
        for (int tick = 0; tick < 3; ++tick)
            QVERIFY(browser.windows().isEmpty());
        QCOMPARE(peer.connections(), 1);
    }

    // A browser that reports pages without end: the tracker keeps at most its bound, the
    // connection ends, and the next ticks do not connect again at once.
    void endlessNewPagesEndAndBackOff() {
        Peer peer(afterSetUp([](Peer::Connection& c) {
            QByteArray events;
            for (int i = 0; i < 1500; ++i)
                events += text(newPage(i));
            c.send(events);
        }));
        QTemporaryDir profile;
        peer.announceIn(profile.path());
        ChromiumBrowser::Options options;
        options.profileFolder = profile.path();
        ChromiumBrowser browser(std::move(options));
        QVERIFY(browser.windows().size() <= 1000);
        QTRY_VERIFY_WITH_TIMEOUT(peer.closedByClient(), 20000);
        for (int tick = 0; tick < 3; ++tick)
            QVERIFY(browser.windows().isEmpty());
        QCOMPARE(peer.connections(), 1);
    }
};

QTEST_GUILESS_MAIN(HostilePeerTest)
#include "tst_hostile_peer.moc"
