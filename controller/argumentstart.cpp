/*
 * Turns the six start arguments into a server entry and the login fields, and hands out the chosen
 * object once. parse() arms the object index, server() builds the entry the session connects to,
 * and takeObject() disarms the index on the first list long enough to hold it.
 */
#include "argumentstart.h"

#include <QStringList>

#include "displaytext.h"

bool ArgumentStart::parse(int argc, char *argv[])
{
    // Disarmed first, so a failed parse never leaves an index from an earlier call.
    mObjectIndex = -1;
    if (argc != 7)
        return false;

    const auto arg = [argv](int i) { return QString::fromUtf8(argv[i]); };
    serverAddress = arg(1);
    secure = serverAddress.startsWith(QLatin1String("wss://"), Qt::CaseInsensitive);
    if (secure || serverAddress.startsWith(QLatin1String("ws://"), Qt::CaseInsensitive)) {
        serverAddress = serverAddress.section(QStringLiteral("://"), 1);
        if (serverAddress.endsWith(QLatin1Char('/')))
            serverAddress.chop(1);
    }
    // Text that is not a number gives 0.
    serverPort = arg(2).toInt();
    login = arg(3);
    password = arg(4);
    mObjectIndex = arg(5).toInt();
    localPort = arg(6).toInt();
    return true;
}

QString ArgumentStart::serverName() const
{
    return serverAddress + QLatin1Char(':') + QString::number(serverPort);
}

ServerItem ArgumentStart::server() const
{
    ServerItem item;
    item.name = DisplayText::cut(serverName());
    item.ip_addr = serverAddress;
    item.tcp_port = QString::number(serverPort);
    item.secure = secure;
    return item;
}

// A negative index never matches, so it opens nothing.
bool ArgumentStart::takeObject(const QVector<infoObject> &objects, infoObject *object)
{
    if (mObjectIndex < 0 || mObjectIndex >= objects.size())
        return false;
    *object = objects.at(mObjectIndex);
    // Disarmed, so later object lists open nothing more.
    mObjectIndex = -1;
    return true;
}

QString ArgumentStart::deviceNames(const infoObject &object)
{
    QStringList names;
    for (const infoDevice &device : object.devices) {
        if (!device.name.isEmpty())
            names << device.name;
    }
    return names.join(QStringLiteral(", "));
}
