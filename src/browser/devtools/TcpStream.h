// A TCP connection to a numeric address, driven by the event loop of the thread that opens it:
// as much of QTcpSocket as the DevTools link needs. Not QTcpSocket: QtNetwork brings the Kerberos,
// proxy and resolver libraries with it (about 1 MiB resident in the tray program, and their
// loading on every start) for a connection that only ever goes to loopback.
#pragma once

#include "PortOwnership.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace sirano {

class TcpStream : public QObject {
    Q_OBJECT
public:
    TcpStream();
    ~TcpStream() override;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Starts connecting to a numeric IPv4 or IPv6 address ("localhost" is 127.0.0.1), never
    // through a proxy. What cannot even start (a host name, no socket to be had) fails as a
    // refused connection does: failed(), in the thread's next turn.
    void connectToHost(const QString& host, quint16 port);
    bool isConnected() const { return state_ == State::Connected; }

    // What the kernel handed over and was not read yet: at most the read buffer's size, the rest
    // waits in the kernel until this is read.
    qsizetype bytesAvailable() const { return buffer_.size() - taken_; }
    QByteArray read(qsizetype max);
    void setReadBufferSize(qsizetype bytes) { readBufferSize_ = bytes; }

    // Queued and sent as the kernel takes them (at once, as far as it does).
    void write(QByteArrayView bytes);
    qsizetype bytesToWrite() const { return pending_.size() - sent_; }

    // Ends the connection once everything queued has been sent; disconnected() then.
    void disconnectFromHost();
    // Ends the connection at once; nothing more is signalled.
    void abort();

    // The connection's two ends as the kernel has them; nothing unless connected.
    std::optional<TcpConnection> ends() const;

Q_SIGNALS:
    void connected();
    void readyRead();
    // After connected(): the other side ended the connection, it broke, or disconnectFromHost()
    // is through.
    void disconnected();
    // Instead of connected(): no connection was made.
    void failed();

private:
    enum class State { Unconnected, Connecting, Connected, Closing };

    void onWritable();
    void onReadable();
    void flush();
    // Closes the socket and emits signal.
    void end(void (TcpStream::*signal)());
    // end() in the thread's next turn, unless abort() or a new connection comes first: for an
    // end found inside a caller's own call (connectToHost(), write()).
    void endLater(void (TcpStream::*signal)());

    int fd_ = -1;
    State state_ = State::Unconnected;
    std::unique_ptr<QSocketNotifier> readNotifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
    QByteArray buffer_;  // read, from taken_ on
    qsizetype taken_ = 0;
    qsizetype readBufferSize_ = 256 * 1024;
    QByteArray pending_;  // to write, from sent_ on
    qsizetype sent_ = 0;
    // Counts connections and their ends, so that an end put off to the next turn does not
    // reach a connection after it.
    quint64 generation_ = 0;
};

}  // namespace sirano
