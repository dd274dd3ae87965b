#include "serverdirectory.h"

#include "configfile.h"

ServerDirectory::ServerDirectory(QObject *parent)
    : QObject(parent)
    , mList(this)
{
}

void ServerDirectory::load()
{
    mList.remove_all();
    const ConfigFile::Contents contents = ConfigFile::read(mTcpPort);
    mTcpPort = contents.tcpPort;
    for (ServerItem item : contents.servers)
        mList.push_back_item(item);
}

// A save that fails is not retried; the next command that saves tries
// again, and only the first failure of a run is reported.
void ServerDirectory::save()
{
    ConfigFile::Contents contents;
    contents.tcpPort = mTcpPort;
    contents.servers = mList.get_items();

    if (ConfigFile::write(contents)) {
        mSaveFailureReported = false;
    } else if (!mSaveFailureReported) {
        mSaveFailureReported = true;
        emit saveFailed(QStringLiteral("Не удалось сохранить настройки в файл config/Servers. "
                                       "Изменения будут потеряны при закрытии программы."));
    }
}

QString ServerDirectory::add(const QString &name, const QString &ip, const QString &port)
{
    if (name.isEmpty())
        return QStringLiteral("Имя сервера не задано");
    if (ip.isEmpty())
        return QStringLiteral("Ip адрес сервера не задан");
    if (port.isEmpty())
        return QStringLiteral("Tcp порт не задан");

    const QString refusal = clash(name, ip, port, -1);
    if (!refusal.isEmpty())
        return refusal;

    ServerItem item;
    item.name = name;
    item.ip_addr = ip;
    item.tcp_port = port;
    mList.push_back_item(item);
    save();
    return QString();
}

QString ServerDirectory::edit(int id, const QString &name, const QString &ip, const QString &port)
{
    const int row = mList.index_of_id(id);
    if (row < 0)
        return QStringLiteral("Ошибка редактирования (!)");

    // The edited row is skipped: keeping its own name or address is allowed.
    const QString refusal = clash(name, ip, port, row);
    if (!refusal.isEmpty())
        return refusal;

    ServerItem item = mList.get_item(row);
    item.name = name;
    item.ip_addr = ip;
    item.tcp_port = port;
    mList.set_item(row, item);
    return QString();
}

// Removing row -1 does nothing, and the file is written all the same.
void ServerDirectory::remove(int id)
{
    mList.remove_item(mList.index_of_id(id));
    save();
}

bool ServerDirectory::rememberLogin(int id, const QString &login, ServerItem *server)
{
    const int row = mList.index_of_id(id);
    if (row < 0)
        return false;
    ServerItem item = mList.get_item(row);
    item.login = login;
    mList.set_item(row, item);
    save();
    *server = item;
    return true;
}

// Names compare exactly (case and spaces count); the first row that clashes
// by name or by address and port together decides the message.
QString ServerDirectory::clash(const QString &name, const QString &ip, const QString &port,
                               int skipRow) const
{
    for (int row = 0; row < mList.get_count(); ++row) {
        if (row == skipRow)
            continue;
        const ServerItem other = mList.get_item(row);
        if (other.name == name)
            return QStringLiteral("Сервер с таким именем уже есть");
        if (other.ip_addr == ip && other.tcp_port == port)
            return QStringLiteral("Сервер с таким ip адресом и Tcp портом уже есть");
    }
    return QString();
}
