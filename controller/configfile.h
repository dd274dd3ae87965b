#ifndef CONFIGFILE_H
#define CONFIGFILE_H

#include <QString>
#include <QVector>

#include "serveritem.h"

// The file config/Servers under the working directory: the ПО's port and the
// server directory as JSON. Reading is forgiving about entries but tells a
// file it cannot read from a missing one, so that file can be kept; writing
// replaces the file whole, atomically wherever the folder allows it.
class ConfigFile
{
public:
    // Far more than any directory written by this program needs (a hundred
    // bytes a server); a larger file counts as unreadable.
    static constexpr qint64 MaxFileBytes = 16 * 1024 * 1024;

    struct Contents
    {
        // Stays as given to read() when the file has no usable port.
        int tcpPort = 0;
        // The ПО's port takes connections from this computer only.
        bool tcpPortLocalOnly = false;
        QVector<ServerItem> servers;
    };

    enum class Found {
        Nothing,
        Contents,
        // The file exists but cannot be opened, read to the end, or parsed
        // as JSON with an object at its root.
        Unreadable,
    };

    // "config/Servers"; the folder "config" is made first when missing.
    static QString path();

    // Entries of a readable file are taken as they stand; ids are left for
    // the list to give. Otherwise *contents holds no servers and the
    // default port.
    static Found read(int defaultPort, Contents *contents);
    // False when the file could not be written completely; the previous
    // file is then left as it was, except where it had to be written in
    // place (see the source).
    static bool write(const Contents &contents);
    // Renames config/Servers to config/Servers.unreadable or, when that
    // name is taken, to one with the local time, such as
    // config/Servers.unreadable-20261212-190501 (then -2, -3, ...); a file
    // already there is never replaced. Returns the new path, or "" when the
    // file could not be renamed.
    static QString setAside();

    // The written form: QJsonDocument's indented layout of
    // {"Servers": [{"ip","login","name","port"}...], "TcpPort": n}, with
    // "TcpPortLocalOnly": true after the port only when it is set, and an
    // entry's "Secure": true and "TrustedCertificate" only when set, so a
    // file from before these settings is written back as it was.
    static QByteArray encode(const Contents &contents);
    // False when the bytes are not JSON with an object at the root.
    static bool decode(const QByteArray &bytes, int defaultPort, Contents *contents);
};

#endif // CONFIGFILE_H
