#ifndef ARGUMENTSTART_H
#define ARGUMENTSTART_H

#include <QString>
#include <QVector>

#include "infoobject.h"

// The start without a click: exactly six arguments after the program name
// (server address, server port, login, password, object index, local port).
// The client logs in by itself and opens the object at that index of the
// first object list that has it. The server has no entry in the directory,
// so the screens name it by its address.
class ArgumentStart
{
public:
    // False, with nothing armed, for any other count of arguments.
    bool parse(int argc, char *argv[]);

    QString serverAddress;
    int serverPort = 0;
    QString login;
    QString password;
    int localPort = 0;

    // "address:port".
    QString serverName() const;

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
