#include "maincode.h"

#include <QQmlContext>

#include "displaytext.h"
#include "objectstate.h"
#include "relay.h"
#include "version.h"

Q_LOGGING_CATEGORY(lcController, "rurozi.controller", QtWarningMsg)

MainCode::MainCode(QQmlContext *context, QObject *parent)
    : QObject(parent)
    , directory(this)
    , serverObjList(this)
    , loginUser(new LoginUser(this))
    , link(loginUser)
    , relay(new Relay(&link, this))
{
    setTitleProg(QStringLiteral(RUROZI_TITLE));

    if (context) {
        context->setContextProperty(QStringLiteral("mainCode"), this);
        context->setContextProperty(QStringLiteral("mc_serverList"), directory.list());
        context->setContextProperty(QStringLiteral("mc_serverObjList"), &serverObjList);
    }

    connect(&directory, &ServerDirectory::saveFailed, this, &MainCode::showFailure);
    connect(&directory, &ServerDirectory::unreadableFile, this, &MainCode::showFailure);
    connect(&certificates, &CertificateTrust::failure, this, &MainCode::showFailure);
    connect(&certificates, &CertificateTrust::reconnect, this, &MainCode::connectAgain);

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
    connect(loginUser, &LoginUser::signal_receivedData, relay, &Relay::deliverToPo);
    loginUser->onBytesWritten(relay, [this] { relay->linkWritten(); });

    connect(&objectRequests, &ObjectRequests::waitElapsed, this, &MainCode::objectWaitElapsed);

    connect(relay, &Relay::poConnected, this, [this] { setPoConnected(true); });
    connect(relay, &Relay::poDisconnected, this, &MainCode::resetPoConnection);
    connect(relay, &Relay::forwardedFromPo, this,
            [this] { setCountMessagePO(m_countMessagePO + 1); });
    connect(relay, &Relay::deliveredToPo, this,
            [this] { setCountMessageObj(m_countMessageObj + 1); });

    directory.load();
    emit tcpPortInPOChanged();
}

// The session client goes first, while the lists and the local port it
// reports to still exist.
MainCode::~MainCode()
{
    delete loginUser;
    loginUser = nullptr;
}

void MainCode::pulseMessage(const QString &text, bool failure)
{
    const QString shown = DisplayText::cut(text, DisplayText::MaxMessageChars);
    qCDebug(lcController).noquote() << "message:" << shown;
    setMessageIsFailure(failure);
    setTextMessage(shown);
    setShowMessage(true);
    setShowMessage(false);
}

// The screens pass through the same waits as after a click.
void MainCode::startFromArguments(int argc, char *argv[])
{
    if (!argumentStart.parse(argc, argv))
        return;
    setTcpPortInPO(argumentStart.localPort);
    connectToServer(argumentStart.server(), argumentStart.login, argumentStart.password, false);
}

// The login typed last is stored and saved before the attempt, so it is
// remembered even when the connection fails. The password is never stored.
void MainCode::pslot_connectToServer(int id, const QString &login, const QString &password)
{
    ServerItem server;
    if (directory.rememberLogin(id, login, &server))
        connectToServer(server, login, password, true);
}

void MainCode::connectToServer(const ServerItem &server, const QString &login, const QString &password,
                               bool interactive)
{
    setNameServer(server.name);
    loginUser->setLogin(login);
    loginUser->setPassword(password);
    loginUser->setServer(server.ip_addr, server.tcp_port.toInt());
    certificates.prepare(server, interactive);
    connectAgain();
}

// Only a device whose object is reachable can be connected, and the refusal
// says why; the server is told the object's name.
void MainCode::pslot_connectToDeviceFromServer(int id)
{
    const int row = serverObjList.index_of_id(id);
    if (row < 0)
        return;

    const ServerObjectItem item = serverObjList.get_item(row);
    if (item.state != ObjectState::Reachable) {
        showFailure(QStringLiteral("Устройство не доступно\n")
                    + (item.state == ObjectState::Busy ? QStringLiteral("Объект занят")
                                                       : QStringLiteral("Объект не в сети")));
        requestObjectList();
        return;
    }

    setNameObject(DisplayText::cut(item.nameParent));
    setNameDevice(DisplayText::cut(item.name));
    loginUser->connectToObject(item.nameParent);
    setCurState(ScreenState::ConnectingToObject);
}

// Leaving a device session does not wait for the server: the ПО's port
// closes and the object list shows at once, whatever the ПО and the device
// are doing, and the server's confirmation is taken quietly when it comes.
void MainCode::pslot_disconnectFromObject()
{
    if (m_curState != ScreenState::DeviceSession) {
        loginUser->disconnectFromObject();
        return;
    }
    objectRequests.endQuietly();
    loginUser->disconnectFromObject();
    closeRelay();
    setCurState(ScreenState::ObjectList);
    showUserMessage(QStringLiteral("Отключились от объекта ") + objectAndDevice());
}

void MainCode::pslot_cancelConnectToServer()
{
    if (m_curState != ScreenState::ConnectingToServer)
        return;
    loginUser->disconnectFromServer();
    setCurState(ScreenState::ServerList);
}

void MainCode::pslot_cancelConnectToObject()
{
    if (m_curState != ScreenState::ConnectingToObject)
        return;
    objectRequests.abandon();
    loginUser->disconnectFromObject();
    setCurState(ScreenState::ObjectList);
}

// A device that never answers: left as by «Отмена», and the user told.
void MainCode::objectWaitElapsed()
{
    pslot_cancelConnectToObject();
    showFailure(QStringLiteral("Ошибка подключения к объект ") + m_nameObject
                    + QStringLiteral("\nОбъект не отвечает"));
}

void MainCode::slot_loginUser_connectedToServer()
{
    // A login answer once logged in answers nothing the user asked.
    if (serverSessionUp)
        return;
    serverSessionUp = true;
    setCurState(ScreenState::ObjectList);
    showUserMessage(QStringLiteral("Подключились к серверу ") + m_nameServer);
    requestObjectList();
}

void MainCode::slot_loginUser_disconnectedFromServer()
{
    forgetServerSession();
    setCurState(ScreenState::ServerList);
    showUserMessage(QStringLiteral("Отключились от сервера ") + m_nameServer);
}

// Leaving for the server list also closes a local port that a device
// session had open.
void MainCode::slot_loginUser_errorConnectToServer(const QString &er)
{
    forgetServerSession();
    setCurState(ScreenState::ServerList);
    showFailure(m_nameServer + QStringLiteral(": ") + er);
    if (relay->isListening() || relay->hasPo())
        closeRelay();
}

void MainCode::slot_loginUser_connectedToObject()
{
    // An object answer before the login was accepted has no session behind
    // it: it must not open the local port.
    if (!serverSessionUp)
        return;
    if (objectRequests.takeAbandonedAnswer()) {
        // Ask again to end that connection and keep the local port closed.
        objectRequests.endQuietly();
        loginUser->disconnectFromObject();
        return;
    }
    objectRequests.connected();

    setCountMessageObj(0);
    setCountMessagePO(0);
    setCurState(ScreenState::DeviceSession);
    showUserMessage(QStringLiteral("Подключились к объекту ") + objectAndDevice());
    resetPoConnection();

    if (!relay->listen(tcpPortInPO(), tcpPortLocalOnly())) {
        showFailure(QStringLiteral("Не удалось запустить прослушку порта %1. Возможно порт занят.")
                            .arg(tcpPortInPO()));
        loginUser->disconnectFromObject();
        return;
    }
    qCDebug(lcController) << "listening on port" << relay->port();
}

void MainCode::slot_loginUser_disconnectedFromObject()
{
    // The user may already be waiting for another device.
    if (objectRequests.takeQuietEnd()) {
        if (m_curState == ScreenState::ObjectList)
            requestObjectList();
        return;
    }

    // The server ended the wait itself: the answer still to come belongs to
    // a wait that is over. Without a server session behind it the object
    // list would be a dead end, so the user stays on (or goes back to) the
    // server list.
    if (m_curState == ScreenState::ConnectingToObject)
        objectRequests.abandonAnswer();
    if (serverSessionUp)
        setCurState(ScreenState::ObjectList);
    showUserMessage(QStringLiteral("Отключились от объекта ") + objectAndDevice());
    closeRelay();
    if (serverSessionUp)
        requestObjectList();
}

void MainCode::slot_loginUser_errorConnectToObject(const QString &er)
{
    if (objectRequests.takeAbandonedAnswer())
        return;

    if (serverSessionUp)
        setCurState(ScreenState::ObjectList);
    showFailure(QStringLiteral("Ошибка подключения к объект ") + m_nameObject
                + QStringLiteral("\n") + er);
    closeRelay();
    requestObjectList();
}

void MainCode::slot_loginUser_info_objects(const QVector<infoObject> &vector)
{
    ObjectRows::build(serverObjList, vector);

    // The object of a start with arguments opens as a click on it would, and
    // only from the object list the user would click on.
    infoObject object;
    if (m_curState == ScreenState::ObjectList && argumentStart.takeObject(vector, &object)) {
        setNameObject(DisplayText::cut(object.name));
        setNameDevice(DisplayText::cut(ArgumentStart::deviceNames(object)));
        loginUser->connectToObject(object.name);
        setCurState(ScreenState::ConnectingToObject);
    }
}

void MainCode::resetPoConnection()
{
    relay->dropPo();
    setCountMessagePO(0);
    setCountMessageObj(0);
    setPoConnected(false);
}

void MainCode::closeRelay()
{
    resetPoConnection();
    const bool wasListening = relay->isListening();
    relay->close();
    if (wasListening)
        qCDebug(lcController) << "port closed";
}

