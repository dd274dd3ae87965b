#ifndef CONFIGFILE_H
#define CONFIGFILE_H

#include <QString>
#include <QVector>

#include "serveritem.h"

// The file config/Servers under the working directory: the ПО's port and the
// server directory as JSON. Reading is forgiving (what cannot be read counts
// as missing); writing replaces the file whole and atomically.
class ConfigFile
{
public:
    struct Contents
    {
        // Stays as given to read() when the file has no usable port.
        int tcpPort = 0;
        QVector<ServerItem> servers;
    };

    // "config/Servers"; the folder "config" is made first when missing.
    static QString path();

    // Entries are taken as they stand; ids are left for the list to give.
    static Contents read(int defaultPort);
    // False when the file could not be written completely; the previous
    // file is then left as it was.
    static bool write(const Contents &contents);

    // The written form: QJsonDocument's indented layout of
    // {"Servers": [{"ip","login","name","port"}...], "TcpPort": n}.
    static QByteArray encode(const Contents &contents);
    static Contents decode(const QByteArray &bytes, int defaultPort);
};

#endif // CONFIGFILE_H
