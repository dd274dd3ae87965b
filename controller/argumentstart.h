#ifndef ARGUMENTSTART_H
#define ARGUMENTSTART_H

#include <QString>
#include <QVector>

#include "infoobject.h"
#include "serveritem.h"

// The start without a click: exactly six arguments after the program name
// (server address, server port, login, password, object index, local port).
// The address may start with wss:// (a secure server) or ws://; a bare one
// means ws://.
// The client logs in by itself and opens the object at that index of the
// first object list that has it. The server has no entry in the directory,
// so the screens name it by its address.
class ArgumentStart
{
public:
    // False, with nothing armed, for any other count of arguments.
    bool parse(int argc, char *argv[]);

    // Without the ws:// or wss:// in front.
    QString serverAddress;
    int serverPort = 0;
    bool secure = false;
    QString login;
    QString password;
    int localPort = 0;

    // "address:port".
    QString serverName() const;
    // The server as an entry that is not in the directory (id -1), named
    // by serverName() cut for the screens.
    ServerItem server() const;

    // True once: for the first list long enough to have the object at the
    // index, which is then stored in *object.
    bool takeObject(const QVector<infoObject> &objects, infoObject *object);

    // The names of an object's devices as one line, joined with ", ";
    // devices without a name are left out.
    static QString deviceNames(const infoObject &object);

private:
    int mObjectIndex = -1;
};

#endif // ARGUMENTSTART_H
