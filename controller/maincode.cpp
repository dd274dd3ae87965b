#include "maincode.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QQmlContext>
#include <QSaveFile>
#include <QTcpSocket>

#include "loginuser.h"
#include "version.h"

#include <climits>
#include <cmath>

// What the user sees, as lines on the debug output, for those who watch the
// program from outside (end-to-end tests, support). Off unless enabled with
// QT_LOGGING_RULES="rurozi.controller.debug=true".
Q_LOGGING_CATEGORY(lcController, "rurozi.controller", QtWarningMsg)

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
    setTitleProg(QStringLiteral(RUROZI_DISPLAY_NAME " v" RUROZI_VERSION " " RUROZI_RELEASE_DATE));

    this->context = context;
    if (context) {
        context->setContextProperty(QStringLiteral("mainCode"), this);
        context->setContextProperty(QStringLiteral("mc_serverList"), &serverList);
        context->setContextProperty(QStringLiteral("mc_serverObjList"), &serverObjList);
    }

    loginUser = new LoginUser(this);

    connect(&tcpServer, &QTcpServer::newConnection, this, &MainCode::slot_tcpServer_newConnection);

    connect(loginUser, &LoginUser::signal_connectedToServer, this,
            &MainCode::slot_loginUser_connectedToServer);
    connect(loginUser, &LoginUser::signal_disconnectedFromServer, this,
            &MainCode::slot_loginUser_disconnectedFromServer);
    connect(loginUser, &LoginUser::signal_errorConnectToServer, this,
            &MainCode::slot_loginUser_errorConnectToServer);
    connect(loginUser, &LoginUser::signal_connectedToObject, this,
            &MainCode::slot_loginUser_connectedToObject);
    connect(loginUser, &LoginUser::signal_disconnectedFromObject, this,
            &MainCode::slot_loginUser_disconnectedFromObject);
    connect(loginUser, &LoginUser::signal_errorConnectToObject, this,
            &MainCode::slot_loginUser_errorConnectToObject);
    connect(loginUser, &LoginUser::signal_info_objects, this,
            &MainCode::slot_loginUser_info_objects);
    connect(loginUser, &LoginUser::signal_receivedData, this,
            &MainCode::slot_loginUser_receivedData);
    loginUser->onBytesWritten(this, [this] {
        // Qt does not report further writes made inside this notification,
        // so the next chunk is read once it has returned.
        if (poReadWaiting && loginUser->bytesToWrite() < SendHighWater) {
            poReadWaiting = false;
            QMetaObject::invokeMethod(this, &MainCode::resumeFromPo, Qt::QueuedConnection);
        }
    });

    loadConfig();
}

// The session client goes first, while the lists and the local port it
// reports to still exist.
MainCode::~MainCode()
{
    // The local sockets go with the members below; the client's last
    // disconnection must not reach a controller that is half gone.
    tcpServer.disconnect(this);
    if (tcpSocket)
        tcpSocket->disconnect(this);
    delete loginUser;
    loginUser = nullptr;
}

void MainCode::setTitleProg(const QString &value)
{
    m_titleProg = value;
    emit titleProgChanged();
}

void MainCode::setCurState(int value)
{
    qCDebug(lcController) << "curState" << value;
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
    qCDebug(lcController) << "poConnected" << value;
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
    qCDebug(lcController).noquote() << "message:" << text;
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

void MainCode::startFromArguments(int argc, char *argv[])
{
    if (argc != 7)
        return;

    const auto arg = [argv](int i) { return QString::fromUtf8(argv[i]); };
    autoConnect = true;
    loginUser->setServer(arg(1), arg(2).toInt());
    loginUser->setLogin(arg(3));
    loginUser->setPassword(arg(4));
    autoObjectIndex = arg(5).toInt();
    setTcpPortInPO(arg(6).toInt());
    loginUser->connectToServer();
}

// The login typed last is stored and saved before the attempt, so it is
// remembered even when the connection fails. The password is never stored.
void MainCode::pslot_connectToServer(int id, const QString &login, const QString &password)
{
    const int row = serverList.index_of_id(id);
    if (row < 0)
        return;

    ServerItem item = serverList.get_item(row);
    item.login = login;
    serverList.set_item(row, item);
    setNameServer(item.name);
    saveConfig();

    loginUser->setLogin(login);
    loginUser->setPassword(password);
    loginUser->setServer(item.ip_addr, item.tcp_port.toInt());
    setCurState(1);
    loginUser->connectToServer();
}

// The state follows from the session client's signals.
void MainCode::pslot_disconnectFromServer()
{
    loginUser->disconnectFromServer();
}

void MainCode::pslot_updateObjects()
{
    loginUser->sendCommand(LoginUser::CommandGetListObj, QByteArray());
}

// Every row is stored again from a copy with the object's rows changed, so
// only the rows that really change announce it and the view keeps its place.
void MainCode::pslot_deployedObjectFromServer(int id, bool deployed)
{
    ServerObjectList changed;
    for (int row = 0; row < serverObjList.get_count(); ++row) {
        ServerObjectItem item = serverObjList.get_item(row);
        if (item.id == id || item.idParent == id)
            item.isDeployed = deployed;
        changed.push_back_item(item);
    }
    syncObjectList(serverObjList, changed);
}

void MainCode::syncObjectList(ServerObjectList &target, const ServerObjectList &source)
{
    while (target.get_count() > source.get_count())
        target.remove_item(target.get_count() - 1);
    for (int i = 0; i < target.get_count(); ++i)
        target.set_item(i, source.get_item(i));
    for (int j = target.get_count(); j < source.get_count(); ++j) {
        ServerObjectItem item = source.get_item(j);
        target.push_back_item(item);
    }
}

// Only a device whose object is in state 1 can be reached; the server is
// told the object's name.
void MainCode::pslot_connectToDeviceFromServer(int id)
{
    const int row = serverObjList.index_of_id(id);
    if (row < 0)
        return;

    const ServerObjectItem item = serverObjList.get_item(row);
    if (item.state != 1) {
        showUserMessage(QStringLiteral("Устройство не доступно"));
        loginUser->sendCommand(LoginUser::CommandGetListObj, QByteArray());
        return;
    }

    objectCancelPending = false;
    setNameObject(item.nameParent);
    setNameDevice(item.name);
    loginUser->connectToObject(item.nameParent);
    setCurState(3);
}

// The relay stays up until the server ends the object connection.
void MainCode::pslot_disconnectFromObject()
{
    loginUser->disconnectFromObject();
}

void MainCode::pslot_cancelConnectToServer()
{
    if (m_curState != 1)
        return;
    loginUser->disconnectFromServer();
    setCurState(0);
}

void MainCode::pslot_cancelConnectToObject()
{
    if (m_curState != 3)
        return;
    objectCancelPending = true;
    loginUser->disconnectFromObject();
    setCurState(2);
}

void MainCode::slot_loginUser_connectedToServer()
{
    serverSessionUp = true;
    setCurState(2);
    showUserMessage(QStringLiteral("Подключились к серверу ") + m_nameServer);
    loginUser->sendCommand(LoginUser::CommandGetListObj, QByteArray());
}

void MainCode::slot_loginUser_disconnectedFromServer()
{
    serverSessionUp = false;
    objectCancelPending = false;
    setCurState(0);
    showUserMessage(QStringLiteral("Отключились от сервера ") + m_nameServer);
}

// Leaving for the server list also closes a local port that a device
// session had open.
void MainCode::slot_loginUser_errorConnectToServer(const QString &er)
{
    serverSessionUp = false;
    objectCancelPending = false;
    setCurState(0);
    showUserMessage(m_nameServer + QStringLiteral(": ") + er);
    if (tcpServer.isListening() || tcpSocket)
        closeRelay();
}

void MainCode::slot_loginUser_connectedToObject()
{
    // An object answer before the login was accepted has no session behind
    // it: it must not open the local port.
    if (!serverSessionUp)
        return;
    if (objectCancelPending) {
        // The user has already left this object: ask again to end it and
        // keep the local port closed.
        loginUser->disconnectFromObject();
        return;
    }

    setCountMessageObj(0);
    setCountMessagePO(0);
    setCurState(4);
    showUserMessage(QStringLiteral("Подключились к объекту ") + m_nameObject
                    + QStringLiteral("\nУстройство: ") + m_nameDevice);
    resetPoConnection();

    tcpServer.close();
    // A port the user cannot see (0 lets the system choose one, values
    // outside 1..65535 would wrap) would leave the ПО unable to find the
    // relay, so it fails like a port that is taken.
    const bool portValid = m_tcpPortInPO >= 1 && m_tcpPortInPO <= 65535;
    if (!portValid
        || !tcpServer.listen(QHostAddress::Any, static_cast<quint16>(m_tcpPortInPO))) {
        showUserMessage(QStringLiteral("Не удалось запустить прослушку порта. Возможно порт занят."));
        loginUser->disconnectFromObject();
        return;
    }
    qCDebug(lcController) << "listening on port" << tcpServer.serverPort();
}

void MainCode::slot_loginUser_disconnectedFromObject()
{
    const bool quiet = objectCancelPending;
    objectCancelPending = false;

    // Without a server session behind it the object list would be a dead
    // end, so the user stays on (or goes back to) the server list.
    if (serverSessionUp)
        setCurState(2);
    if (!quiet) {
        showUserMessage(QStringLiteral("Отключились от объекта ") + m_nameObject
                        + QStringLiteral("\nУстройство: ") + m_nameDevice);
    }
    closeRelay();
    if (serverSessionUp)
        loginUser->sendCommand(LoginUser::CommandGetListObj, QByteArray());
}

void MainCode::slot_loginUser_errorConnectToObject(const QString &er)
{
    const bool quiet = objectCancelPending;
    objectCancelPending = false;

    if (serverSessionUp)
        setCurState(2);
    if (!quiet)
        showUserMessage(QStringLiteral("Ошибка подключения к объект ") + m_nameObject
                        + QStringLiteral("\n") + er);
    closeRelay();
    loginUser->sendCommand(LoginUser::CommandGetListObj, QByteArray());
}

// Rows are rebuilt from scratch: header rows only for objects with more than
// one device, so every object starts collapsed and ids equal row numbers.
void MainCode::slot_loginUser_info_objects(const QVector<infoObject> &vector)
{
    serverObjList.remove_all();
    for (const infoObject &object : vector) {
        int idParent = -1;
        if (object.devices.size() > 1) {
            ServerObjectItem header;
            header.name = object.name;
            idParent = serverObjList.push_back_item(header);
        }
        for (const infoDevice &device : object.devices) {
            ServerObjectItem row;
            row.idParent = idParent;
            row.isDevice = true;
            row.state = object.state;
            row.useTab = idParent != -1;
            row.name = device.name;
            row.nameParent = object.name;
            row.modbusRTUAddr = device.modbusRTUAddr;
            serverObjList.push_back_item(row);
        }
    }

    if (autoConnect && autoObjectIndex >= 0 && autoObjectIndex < vector.size()) {
        loginUser->connectToObject(vector.at(autoObjectIndex).name);
        autoConnect = false;
        autoObjectIndex = -1;
    }
}

// Each chunk is written and flushed at once, so the ПО sees the device's
// bytes without waiting for the event loop.
void MainCode::slot_loginUser_receivedData(const QByteArray &data)
{
    if (!tcpSocket)
        return;
    tcpSocket->write(data);
    tcpSocket->flush();
    setCountMessageObj(m_countMessageObj + 1);
    if (!serverReadWaiting && tcpSocket->bytesToWrite() > PoHighWater) {
        serverReadWaiting = true;
        loginUser->setReceivingPaused(true);
    }
}

// The ПО has read some of what waits for it; below the mark the server's
// data flows again.
void MainCode::poWritten()
{
    if (serverReadWaiting && (!tcpSocket || tcpSocket->bytesToWrite() < PoHighWater)) {
        serverReadWaiting = false;
        loginUser->setReceivingPaused(false);
    }
}

// One local client at a time: a newcomer is closed at once and the first
// keeps the relay.
void MainCode::slot_tcpServer_newConnection()
{
    if (tcpSocket) {
        QTcpSocket *extra = tcpServer.nextPendingConnection();
        if (extra)
            extra->deleteLater();
        return;
    }

    setPoConnected(true);
    tcpSocket = tcpServer.nextPendingConnection();
    QTcpSocket *socket = tcpSocket;
    // A bounded read buffer lets a paused relay hold the ПО back through
    // TCP instead of taking in everything it sends.
    socket->setReadBufferSize(PoReadBufferSize);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (socket == tcpSocket)
            resetPoConnection();
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { forwardFromPo(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, &MainCode::poWritten);
}

// Everything buffered goes to the device as one chunk, unframed and
// uninspected, unless the server connection still has too much to send:
// then the chunk waits in the socket until that has drained.
void MainCode::forwardFromPo(QTcpSocket *socket)
{
    if (!tcpSocket || socket != tcpSocket)
        return;
    if (loginUser->bytesToWrite() >= SendHighWater) {
        poReadWaiting = true;
        return;
    }
    loginUser->sendCommand(LoginUser::CommandTransfer, tcpSocket->readAll());
    setCountMessagePO(m_countMessagePO + 1);
}

void MainCode::resumeFromPo()
{
    if (tcpSocket && tcpSocket->bytesAvailable() > 0)
        forwardFromPo(tcpSocket);
}

void MainCode::resetPoConnection()
{
    poReadWaiting = false;
    if (serverReadWaiting) {
        serverReadWaiting = false;
        loginUser->setReceivingPaused(false);
    }
    setCountMessagePO(0);
    setCountMessageObj(0);
    setPoConnected(false);
    if (tcpSocket) {
        // A dropped client must not report its own disconnection later,
        // when a new client may already hold the relay.
        tcpSocket->disconnect(this);
        tcpSocket->deleteLater();
        tcpSocket = nullptr;
    }
}

void MainCode::closeRelay()
{
    resetPoConnection();
    if (tcpServer.isListening())
        qCDebug(lcController) << "port closed";
    tcpServer.close();
}
