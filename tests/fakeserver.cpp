/*
 * Plays the central server for tests over a real WebSocket server on localhost. ServerCodec builds
 * the protocol's values on its own: byte strings carry one byte per QChar, payloads are XORed with
 * the session key, and texts travel as UTF-16 high byte first. Each accepted connection becomes
 * the peer; its frames are recorded and, with autoplay, handed to play(). play() runs the key
 * exchange, login, object list, connection, transfer echo and disconnection. peerTransport() finds
 * the TCP socket under the peer so a test can stop the server reading or write partial frames.
 */
#include "fakeserver.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <utility>

namespace ServerCodec {

// Each byte becomes one unit from 0 to 255, so binary data can sit inside a JSON string.
QString toByteString(const QByteArray &bytes)
{
    QString s;
    s.reserve(bytes.size());
    for (char c : bytes)
        s.append(QChar(ushort(quint8(c))));
    return s;
}

bool isByteString(const QString &s)
{
    for (QChar c : s) {
        if (c.unicode() > 0xFF)
            return false;
    }
    return true;
}

// Only the low byte of each unit is kept; decodeKeyReply checks isByteString first so that a wider
// unit is rejected rather than cut.
QByteArray fromByteString(const QString &s)
{
    QByteArray b;
    b.reserve(s.size());
    for (QChar c : s)
        b.append(char(c.unicode() & 0xFF));
    return b;
}

// The key repeats over the data. An empty key gives an empty result rather than the data
// unchanged, so payloads decoded before the key exchange come out empty.
QByteArray xorWith(const QByteArray &data, const QByteArray &key)
{
    if (key.isEmpty())
        return QByteArray();
    QByteArray out = data;
    for (int i = 0; i < out.size(); ++i)
        out[i] = char(out.at(i) ^ key.at(i % key.size()));
    return out;
}

// For example, "A" becomes 0x00 0x41.
QByteArray utf16be(const QString &s)
{
    QByteArray b;
    for (QChar c : s) {
        b.append(char(c.unicode() >> 8));
        b.append(char(c.unicode() & 0xFF));
    }
    return b;
}

// Square-and-multiply. With RsaN below 2^20, every product stays below 2^40 and cannot overflow
// quint64; 1 % modulus gives 0 when the modulus is 1.
quint64 powMod(quint64 base, quint64 exponent, quint64 modulus)
{
    quint64 result = 1 % modulus;
    base %= modulus;
    while (exponent) {
        if (exponent & 1)
            result = result * base % modulus;
        base = base * base % modulus;
        exponent >>= 1;
    }
    return result;
}

// Extended Euclid: t follows the coefficient of a while r runs down the remainders, and a negative
// result is moved into [0, m).
static qint64 modInverse(qint64 a, qint64 m)
{
    qint64 t = 0, newT = 1, r = m, newR = a;
    while (newR != 0) {
        const qint64 q = r / newR;
        t = t - q * newT;
        std::swap(t, newT);
        r = r - q * newR;
        std::swap(r, newR);
    }
    return t < 0 ? t + m : t;
}

quint64 rsaD()
{
    // The function-local static computes the exponent once, as the inverse of RsaE modulo
    // (1009-1)*(1013-1).
    static const quint64 d = quint64(modInverse(qint64(RsaE), qint64((RsaP - 1) * (RsaQ - 1))));
    return d;
}

bool blockValue(const QByteArray &block, quint64 *value)
{
    const quint64 b0 = quint8(block.at(0)), b1 = quint8(block.at(1)), b2 = quint8(block.at(2)),
                  b3 = quint8(block.at(3));
    // b1 is not read into v; it must match bits 8 to 15 of v, and b2 and b3 must match the bits
    // they overlap.
    const quint64 v = (b0 << 12) | (b2 << 4) | (b3 & 0x0F);
    *value = v;
    return ((v >> 8) & 0xFF) == b1 && (v & 0xFF) == b3 && ((v >> 4) & 0xFF) == b2;
}

QByteArray decodeKeyReply(const QString &data)
{
    // 128 units are 32 blocks of 4 bytes, and each block decrypts to one key byte.
    if (data.size() != 128 || !isByteString(data))
        return QByteArray();
    const QByteArray reply = fromByteString(data);
    QByteArray decoded;
    for (int i = 0; i < 32; ++i) {
        quint64 v = 0;
        if (!blockValue(reply.mid(i * 4, 4), &v))
            return QByteArray();
        // powMod returns a value below RsaN, and char() keeps only its low byte.
        decoded.append(char(powMod(v, rsaD(), RsaN)));
    }
    return decoded;
}

QByteArray passwordDigest(const QString &password)
{
    return QCryptographicHash::hash(utf16be(password), QCryptographicHash::Keccak_512);
}

QString objectListText(const QList<QJsonObject> &objects)
{
    QJsonArray array;
    for (const QJsonObject &object : objects)
        array.append(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    return toByteString(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

} // namespace ServerCodec

using namespace ServerCodec;

FakeServer::FakeServer()
    : FakeServer(QSslConfiguration())
{
}

FakeServer::FakeServer(const QSslConfiguration &tls)
    : m_server(QStringLiteral("fake"),
               tls.isNull() ? QWebSocketServer::NonSecureMode : QWebSocketServer::SecureMode)
{
    if (!tls.isNull())
        m_server.setSslConfiguration(tls);
    // Port 0 lets the system choose; port() reads the choice back, and a failed listen shows
    // through isListening().
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QWebSocketServer::newConnection, this, &FakeServer::onNewConnection);
}

QJsonObject FakeServer::message(int i) const
{
    // The frame is parsed again on each call; text that is not a JSON object yields an empty
    // object.
    return QJsonDocument::fromJson(frames.at(i)).object();
}

QString FakeServer::op(int i) const
{
    return message(i).value(QStringLiteral("op")).toString();
}

QString FakeServer::dataString(int i) const
{
    return message(i).value(QStringLiteral("data")).toString();
}

QByteArray FakeServer::dataBytes(int i) const
{
    return fromByteString(dataString(i));
}

QByteArray FakeServer::payload(int i) const
{
    // Uses the current key, which onNewConnection clears, so frames from an earlier connection no
    // longer decode.
    return xorWith(dataBytes(i), key);
}

QJsonObject FakeServer::last() const
{
    return message(frames.size() - 1);
}

QStringList FakeServer::ops() const
{
    QStringList names;
    for (int i = 0; i < frames.size(); ++i)
        names.append(op(i));
    return names;
}

int FakeServer::count(const QString &name) const
{
    return ops().count(name);
}

bool FakeServer::waitForPeer()
{
    // Spins the event loop for up to 5 seconds until a peer is connected.
    return QTest::qWaitFor([this] { return peer && peer->state() == QAbstractSocket::ConnectedState; },
                           5000);
}

bool FakeServer::waitForFrames(int count, int timeout)
{
    // Exactly count is required, so extra frames make the wait fail too.
    return QTest::qWaitFor([this, count] { return frames.size() >= count; }, timeout)
        && frames.size() == count;
}

void FakeServer::sendRaw(const QByteArray &bytes, bool text)
{
    // A text frame reads the bytes as UTF-8.
    if (text)
        peer->sendTextMessage(QString::fromUtf8(bytes));
    else
        peer->sendBinaryMessage(bytes);
    // flush() writes at once instead of waiting for the event loop.
    peer->flush();
}

void FakeServer::sendJson(const QJsonObject &object, bool text)
{
    sendRaw(QJsonDocument(object).toJson(), text);
}

void FakeServer::sendRequest(const QString &op, const QString &data, bool text)
{
    QJsonObject o;
    o.insert(QStringLiteral("op"), op);
    // A null data string omits the "data" key entirely; an empty but non-null one still sends it.
    if (!data.isNull())
        o.insert(QStringLiteral("data"), data);
    sendJson(o, text);
}

void FakeServer::sendAnswer(const QString &op, const QString &text, bool frameText)
{
    // For example, "ok" becomes 0x00 0x6F 0x00 0x6B before the XOR.
    sendRequest(op, toByteString(xorWith(utf16be(text), key)), frameText);
}

void FakeServer::sendTransfer(const QByteArray &bytes, bool text)
{
    sendRequest(QStringLiteral("transfer"), toByteString(xorWith(bytes, key)), text);
}

void FakeServer::sendGetPassword(const QString &a, const QString &b, bool text)
{
    QJsonObject o{ { "op", "getPassword" }, { "public_a", a }, { "public_b", b } };
    sendJson(o, text);
}

// The server keeps the TCP sockets under it; the peer's is the one whose
// far end is the peer's near end.
QTcpSocket *FakeServer::peerTransport() const
{
    if (!peer)
        return nullptr;
    const QList<QTcpSocket *> sockets = m_server.findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets) {
        // Both ports are the client's side of the connection. findChildren searches the server's
        // whole object tree, so the socket is found even below other children.
        if (socket->peerPort() == peer->peerPort())
            return socket;
    }
    return nullptr;
}

void FakeServer::setReading(bool reading)
{
    const QTcpSocket *socket = peerTransport();
    if (!socket)
        return;
    const QList<QSocketNotifier *> notifiers = socket->findChildren<QSocketNotifier *>();
    for (QSocketNotifier *notifier : notifiers) {
        // With its read notifier off, the server stops draining the socket, and the client's
        // writes pile up in the kernel buffers and then in its own queue. Without a peer socket
        // nothing changes.
        if (notifier->type() == QSocketNotifier::Read)
            notifier->setEnabled(reading);
    }
}

QByteArray FakeServer::transferFrame(const QByteArray &bytes) const
{
    QJsonObject o;
    o.insert(QStringLiteral("op"), QStringLiteral("transfer"));
    o.insert(QStringLiteral("data"), toByteString(xorWith(bytes, key)));
    const QByteArray payload = QJsonDocument(o).toJson();
    // FIN bit with the binary opcode; no mask, as frames from a server carry none.
    QByteArray frame(1, char(0x82));
    // Length in 7 bits, else 126 plus 16 bits, else 127 plus 64 bits, high byte first; for
    // example, a 300-byte payload starts 0x82 0x7E 0x01 0x2C.
    if (payload.size() < 126) {
        frame.append(char(payload.size()));
    } else if (payload.size() < 65536) {
        frame.append(char(126));
        frame.append(char(payload.size() >> 8)).append(char(payload.size() & 0xff));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((quint64(payload.size()) >> shift) & 0xff));
    }
    return frame + payload;
}

void FakeServer::writeToTransport(const QByteArray &bytes)
{
    if (QTcpSocket *socket = peerTransport()) {
        // This write bypasses the QWebSocket, so any slice of a frame can be sent.
        socket->write(bytes);
        socket->flush();
    }
}

QJsonObject FakeServer::object(const QString &name, int state, const QStringList &devices)
{
    QJsonArray list;
    int address = 1;
    // Devices get Modbus addresses 1, 2, 3 and so on in list order.
    for (const QString &device : devices)
        list.append(QJsonObject{ { "name", device }, { "modbusRTUAddr", address++ } });
    return QJsonObject{ { "modemIMEI", QStringLiteral("35000000000000") + QString::number(state) },
                        { "name", name },
                        { "state", state },
                        { "devices", list } };
}

void FakeServer::onNewConnection()
{
    // Every pending connection is taken, and the last one accepted becomes the peer.
    while (m_server.hasPendingConnections()) {
        QWebSocket *socket = m_server.nextPendingConnection();
        // The server hands over ownership; without a parent every accepted
        // socket outlived the test.
        socket->setParent(this);
        ++connections;
        // The old peer's signals are cut so its late frames do not mix into the new recording.
        if (peer)
            peer->disconnect(this);
        peer = socket;
        peerDisconnected = false;
        loggedIn = false;
        // The new session has not exchanged a key yet, and the old key must not decode its frames.
        key.clear();
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &b) {
            frames.append(b);
            frameIsBinary.append(true);
            play(b);
        });
        connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &t) {
            frames.append(t.toUtf8());
            frameIsBinary.append(false);
            play(t.toUtf8());
        });
        connect(socket, &QWebSocket::disconnected, this, [this] { peerDisconnected = true; });
        // The login starts here with the exponent and the modulus as the two public values.
        if (autoplay)
            sendGetPassword(QString::number(RsaE), QString::number(RsaN));
    }
}

void FakeServer::play(const QByteArray &frame)
{
    if (!autoplay)
        return;

    const QJsonObject o = QJsonDocument::fromJson(frame).object();
    const QString name = o.value(QStringLiteral("op")).toString();
    const QByteArray data = fromByteString(o.value(QStringLiteral("data")).toString());

    // Only getPassword and getLogin are handled before a login succeeds; other operations get no
    // reply.
    if (name == QLatin1String("getPassword")) {
        // The raw data string is passed on so that decodeKeyReply can reject units above 0xFF.
        key = decodeKeyReply(o.value(QStringLiteral("data")).toString());
        sendRequest(QStringLiteral("getLogin"));
    } else if (name == QLatin1String("getLogin")) {
        const QJsonObject login = QJsonDocument::fromJson(xorWith(data, key)).object();
        // The password is compared as the digest bytes the client sends, not as text.
        loggedIn = login.value(QStringLiteral("login")).toString() == acceptedLogin
            && fromByteString(login.value(QStringLiteral("password")).toString())
                == passwordDigest(acceptedPassword);
        sendAnswer(QStringLiteral("getLogin_answer"), loggedIn ? QStringLiteral("ok") : refusal);
    } else if (!loggedIn) {
        return;
    } else if (name == QLatin1String("getListObj")) {
        sendAnswer(QStringLiteral("getListObj_answer"), objectListText(objects));
    } else if (name == QLatin1String("connectToObj")) {
        const QByteArray utf16 = xorWith(data, key);
        objectAsked.clear();
        // Rebuilt from UTF-16 high byte first; an odd trailing byte is dropped.
        for (int i = 0; i + 1 < utf16.size(); i += 2)
            objectAsked.append(QChar(ushort(quint8(utf16.at(i)) << 8 | quint8(utf16.at(i + 1)))));
        if (!connectAnswer.isNull())
            sendAnswer(QStringLiteral("connectToObj_answer"), connectAnswer);
    } else if (name == QLatin1String("disconnectFromObj")) {
        if (confirmDisconnect)
            sendRequest(QStringLiteral("disconnectFromObj"), QString());
    } else if (name == QLatin1String("transfer")) {
        const QByteArray bytes = xorWith(data, key);
        // received is not cleared on a new connection, so it spans reconnections.
        received.append(bytes);
        if (echoTransfer)
            sendTransfer(bytes);
    }
}
