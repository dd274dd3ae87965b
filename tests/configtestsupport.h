#ifndef CONFIGTESTSUPPORT_H
#define CONFIGTESTSUPPORT_H

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStringList>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include "serverlist.h"

// The server directory and its config/Servers file (relative to the working
// directory), both as "name|ip|port|login" rows so a test compares them with
// one line each.

// The bytes of a fixture in tests/data/config.
inline QByteArray configFixture(const QString &name)
{
    QFile file(QStringLiteral(RUROZI_TEST_DATA "/config/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// Puts these bytes in config/Servers, making the folder when missing.
inline bool writeConfig(const QByteArray &bytes)
{
    QDir().mkdir(QStringLiteral("config"));
    QFile file(QStringLiteral("config/Servers"));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Appends "name|ip|port|login" rows; they get the list's next ids.
inline void appendRows(ServerList *list, const QStringList &rows)
{
    for (const QString &row : rows) {
        const QStringList f = row.split(QLatin1Char('|'));
        ServerItem item;
        item.name = f.value(0);
        item.ip_addr = f.value(1);
        item.tcp_port = f.value(2);
        item.login = f.value(3);
        list->push_back_item(item);
    }
}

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

enum class Blocker { PlainFileNamedConfig, ReadOnlyDirectory, ReadOnlyFile, FileSizeLimit };

// Makes every save fail in one way until it is lifted or goes out of scope;
// the read-only kinds only stop a user other than root.
class SaveBlocker
{
public:
    explicit SaveBlocker(Blocker kind)
        : mKind(kind)
    {
#ifdef Q_OS_UNIX
        switch (mKind) {
        case Blocker::PlainFileNamedConfig:
            break;
        case Blocker::ReadOnlyDirectory:
            chmod("config", 0555);
            break;
        case Blocker::ReadOnlyFile:
            chmod("config/Servers", 0444);
            break;
        case Blocker::FileSizeLimit:
            // A write past the limit fails with EFBIG, as on a full disk;
            // the signal that would end the process is ignored meanwhile.
            mOldHandler = signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &mOldLimit);
            rlimit limit = mOldLimit;
            limit.rlim_cur = 16;
            setrlimit(RLIMIT_FSIZE, &limit);
            break;
        }
#endif
    }
    ~SaveBlocker() { lift(); }

    SaveBlocker(const SaveBlocker &) = delete;
    SaveBlocker &operator=(const SaveBlocker &) = delete;

    void lift()
    {
        if (mLifted)
            return;
        mLifted = true;
#ifdef Q_OS_UNIX
        switch (mKind) {
        case Blocker::PlainFileNamedConfig:
            QFile::remove(QStringLiteral("config"));
            break;
        case Blocker::ReadOnlyDirectory:
            chmod("config", 0755);
            break;
        case Blocker::ReadOnlyFile:
            chmod("config/Servers", 0644);
            break;
        case Blocker::FileSizeLimit:
            setrlimit(RLIMIT_FSIZE, &mOldLimit);
            signal(SIGXFSZ, mOldHandler);
            break;
        }
#endif
    }

private:
    Blocker mKind;
    bool mLifted = false;
#ifdef Q_OS_UNIX
    rlimit mOldLimit{};
    void (*mOldHandler)(int) = nullptr;
#endif
};

Q_DECLARE_METATYPE(Blocker)

#endif // CONFIGTESTSUPPORT_H
