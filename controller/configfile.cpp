#include "configfile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>

#include <climits>
#include <cmath>

namespace {

const QString kConfigDir = QStringLiteral("config");
const QString kServersFile = QStringLiteral("/Servers");
const QString kKeyTcpPort = QStringLiteral("TcpPort");
const QString kKeyServers = QStringLiteral("Servers");
const QString kKeyName = QStringLiteral("name");
const QString kKeyIp = QStringLiteral("ip");
const QString kKeyPort = QStringLiteral("port");
const QString kKeyLogin = QStringLiteral("login");

// Only a JSON number with a whole value that fits an int is a port; 12.5,
// "5000" or a huge number are treated as missing.
bool wholeIntFromJson(const QJsonValue &value, int *result)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (std::trunc(number) != number || number < INT_MIN || number > INT_MAX)
        return false;
    *result = static_cast<int>(number);
    return true;
}

QJsonObject serverItemToJson(const ServerItem &item)
{
    QJsonObject object;
    object.insert(kKeyName, item.name);
    object.insert(kKeyIp, item.ip_addr);
    object.insert(kKeyPort, item.tcp_port);
    object.insert(kKeyLogin, item.login);
    return object;
}

// A missing member or one that is not a string gives an empty text.
ServerItem serverItemFromJson(const QJsonObject &object)
{
    ServerItem item;
    item.name = object.value(kKeyName).toString();
    item.ip_addr = object.value(kKeyIp).toString();
    item.tcp_port = object.value(kKeyPort).toString();
    item.login = object.value(kKeyLogin).toString();
    return item;
}

} // namespace

// A plain, non-recursive mkdir relative to the working directory, at every
// read and write, so a folder removed while the program runs comes back with
// the next save. When it fails (no right to write, a file named "config" in
// the way) the path is returned all the same and opening the file fails
// instead.
QString ConfigFile::path()
{
    if (!QDir(kConfigDir).exists())
        QDir().mkdir(kConfigDir);
    return kConfigDir + kServersFile;
}

ConfigFile::Contents ConfigFile::read(int defaultPort)
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return decode(QByteArray(), defaultPort);
    return decode(file.readAll(), defaultPort);
}

// The commit does not notice a failed flush of QSaveFile's write buffer and
// would put a cut-off file in place, so the file is flushed first and
// committed only when complete; otherwise the temporary file is dropped.
bool ConfigFile::write(const Contents &contents)
{
    QSaveFile file(path());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = encode(contents);
    return file.write(bytes) == bytes.size() && file.flush() && file.commit();
}

QByteArray ConfigFile::encode(const Contents &contents)
{
    QJsonArray servers;
    for (const ServerItem &item : contents.servers)
        servers.append(serverItemToJson(item));
    QJsonObject root;
    root.insert(kKeyTcpPort, contents.tcpPort);
    root.insert(kKeyServers, servers);
    return QJsonDocument(root).toJson();
}

// Anything unreadable counts as no file: no servers and the default port.
ConfigFile::Contents ConfigFile::decode(const QByteArray &bytes, int defaultPort)
{
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    Contents contents;
    contents.tcpPort = defaultPort;
    wholeIntFromJson(root.value(kKeyTcpPort), &contents.tcpPort);
    const QJsonArray servers = root.value(kKeyServers).toArray();
    contents.servers.reserve(servers.size());
    for (const QJsonValue &value : servers)
        contents.servers.append(serverItemFromJson(value.toObject()));
    return contents;
}
