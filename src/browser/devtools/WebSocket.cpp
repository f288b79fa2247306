/*
 * Speaks the client side of the WebSocket protocol over TcpStream. encodeFrame() builds masked
 * client frames, handshakeRequest() and expectedAccept() make and check the HTTP upgrade, and
 * FrameReader turns the server's bytes into whole messages and control frames. Client moves from
 * Idle to Handshake in open(), to Open once a 101 answer with the right accept value arrives, to
 * Closing after a server Close, and to Done when the socket ends or a limit is broken; the closed
 * handler runs at most once, from finish(). Bytes leave the socket only when the reader holds no
 * complete frame, and framesPerTurn bounds the work done per event-loop turn.
 */
#include "WebSocket.h"

#include "TcpStream.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtEndian>

namespace sirano::websocket {

namespace {

// readHandshake() reads one byte past this, to tell an answer over the limit from one exactly at
// it.
constexpr qsizetype kMaxHandshake = 16 * 1024;
// Read from the socket at a time, and only when the frames read before are used up, so that the
// bytes held for a server stay bounded by its largest message.
constexpr qsizetype kReadChunk = 256 * 1024;
// Consumed bytes are dropped from the reader's buffer once there are this many.
constexpr qsizetype kCompactAfter = 64 * 1024;

// Opcodes 0x8 to 0xF are control frames: Close 0x8, Ping 0x9, Pong 0xA.
bool isControl(uint8_t opcode) {
    return (opcode & 0x8) != 0;
}

}  // namespace

// Always one final frame with the mask bit set, as client frames must be masked. For example, a
// 300-byte Text payload gets 0x81, then 0xFE (126 with the mask bit), then 0x01 0x2C as its 16-bit
// length.
QByteArray encodeFrame(Opcode opcode, QByteArrayView payload, uint32_t maskKey) {
    QByteArray frame;
    // 14 is the longest header: 2 bytes, an 8-byte length and the 4-byte mask.
    frame.reserve(payload.size() + 14);
    frame.append(static_cast<char>(0x80 | static_cast<uint8_t>(opcode)));
    const auto size = static_cast<quint64>(payload.size());
    if (size < 126) {
        frame.append(static_cast<char>(0x80 | size));
    } else if (size <= 0xFFFF) {
        frame.append(static_cast<char>(0x80 | 126));
        char length[2];
        qToBigEndian(static_cast<quint16>(size), length);
        frame.append(length, 2);
    } else {
        frame.append(static_cast<char>(0x80 | 127));
        char length[8];
        qToBigEndian(size, length);
        frame.append(length, 8);
    }
    char mask[4];
    qToBigEndian(maskKey, mask);
    frame.append(mask, 4);
    const qsizetype start = frame.size();
    frame.resize(start + payload.size());
    char* out = frame.data() + start;
    for (qsizetype i = 0; i < payload.size(); ++i)
        out[i] = static_cast<char>(payload[i] ^ mask[i & 3]);
    return frame;
}

QByteArray handshakeRequest(const QUrl& url, const QByteArray& key) {
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    // Host always carries a port, 80 when the URL has none, matching the port open() connects to.
    return "GET " + target + " HTTP/1.1\r\nHost: " + url.host().toLatin1() + ':' +
           QByteArray::number(url.port(80)) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
           "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

QByteArray expectedAccept(const QByteArray& key) {
    // The accept value is base64 of SHA-1 over the key and this fixed GUID, as the protocol
    // defines.
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                    QCryptographicHash::Sha1)
        .toBase64();
}

// ---- FrameReader ----

std::optional<FrameReader::Event> FrameReader::fail(const char* why) {
    // Once fault_ is set, next() returns nothing from then on, since it checks fault_ first; all
    // callers pass a non-empty reason.
    fault_ = why;
    buffer_.clear();
    consumed_ = 0;
    message_.clear();
    messageOpcode_.reset();
    return std::nullopt;
}

std::optional<FrameReader::Event> FrameReader::next() {
    for (;;) {
        if (!fault_.isEmpty())
            return std::nullopt;
        // Compacting only past kCompactAfter keeps small reads from shifting the buffer each
        // frame.
        if (consumed_ == buffer_.size()) {
            buffer_.clear();
            consumed_ = 0;
        } else if (consumed_ >= kCompactAfter) {
            buffer_.remove(0, consumed_);
            consumed_ = 0;
        }
        const auto* p = reinterpret_cast<const uint8_t*>(buffer_.constData()) + consumed_;
        const qsizetype available = buffer_.size() - consumed_;
        if (available < 2)
            return std::nullopt;
        const bool final = (p[0] & 0x80) != 0;
        const uint8_t opcode = p[0] & 0x0F;
        if ((p[0] & 0x70) != 0)
            return fail("a frame with reserved bits set");
        if ((p[1] & 0x80) != 0)
            return fail("a masked frame from the server");
        // A 7-bit length; 126 and 127 announce a 16-bit and a 64-bit length after it.
        quint64 length = p[1] & 0x7F;
        qsizetype header = 2;
        if (length == 126) {
            // Partial headers return nothing without consuming, so the whole frame is parsed again
            // once more bytes are fed.
            if (available < 4)
                return std::nullopt;
            length = qFromBigEndian<quint16>(p + 2);
            header = 4;
        } else if (length == 127) {
            if (available < 10)
                return std::nullopt;
            length = qFromBigEndian<quint64>(p + 2);
            header = 10;
        }
        // Control frames must carry at most 125 bytes and never be split.
        if (isControl(opcode) && (length > 125 || !final))
            return fail("a control frame that is long or split");
        const qsizetype joined = opcode == 0 ? message_.size() : 0;
        // Checked from the header alone, before the payload arrives. For example, with a 1 MiB
        // limit and 900 KiB joined, a 200 KiB continuation fails.
        if (length > static_cast<quint64>(maxMessage_ - joined))
            return fail("a message over the size limit");
        if (available - header < static_cast<qsizetype>(length))
            return std::nullopt;
        const QByteArray payload = buffer_.mid(consumed_ + header, static_cast<qsizetype>(length));
        consumed_ += header + static_cast<qsizetype>(length);

        switch (static_cast<Opcode>(opcode)) {
            case Opcode::Close:
            case Opcode::Ping:
            case Opcode::Pong:
                // Control frames between fragments leave the message being joined untouched.
                return Event{static_cast<Opcode>(opcode), payload};
            case Opcode::Continuation:
                if (!messageOpcode_)
                    return fail("a continuation frame outside a message");
                // fragments_ counts the first frame as 1, so maxFragments_ bounds the whole
                // message.
                if (++fragments_ > maxFragments_)
                    return fail("a message in too many fragments");
                message_ += payload;
                if (final) {
                    Event whole{*messageOpcode_, std::move(message_)};
                    // message_ was moved from, so it is set empty again before the next message.
                    message_ = QByteArray();
                    messageOpcode_.reset();
                    return whole;
                }
                continue;
            case Opcode::Text:
            case Opcode::Binary:
                if (messageOpcode_)
                    return fail("a new message inside a split one");
                if (final)
                    return Event{static_cast<Opcode>(opcode), payload};
                messageOpcode_ = static_cast<Opcode>(opcode);
                fragments_ = 1;
                message_ = payload;
                continue;
        }
        // Reached for the opcodes the switch does not list: 3 to 7 and 0xB to 0xF.
        return fail("an unknown opcode");
    }
}

// ---- Client ----

Client::Client(Handlers handlers, Limits limits)
    : handlers_(std::move(handlers)),
      limits_(limits),
      context_(std::make_unique<QObject>()),
      reader_(limits.maxMessage, limits.maxFragments) {}

Client::~Client() {
    if (socket_) {
        // Cuts the socket's signals from lambdas that capture this; the closed handler is not
        // called.
        socket_->disconnect();
        socket_->abort();
    }
}

bool Client::open(const QUrl& url) {
    // A Client opens once: nothing sets the state back to Idle.
    if (url.scheme() != QLatin1String("ws") || state_ != State::Idle)
        return false;
    url_ = url;
    QByteArray nonce(16, '\0');
    // Four quint32 values fill the 16 bytes, whose base64 is the 24-character key.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(nonce.data()), 4);
    key_ = nonce.toBase64();
    state_ = State::Handshake;
    socket_ = std::make_unique<TcpStream>();
    // What the server sends beyond this waits in the kernel until we read on.
    socket_->setReadBufferSize(kReadChunk);
    TcpStream* socket = socket_.get();
    // Each connection uses the socket as context, so all of them go when dropSocket() deletes it.
    QObject::connect(socket, &TcpStream::connected, socket,
                     [this] { socket_->write(handshakeRequest(url_, key_)); });
    QObject::connect(socket, &TcpStream::readyRead, socket, [this] { onReadable(); });
    QObject::connect(socket, &TcpStream::disconnected, socket, [this] { finish(); });
    QObject::connect(socket, &TcpStream::failed, socket, [this] { finish(); });
    socket->connectToHost(url.host(), static_cast<quint16>(url.port(80)));
    return true;
}

void Client::sendText(const QByteArray& utf8) {
    if (state_ == State::Open)
        send(Opcode::Text, utf8);
}

void Client::send(Opcode opcode, QByteArrayView payload) {
    const QByteArray frame = encodeFrame(opcode, payload, QRandomGenerator::global()->generate());
    // Over the limit, the whole connection is dropped, not just this frame; each frame gets a
    // fresh random mask.
    if (socket_->bytesToWrite() + frame.size() > limits_.maxPendingWrite)
        return abortAndFinish("more bytes waiting for the server to read them than the limit");
    socket_->write(frame);
}

void Client::abort() {
    // Unlike abortAndFinish(), no closed handler runs.
    dropSocket();
    state_ = State::Done;
}

void Client::dropSocket() {
    if (!socket_)
        return;
    socket_->disconnect();
    socket_->abort();
    // This may run inside one of the socket's own signals.
    socket_.release()->deleteLater();
}

void Client::finish() {
    if (state_ == State::Done)
        return;
    state_ = State::Done;
    if (handlers_.closed)
        handlers_.closed();
}

void Client::onReadable() {
    if (state_ == State::Handshake)
        readHandshake();
    if (state_ == State::Open)
        readFrames();
}

void Client::readHandshake() {
    // For example, with 10000 bytes held it reads at most 6385, so the total stops at
    // kMaxHandshake plus one.
    handshake_ += socket_->read(kMaxHandshake + 1 - handshake_.size());
    const qsizetype end = handshake_.indexOf("\r\n\r\n");
    if (end < 0) {
        if (handshake_.size() > kMaxHandshake)
            abortAndFinish("an upgrade answer over the size limit");
        return;
    }
    // Splitting on '\n' leaves '\r' on each line, which simplified() and trimmed() remove.
    const QList<QByteArray> lines = handshake_.first(end).split('\n');
    const QList<QByteArray> status = lines.value(0).simplified().split(' ');
    bool accepted = false;
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        // Header names compare case-insensitively, and the last Sec-WebSocket-Accept line decides.
        if (colon > 0 && line.first(colon).trimmed().toLower() == "sec-websocket-accept")
            accepted = line.mid(colon + 1).trimmed() == expectedAccept(key_);
    }
    if (!status.value(0).startsWith("HTTP/1.") || status.value(1) != "101" || !accepted) {
        abortAndFinish("no websocket upgrade");
        return;
    }
    // Bytes past the blank line are already frames.
    reader_.feed(QByteArrayView(handshake_).sliced(end + 4));
    handshake_.clear();
    state_ = State::Open;
    if (handlers_.opened)
        handlers_.opened();
}

void Client::readFrames() {
    for (int handled = 0; state_ == State::Open;) {
        if (handled == limits_.framesPerTurn) {
            // The rest in the thread's next turn, after what else waits there.
            if (!readScheduled_) {
                readScheduled_ = true;
                QMetaObject::invokeMethod(
                    context_.get(),
                    [this] {
                        readScheduled_ = false;
                        readFrames();
                    },
                    Qt::QueuedConnection);
            }
            return;
        }
        std::optional<FrameReader::Event> event = reader_.next();
        if (!event) {
            if (!reader_.failed().isEmpty())
                return abortAndFinish(reader_.failed());
            // Only when the reader is out of complete frames is the socket read, at most
            // kReadChunk at a time.
            if (socket_->bytesAvailable() == 0)
                return;  // until readyRead
            reader_.feed(socket_->read(kReadChunk));
            continue;
        }
        ++handled;
        // Control frames count toward the rate limit too.
        if (!countFrame())
            return abortAndFinish("more frames in a second than the limit");
        switch (event->opcode) {
            case Opcode::Ping:
                // A Pong echoes the Ping's payload.
                send(Opcode::Pong, event->payload);
                break;
            case Opcode::Close:
                // Echo the status code and let the server close the connection.
                send(Opcode::Close, QByteArrayView(event->payload)
                                        .first(std::min<qsizetype>(2, event->payload.size())));
                // send() may have dropped the connection on the write limit.
                if (state_ != State::Open)
                    return;
                state_ = State::Closing;
                // Closing ends the loop, so no more frames are read; disconnected() after the
                // flush reaches finish().
                socket_->disconnectFromHost();
                return;
            case Opcode::Text:
            case Opcode::Binary:
                if (handlers_.message)
                    handlers_.message(event->payload);
                break;
            default:
                break;
        }
    }
}

bool Client::countFrame() {
    const auto now = std::chrono::steady_clock::now();
    // Fixed one-second windows: with maxFramesPerSecond at 100, the 101st frame within a window
    // fails.
    if (now - secondStart_ >= std::chrono::seconds(1)) {
        secondStart_ = now;
        framesThisSecond_ = 0;
    }
    return ++framesThisSecond_ <= limits_.maxFramesPerSecond;
}

void Client::abortAndFinish(const QByteArray& fault) {
    // Set before finish(), so it already holds the reason when the closed handler runs.
    fault_ = fault;
    dropSocket();
    finish();
}

}  // namespace sirano::websocket
