// The TCP connection under the DevTools websocket, against a loopback server: bytes kept in
// order both ways when either side is slow to read, the ends of a connection, and what fails.
#include "browser/devtools/TcpStream.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

using namespace sirano;

namespace {

QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131) >> 3);
    return bytes;
}

// A client connected to server, and the server's end of it.
struct Pair {
    QTcpServer server;
    TcpStream client;
    std::unique_ptr<QTcpSocket> peer;

    bool connect() {
        if (!server.listen(QHostAddress::LocalHost))
            return false;
        client.connectToHost(QStringLiteral("127.0.0.1"), server.serverPort());
        if (!server.waitForNewConnection(5000))
            return false;
        peer.reset(server.nextPendingConnection());
        return QTest::qWaitFor([&] { return client.isConnected(); }, 5000);
    }
};

}  // namespace

class TcpStreamTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Megabytes each way while the other side does not read: the writer queues what the kernel
    // does not take, the reader holds no more than its buffer, and every byte arrives in order.
    void slowReadersGetEveryByteInOrder() {
        Pair p;
        QVERIFY(p.connect());
        const QByteArray out = pattern(32 << 20);
        p.client.write(out);
        QVERIFY(p.client.bytesToWrite() > 0);
        QByteArray atServer;
        QVERIFY(QTest::qWaitFor(
            [&] { return (atServer += p.peer->readAll()).size() >= out.size(); }, 20000));
        QVERIFY(atServer == out);
        QTRY_COMPARE(p.client.bytesToWrite(), 0);

        constexpr qsizetype kBuffer = 64 * 1024;
        p.client.setReadBufferSize(kBuffer);
        const QByteArray in = pattern(3 << 20);
        p.peer->write(in);
        QByteArray atClient;
        qsizetype most = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                most = std::max(most, p.client.bytesAvailable());
                atClient += p.client.read(p.client.bytesAvailable() / 2 + 1);
                return atClient.size() >= in.size();
            },
            20000));
        QVERIFY(atClient == in);
        QVERIFY(most <= kBuffer);
    }

    // Bytes queued when the client ends the connection still go out before its end; the
    // client then says disconnected once.
    void disconnectSendsWhatIsQueued() {
        Pair p;
        QVERIFY(p.connect());
        QSignalSpy disconnected(&p.client, &TcpStream::disconnected);
        QSignalSpy failed(&p.client, &TcpStream::failed);
        const QByteArray out = pattern(4 << 20);
        p.client.write(out);
        p.client.disconnectFromHost();
        QByteArray atServer;
        QVERIFY(QTest::qWaitFor(
            [&] { return (atServer += p.peer->readAll()).size() >= out.size(); }, 20000));
        QVERIFY(atServer == out);
        QTRY_COMPARE(p.peer->state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(disconnected.size(), 1);
        QVERIFY(!p.client.isConnected());
        QCOMPARE(failed.size(), 0);
    }

    // The ends as the kernel has them; the other side's close is one disconnected(); after
    // abort() nothing is signalled.
    void endsAndTheOtherSidesClose() {
        Pair p;
        QVERIFY(p.connect());
        const std::optional<TcpConnection> ends = p.client.ends();
        QVERIFY(ends);
        QCOMPARE(ends->peer, QByteArray("\x7f\0\0\x01", 4));
        QCOMPARE(ends->peerPort, p.server.serverPort());
        QCOMPARE(ends->localPort, p.peer->peerPort());

        QSignalSpy disconnected(&p.client, &TcpStream::disconnected);
        QSignalSpy ready(&p.client, &TcpStream::readyRead);
        p.peer->write("last words");
        p.peer->disconnectFromHost();
        QTRY_COMPARE(disconnected.size(), 1);
        QVERIFY(ready.size() >= 1);
        QCOMPARE(p.client.read(100), QByteArray("last words"));
        QVERIFY(!p.client.ends());

        Pair q;
        QVERIFY(q.connect());
        QSignalSpy after(&q.client, &TcpStream::disconnected);
        q.client.write("x");
        q.client.disconnectFromHost();
        q.client.abort();
        q.peer->close();
        QTest::qWait(50);
        QCOMPARE(after.size(), 0);
    }

    // Nothing listening, or a name where an address belongs: failed(), never connected().
    void whatCannotConnectFails_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("closedPort");
        QTest::newRow("nothing listening") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("a host name") << QStringLiteral("example.org") << false;
        QTest::newRow("not an address") << QStringLiteral("127.0.0.1.5") << false;
    }
    void whatCannotConnectFails() {
        QFETCH(QString, host);
        QFETCH(bool, closedPort);
        quint16 port = 9;
        if (closedPort) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            port = closed.serverPort();
        }
        TcpStream client;
        QSignalSpy connected(&client, &TcpStream::connected);
        QSignalSpy failed(&client, &TcpStream::failed);
        client.connectToHost(host, port);
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(connected.size(), 0);
        QVERIFY(!client.isConnected());
    }
};

QTEST_GUILESS_MAIN(TcpStreamTest)
#include "tst_tcp_stream.moc"
