#ifndef CONFIGTESTSUPPORT_H
#define CONFIGTESTSUPPORT_H

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStringList>

#include "serverlist.h"

// The controller's server directory and its config/Servers file (relative
// to the working directory), both as "name|ip|port|login" rows so a test
// compares them with one line each.

inline ServerList *publishedServerList(QQmlEngine &engine)
{
    return qobject_cast<ServerList *>(
            engine.rootContext()->contextProperty(QStringLiteral("mc_serverList")).value<QObject *>());
}

// "id|name|ip|port|login" per row; a row whose edit flag is not true is
// followed by "edit false".
inline QStringList listRows(const ServerList *list)
{
    QStringList result;
    for (const ServerItem &item : list->get_items()) {
        result << QStringLiteral("%1|%2|%3|%4|%5")
                          .arg(item.id)
                          .arg(item.name, item.ip_addr, item.tcp_port, item.login);
        if (!item.edit)
            result << QStringLiteral("edit false");
    }
    return result;
}

inline QStringList withoutIds(QStringList rows)
{
    for (QString &row : rows)
        row = row.section(QLatin1Char('|'), 1);
    return rows;
}

inline QByteArray readConfig()
{
    QFile file(QStringLiteral("config/Servers"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The saved directory, and the saved port in *port (-1 when missing).
inline QStringList savedRows(int *port)
{
    if (!QFile::exists(QStringLiteral("config/Servers")))
        return { QStringLiteral("no file") };
    const QJsonObject root = QJsonDocument::fromJson(readConfig()).object();
    *port = root.value(QStringLiteral("TcpPort")).toInt(-1);
    QStringList result;
    for (const QJsonValue &value : root.value(QStringLiteral("Servers")).toArray()) {
        const QJsonObject server = value.toObject();
        result << QStringLiteral("%1|%2|%3|%4")
                          .arg(server.value(QStringLiteral("name")).toString(),
                               server.value(QStringLiteral("ip")).toString(),
                               server.value(QStringLiteral("port")).toString(),
                               server.value(QStringLiteral("login")).toString());
    }
    return result;
}

#endif // CONFIGTESTSUPPORT_H
