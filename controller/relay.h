#ifndef RELAY_H
#define RELAY_H

#include <QByteArray>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;
class RelayLink;

// The ПО's side of a device session: the local listening port, the one ПО
// connection it takes at a time, and the bytes between that connection and
// the server session, with flow control both ways so a slow side never
// makes the client hold a whole transfer in memory.
class Relay : public QObject
{
    Q_OBJECT

public:
    // Reading from the ПО waits while the session has this much left to
    // send, and the device's data waits while the ПО has this much left to
    // read.
    static constexpr qint64 SendHighWater = 4 * 1024 * 1024;
    static constexpr qint64 PoHighWater = 1024 * 1024;
    // A bounded read buffer lets a paused relay hold the ПО back through TCP
    // instead of taking in everything it sends.
    static constexpr qint64 PoReadBufferSize = 256 * 1024;

    explicit Relay(RelayLink *link, QObject *parent = nullptr);
    ~Relay() override;

    // Opens the local port on every interface, or with localOnly on the
    // loopback addresses only (127.0.0.1 and, where the system has IPv6,
    // ::1), so no other computer can reach it. False for a port the user
    // could not reach (outside 1..65535: 0 would let the system choose one)
    // or one that cannot be opened.
    bool listen(int port, bool localOnly = false);
    bool isListening() const { return mServer.isListening(); }
    quint16 port() const { return mServer.serverPort(); }
    // The addresses the port is open on: one for every interface, or the
    // loopback ones.
    QList<QHostAddress> listeningAddresses() const;
    // Drops the ПО's connection, then stops listening.
    void close();
    // Drops the ПО's connection only; the port keeps listening.
    void dropPo();

    bool hasPo() const { return mPo != nullptr; }
    // Bytes handed to the ПО's socket and not yet written to it.
    qint64 poBytesToWrite() const;
    // The ПО is not read until the session has sent enough.
    bool poReadPaused() const { return mPoReadPaused; }
    // The session does not take the device's bytes in until the ПО has
    // read enough.
    bool linkReceivePaused() const { return mLinkReceivePaused; }

    // The device's bytes, written to the ПО at once; dropped when no ПО is
    // connected.
    void deliverToPo(const QByteArray &data);
    // The session has written some of what it was given to the network.
    void linkWritten();

signals:
    void poConnected();
    // The ПО closed or lost its connection by itself.
    void poDisconnected();
    // One chunk of the ПО's bytes was handed to the session.
    void forwardedFromPo();
    // One chunk of the device's bytes was handed to the ПО's socket.
    void deliveredToPo();

private:
    bool listenOnIpv6Loopback(quint16 port);
    void acceptPo();
    void takePo(QTcpSocket *socket);
    void settlePo();
    static bool connectionEnded(const QTcpSocket *socket);
    void forwardFromPo();
    void resumeFromPo();
    void poWritten();
    void releasePo();
    void setLinkReceivePaused(bool paused);

    RelayLink *mLink;
    // Every interface, or 127.0.0.1; mServerIpv6 holds ::1 beside it for a
    // loopback-only port.
    QTcpServer mServer;
    QTcpServer mServerIpv6;
    QTcpSocket *mPo = nullptr;
    bool mPoReadPaused = false;
    bool mLinkReceivePaused = false;
};

#endif // RELAY_H
