#include "maincode.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QQmlContext>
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

} // namespace

MainCode::MainCode(QQmlContext *context, QObject *parent)
    : QObject(parent)
{
    setTitleProg(QStringLiteral("RUROZI-КЛИЕНТ v1.01 14.10.2021"));

    this->context = context;
    if (context) {
        context->setContextProperty(QStringLiteral("mainCode"), this);
        context->setContextProperty(QStringLiteral("mc_serverList"), &serverList);
        context->setContextProperty(QStringLiteral("mc_serverObjList"), &serverObjList);
    }

    loadConfig();
}

MainCode::~MainCode() = default;

void MainCode::setTitleProg(const QString &value)
{
    m_titleProg = value;
    emit titleProgChanged();
}

void MainCode::setCurState(int value)
{
    m_curState = value;
    emit curStateChanged();
}

void MainCode::setShowMessage(bool value)
{
    m_showMessage = value;
    emit showMessageChanged();
}

void MainCode::setTextMessage(const QString &value)
{
    m_textMessage = value;
    emit textMessageChanged();
}

void MainCode::setTcpPortInPO(int port)
{
    m_tcpPortInPO = port;
    emit tcpPortInPOChanged();
}

void MainCode::setNameServer(const QString &value)
{
    m_nameServer = value;
    emit nameServerChanged();
}

void MainCode::setNameObject(const QString &value)
{
    m_nameObject = value;
    emit nameObjectChanged();
}

void MainCode::setNameDevice(const QString &value)
{
    m_nameDevice = value;
    emit nameDeviceChanged();
}

void MainCode::setPoConnected(bool value)
{
    m_poConnected = value;
    emit poConnectedChanged();
}

void MainCode::setCountMessagePO(int value)
{
    m_countMessagePO = value;
    emit countMessagePOChanged();
}

void MainCode::setCountMessageObj(int value)
{
    m_countMessageObj = value;
    emit countMessageObjChanged();
}

// The banner reacts to the rising edge of showMessage; dropping it at once
// lets the same text be raised again and seen again.
void MainCode::showUserMessage(const QString &text)
{
    setTextMessage(text);
    setShowMessage(true);
    setShowMessage(false);
}

void MainCode::pslot_set_tcp_port()
{
    saveConfig();
}

QString MainCode::pslot_add_server(const QString &nameServer, const QString &ipServer,
                                   const QString &portServer)
{
    if (nameServer.isEmpty())
        return QStringLiteral("Имя сервера не задано");
    if (ipServer.isEmpty())
        return QStringLiteral("Ip адрес сервера не задан");
    if (portServer.isEmpty())
        return QStringLiteral("Tcp порт не задан");

    const QString clash = directoryClash(nameServer, ipServer, portServer, -1);
    if (!clash.isEmpty())
        return clash;

    ServerItem item;
    item.name = nameServer;
    item.ip_addr = ipServer;
    item.tcp_port = portServer;
    serverList.push_back_item(item);
    saveConfig();
    return QString();
}

// An edit stays in memory; it reaches the file with the next command that
// saves.
QString MainCode::pslot_edit_server(int id, const QString &nameServer, const QString &ipServer,
                                    const QString &portServer)
{
    const int found = serverList.index_of_id(id);
    if (found < 0)
        return QStringLiteral("Ошибка редактирования (!)");

    // The edited row is skipped: keeping its own name or address is allowed.
    const QString clash = directoryClash(nameServer, ipServer, portServer, found);
    if (!clash.isEmpty())
        return clash;

    ServerItem item = serverList.get_item(found);
    item.name = nameServer;
    item.ip_addr = ipServer;
    item.tcp_port = portServer;
    serverList.set_item(found, item);
    return QString();
}

// Saves even when no row has the id (removing row -1 does nothing).
void MainCode::pslot_del_server(int id)
{
    serverList.remove_item(serverList.index_of_id(id));
    saveConfig();
}

// Names compare exactly (case and spaces count); the first row that clashes
// by name or by address and port together decides the message.
QString MainCode::directoryClash(const QString &name, const QString &ip, const QString &port,
                                 int skipRow) const
{
    for (int row = 0; row < serverList.get_count(); ++row) {
        if (row == skipRow)
            continue;
        const ServerItem other = serverList.get_item(row);
        if (other.name == name)
            return QStringLiteral("Сервер с таким именем уже есть");
        if (other.ip_addr == ip && other.tcp_port == port)
            return QStringLiteral("Сервер с таким ip адресом и Tcp портом уже есть");
    }
    return QString();
}

// A plain, non-recursive mkdir relative to the working directory. When it
// fails (no right to write, a file named "config" in the way) the path is
// returned all the same and opening the file there fails instead.
QString MainCode::configDirPath()
{
    const QDir dir(kConfigDir);
    if (!dir.exists())
        QDir().mkdir(kConfigDir);
    return dir.path();
}

QJsonObject MainCode::serverItemToJson(const ServerItem &item)
{
    QJsonObject object;
    object.insert(kKeyName, item.name);
    object.insert(kKeyIp, item.ip_addr);
    object.insert(kKeyPort, item.tcp_port);
    object.insert(kKeyLogin, item.login);
    return object;
}

// A missing member or one that is not a string gives an empty text.
ServerItem MainCode::serverItemFromJson(const QJsonObject &object)
{
    ServerItem item;
    item.name = object.value(kKeyName).toString();
    item.ip_addr = object.value(kKeyIp).toString();
    item.tcp_port = object.value(kKeyPort).toString();
    item.login = object.value(kKeyLogin).toString();
    return item;
}

// Anything unreadable counts as no file: an empty directory and the port
// the controller already holds. Entries are loaded as they stand and get
// fresh ids from 0.
void MainCode::loadConfig()
{
    serverList.remove_all();

    QJsonObject root;
    QFile file(configDirPath() + kServersFile);
    if (file.open(QIODevice::ReadOnly)) {
        root = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
    }

    int port = m_tcpPortInPO;
    wholeIntFromJson(root.value(kKeyTcpPort), &port);
    setTcpPortInPO(port);

    const QJsonArray servers = root.value(kKeyServers).toArray();
    for (const QJsonValue &value : servers) {
        ServerItem item = serverItemFromJson(value.toObject());
        serverList.push_back_item(item);
    }
}

// The file is replaced whole and atomically: a crash or a full disk during
// the write leaves the previous file as it was. A save that fails keeps the
// in-memory state and is not retried; the next command that saves tries
// again.
void MainCode::saveConfig()
{
    QJsonArray servers;
    for (int row = 0; row < serverList.get_count(); ++row)
        servers.append(serverItemToJson(serverList.get_item(row)));
    QJsonObject root;
    root.insert(kKeyTcpPort, m_tcpPortInPO);
    root.insert(kKeyServers, servers);

    QSaveFile file(configDirPath() + kServersFile);
    bool saved = false;
    if (file.open(QIODevice::WriteOnly)) {
        const QByteArray bytes = QJsonDocument(root).toJson();
        // The commit does not notice a failed flush of the write buffer and
        // would put a cut-off file in place, so flush first and commit only
        // a complete file; otherwise the temporary file is dropped.
        saved = file.write(bytes) == bytes.size() && file.flush() && file.commit();
    }

    if (saved) {
        saveFailureReported = false;
    } else if (!saveFailureReported) {
        saveFailureReported = true;
        showUserMessage(QStringLiteral("Не удалось сохранить настройки в файл config/Servers. "
                                       "Изменения будут потеряны при закрытии программы."));
    }
}
