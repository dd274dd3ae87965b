#include "serverdirectory.h"

#include "configfile.h"

#include <QUrl>

ServerDirectory::ServerDirectory(QObject *parent)
    : QObject(parent)
    , mList(this)
{
}

void ServerDirectory::load()
{
    mList.remove_all();
    ConfigFile::Contents contents;
    const ConfigFile::Found found = ConfigFile::read(mTcpPort, &contents);
    mTcpPort = contents.tcpPort;
    mTcpPortLocalOnly = contents.tcpPortLocalOnly;
    for (ServerItem item : contents.servers)
        mList.push_back_item(item);
    mLeaveFileAlone = false;
    if (found == ConfigFile::Found::Unreadable)
        setAsideUnreadable();
}

// A save that fails is not retried; the next command that saves tries
// again, and only the first failure of a run is reported.
void ServerDirectory::save()
{
    if (mLeaveFileAlone)
        return;
    ConfigFile::Contents contents;
    contents.tcpPort = mTcpPort;
    contents.tcpPortLocalOnly = mTcpPortLocalOnly;
    contents.servers = mList.get_items();

    if (ConfigFile::write(contents)) {
        mSaveFailureReported = false;
    } else if (!mSaveFailureReported) {
        mSaveFailureReported = true;
        emit saveFailed(QStringLiteral("Не удалось сохранить настройки в файл config/Servers. "
                                       "Изменения будут потеряны при закрытии программы."));
    }
}

// Renamed at load rather than at the first save: the copy then exists
// before any command can write, and a run that never saves still leaves the
// file out of the next start's way. The load runs while the program starts,
// before the window that shows messages exists, so the report waits for the
// event loop.
void ServerDirectory::setAsideUnreadable()
{
    const QString keptAs = ConfigFile::setAside();
    mLeaveFileAlone = keptAs.isEmpty();
    const QString message = mLeaveFileAlone
            ? QStringLiteral("Файл config/Servers не удалось прочитать и переименовать. "
                             "Список серверов пуст, изменения не будут сохранены.")
            : QStringLiteral("Файл config/Servers не удалось прочитать. "
                             "Он сохранён как %1, список серверов пуст.")
                      .arg(keptAs);
    QMetaObject::invokeMethod(
            this, [this, message] { emit unreadableFile(message); }, Qt::QueuedConnection);
}

QString ServerDirectory::setTypedTcpPort(const QString &typed)
{
    const QString digits = typed.trimmed();
    bool ok = !digits.isEmpty();
    for (const QChar c : digits)
        ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const int port = ok ? digits.toInt(&ok) : 0;
    if (!ok || port < MinTcpPort || port > MaxTcpPort)
        return QStringLiteral("Порт должен быть числом от %1 до %2").arg(MinTcpPort).arg(MaxTcpPort);
    mTcpPort = port;
    save();
    return QString();
}

void ServerDirectory::setTcpPortLocalOnly(bool localOnly)
{
    mTcpPortLocalOnly = localOnly;
    save();
}

QString ServerDirectory::add(const QString &name, const QString &ip, const QString &port,
                             bool secure)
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
    item.secure = secure;
    mList.push_back_item(item);
    save();
    return QString();
}

QString ServerDirectory::edit(int id, const QString &name, const QString &ip, const QString &port,
                              bool secure)
{
    const int row = mList.index_of_id(id);
    if (row < 0)
        return QStringLiteral("Ошибка редактирования (!)");

    // The edited row is skipped: keeping its own name or address is allowed.
    const QString refusal = clash(name, ip, port, row);
    if (!refusal.isEmpty())
        return refusal;

    ServerItem item = mList.get_item(row);
    if (item.ip_addr != ip || item.tcp_port != port)
        item.trustedCertificate.clear();
    item.name = name;
    item.ip_addr = ip;
    item.tcp_port = port;
    item.secure = secure;
    mList.set_item(row, item);
    save();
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

bool ServerDirectory::trustCertificate(int id, const QString &fingerprint)
{
    const int row = mList.index_of_id(id);
    if (row < 0)
        return false;
    ServerItem item = mList.get_item(row);
    item.trustedCertificate = fingerprint;
    mList.set_item(row, item);
    save();
    return true;
}

// A host in the form the session reaches it by, QUrl's: an IPv6 address
// without brackets and in its short spelling, a name in lower case. Two
// addresses stay two hosts (::1 is not 127.0.0.1: it may be another server);
// what is no host at all stays as written.
static QString hostForm(const QString &host)
{
    QUrl url;
    url.setHost(host, QUrl::TolerantMode);
    return url.host().isEmpty() ? host : url.host();
}

QString ServerDirectory::trustedCertificate(const QString &ip, int port) const
{
    for (const ServerItem &item : mList.get_items()) {
        if (hostForm(item.ip_addr) == hostForm(ip) && item.tcp_port.toInt() == port)
            return item.trustedCertificate;
    }
    return QString();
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
