// A scripted DevTools peer for tests: a loopback websocket server on a thread of its own that
// runs a script with its one connection, so a test decides what the browser says, and when.
#pragma once

#include "browser/devtools/WebSocket.h"
#include "support/Files.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QByteArray>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace sirano::test {

// A frame as a server sends it (unmasked).
inline QByteArray frame(uint8_t first, const QByteArray& payload, quint64 claimedLength = ~0ULL) {
    const quint64 length = claimedLength == ~0ULL ? quint64(payload.size()) : claimedLength;
    QByteArray out(1, static_cast<char>(first));
    if (length < 126) {
        out += static_cast<char>(length);
    } else if (length <= 0xFFFF) {
        out += static_cast<char>(126);
        char bytes[2];
        qToBigEndian(static_cast<quint16>(length), bytes);
        out.append(bytes, 2);
    } else {
        out += static_cast<char>(127);
        char bytes[8];
        qToBigEndian(length, bytes);
        out.append(bytes, 8);
    }
    return out + payload;
}

inline QByteArray text(const QJsonObject& message) {
    return frame(0x81, QJsonDocument(message).toJson(QJsonDocument::Compact));
}

// A loopback websocket server on a thread of its own, written with plain blocking sockets so that
// it runs while the client's side blocks. It answers the upgrade, then runs its script with the
// connection: send bytes, read the client's messages (unmasked), or neither.
class Peer {
public:
    class Connection {
    public:
        explicit Connection(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}
        void send(const QByteArray& bytes) {
            for (qsizetype at = 0; at < bytes.size() && !stop_;) {
                const ssize_t n = ::send(fd_, bytes.constData() + at,
                                         static_cast<size_t>(bytes.size() - at), MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                at += n;
            }
        }
        // The next text message of the client; empty once it has gone.
        QByteArray message() {
            for (;;) {
                if (auto m = parse())
                    return *m;
                if (!waitFor(POLLIN))
                    return {};
                char chunk[65536];
                const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
                if (n <= 0)
                    return {};
                buffer_.append(chunk, n);
            }
        }
        // Waits, reading nothing, until the client ends the connection (or the test ends).
        bool waitForClose() { return waitFor(POLLRDHUP) && !stop_; }
        // Waits until the test sets go, or ends.
        void waitUntil(const std::atomic<bool>& go) const {
            while (!go && !stop_)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }

    private:
        bool waitFor(short events) {
            pollfd p{fd_, short(events | POLLRDHUP), 0};
            while (!stop_) {
                if (::poll(&p, 1, 50) > 0)
                    return (p.revents & events) != 0 || (p.revents & (POLLHUP | POLLERR)) != 0;
            }
            return false;
        }
        std::optional<QByteArray> parse() {
            const auto* p = reinterpret_cast<const uint8_t*>(buffer_.constData());
            if (buffer_.size() < 6)
                return std::nullopt;
            quint64 length = p[1] & 0x7F;
            qsizetype header = 2;
            if (length == 126) {
                length = qFromBigEndian<quint16>(p + 2);
                header = 4;
            } else if (length == 127) {
                length = qFromBigEndian<quint64>(p + 2);
                header = 10;
            }
            if (buffer_.size() < header + 4 + qsizetype(length))
                return std::nullopt;
            QByteArray payload(qsizetype(length), '\0');
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = static_cast<char>(p[header + 4 + i] ^ p[header + (i & 3)]);
            buffer_.remove(0, header + 4 + qsizetype(length));
            return payload;
        }

        int fd_;
        const std::atomic<bool>& stop_;
        QByteArray buffer_;
    };
    using Script = std::function<void(Connection&)>;

    // receiveBuffer > 0 makes the kernel hold little of what the client sends and the peer does
    // not read.
    explicit Peer(Script script, int receiveBuffer = 0)
        : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (receiveBuffer > 0)
            ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        auto* raw = reinterpret_cast<sockaddr*>(&address);
        if (::bind(listener_, raw, size) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, raw, &size) != 0)
            qFatal("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, script = std::move(script)] { serve(script); });
    }
    ~Peer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    quint16 port() const { return port_; }
    int connections() const { return connections_; }
    // The client ended the first connection while the script waited for it.
    bool closedByClient() const { return closedByClient_; }
    // Writes the DevToolsActivePort by which a browser connection on folder finds this peer.
    void announceIn(const QString& folder) const {
        writeFile(QDir(folder).filePath(QStringLiteral("DevToolsActivePort")),
                  QByteArray::number(port_) + "\n/devtools/browser/x\n");
    }
    QUrl url() const {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/devtools/browser/x").arg(port_));
    }

private:
    void serve(const Script& script) {
        pollfd p{listener_, POLLIN, 0};
        while (!stop_) {
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            if (++connections_ == 1) {
                Connection connection(fd, stop_);
                if (upgrade(fd)) {
                    script(connection);
                    closedByClient_ = connection.waitForClose();
                }
            }
            ::close(fd);
        }
    }
    static bool upgrade(int fd) {
        QByteArray request;
        char chunk[4096];
        while (!request.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            request.append(chunk, n);
        }
        const qsizetype at = request.indexOf("Sec-WebSocket-Key: ") + 19;
        const QByteArray key = request.mid(at, request.indexOf('\r', at) - at);
        const QByteArray answer =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
            "Upgrade\r\nSec-WebSocket-Accept: " +
            websocket::expectedAccept(key) + "\r\n\r\n";
        return ::send(fd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL) == answer.size();
    }

    int listener_;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<bool> closedByClient_{false};
    std::thread thread_;
};

// Answers the browser's set-up as Chromium would (no pages), then runs then.
inline Peer::Script afterSetUp(std::function<void(Peer::Connection&)> then) {
    return [then = std::move(then)](Peer::Connection& c) {
        const QJsonObject call = QJsonDocument::fromJson(c.message()).object();
        c.send(text({{QStringLiteral("id"), call.value(QLatin1String("id"))},
                     {QStringLiteral("result"), QJsonObject{}}}));
        then(c);
    };
}

// The browser's word that page i (session Si, target Ti) is there.
inline QJsonObject newPage(int i, const QString& url = QStringLiteral("about:blank")) {
    return {{QStringLiteral("method"), QStringLiteral("Target.attachedToTarget")},
            {QStringLiteral("params"),
             QJsonObject{{QStringLiteral("sessionId"), QStringLiteral("S%1").arg(i)},
                         {QStringLiteral("targetInfo"),
                          QJsonObject{{QStringLiteral("targetId"), QStringLiteral("T%1").arg(i)},
                                      {QStringLiteral("type"), QStringLiteral("page")},
                                      {QStringLiteral("url"), url}}}}}};
}

}  // namespace sirano::test
