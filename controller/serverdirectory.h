#ifndef SERVERDIRECTORY_H
#define SERVERDIRECTORY_H

#include <QObject>
#include <QString>

#include "serverlist.h"

// The server directory the user keeps, with the ПО's local port: the list
// the server screen shows, the checks of add and edit, and keeping all of
// it in config/Servers.
class ServerDirectory : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTcpPort = 5000;
    static constexpr int MinTcpPort = 1;
    static constexpr int MaxTcpPort = 65535;

    explicit ServerDirectory(QObject *parent = nullptr);

    ServerList *list() { return &mList; }
    const ServerList *list() const { return &mList; }

    int tcpPort() const { return mTcpPort; }
    // In memory only, unchecked; it reaches the file with the next save.
    void setTcpPort(int port) { mTcpPort = port; }
    // The port as the user typed it: digits only (spaces around them
    // allowed) making a number from MinTcpPort to MaxTcpPort. Stores and
    // saves it and returns "", or keeps the stored port and returns the
    // refusal, in Russian.
    QString setTypedTcpPort(const QString &typed);
    // Whether the port is opened for this computer only (loopback), not for
    // the network; the setter saves.
    bool tcpPortLocalOnly() const { return mTcpPortLocalOnly; }
    void setTcpPortLocalOnly(bool localOnly);

    // Replaces the list and the port with what config/Servers holds; the
    // entries get fresh ids from 0. A file that exists but cannot be read
    // leaves the list empty and the port as it was, is renamed aside at once
    // (ConfigFile::setAside) and reported (unreadableFile); when even the
    // rename fails, no save of this directory touches the file.
    void load();
    // Writes the list and the port. A failure keeps the in-memory state and
    // is reported once per run of failures (saveFailed).
    void save();

    // "" on success, else the reason for refusing, in Russian. Both save
    // what they changed. An edit that changes the address or the port
    // forgets the certificate trusted for the old one.
    QString add(const QString &name, const QString &ip, const QString &port, bool secure = false);
    QString edit(int id, const QString &name, const QString &ip, const QString &port,
                 bool secure = false);
    // Saves even when no row has the id.
    void remove(int id);
    // Stores the login typed last for the server with that id and saves.
    // False when there is no such row.
    bool rememberLogin(int id, const QString &login, ServerItem *server);
    // Stores the SHA-256 digest of the certificate the user trusts for the
    // server with that id and saves; false when there is no such row.
    bool trustCertificate(int id, const QString &fingerprint);
    // The certificate trusted for the first entry with this host (the same
    // address however written, a name in any case) and port (compared as a
    // number), "" when there is none.
    QString trustedCertificate(const QString &ip, int port) const;

signals:
    // A save failed after the last one that succeeded (or since the start).
    void saveFailed(const QString &message);
    // Once per load that found config/Servers unreadable, from the event
    // loop after the load: where the file was kept, or that it is left
    // alone and nothing will be saved.
    void unreadableFile(const QString &message);

private:
    void setAsideUnreadable();

    QString clash(const QString &name, const QString &ip, const QString &port, int skipRow) const;

    ServerList mList;
    int mTcpPort = DefaultTcpPort;
    bool mTcpPortLocalOnly = false;
    bool mSaveFailureReported = false;
    // The unreadable file could not be renamed and must not be written over.
    bool mLeaveFileAlone = false;
};

#endif // SERVERDIRECTORY_H
