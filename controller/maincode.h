#ifndef MAINCODE_H
#define MAINCODE_H

#include <QByteArray>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QVector>

#include "argumentstart.h"
#include "certificatetrust.h"
#include "infoobject.h"
#include "loginuser.h"
#include "objectrequests.h"
#include "objectrows.h"
#include "serverdirectory.h"
#include "screenstate.h"
#include "serverobjectlist.h"
#include "sessionlink.h"

class QQmlContext;
class Relay;

// What the user sees, as lines on the debug output, for those who watch the
// program from outside (end-to-end tests, support). Off unless enabled with
// QT_LOGGING_RULES="rurozi.controller.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcController)

// The application controller: the one object the QML interface talks to.
// It holds the screen state (ScreenState) and every value the screens show,
// leads the user from screen to screen and reports through a message pulse
// (messageIsFailure and textMessage, then showMessage true and at once false
// again). The server directory, the object rows and the relay to the ПО are
// its parts.
class MainCode : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString titleProg READ titleProg WRITE setTitleProg NOTIFY titleProgChanged)
    Q_PROPERTY(int curState READ curState WRITE setCurState NOTIFY curStateChanged)
    Q_PROPERTY(bool showMessage READ showMessage WRITE setShowMessage NOTIFY showMessageChanged)
    Q_PROPERTY(QString textMessage READ textMessage WRITE setTextMessage NOTIFY textMessageChanged)
    Q_PROPERTY(int tcpPortInPO READ tcpPortInPO WRITE setTcpPortInPO NOTIFY tcpPortInPOChanged)
    Q_PROPERTY(QString nameServer READ nameServer WRITE setNameServer NOTIFY nameServerChanged)
    Q_PROPERTY(QString nameObject READ nameObject WRITE setNameObject NOTIFY nameObjectChanged)
    Q_PROPERTY(QString nameDevice READ nameDevice WRITE setNameDevice NOTIFY nameDeviceChanged)
    Q_PROPERTY(bool poConnected READ poConnected WRITE setPoConnected NOTIFY poConnectedChanged)
    Q_PROPERTY(int countMessagePO READ countMessagePO WRITE setCountMessagePO NOTIFY countMessagePOChanged)
    Q_PROPERTY(int countMessageObj READ countMessageObj WRITE setCountMessageObj NOTIFY countMessageObjChanged)
    Q_PROPERTY(bool messageIsFailure READ messageIsFailure WRITE setMessageIsFailure NOTIFY messageIsFailureChanged)
    Q_PROPERTY(bool tcpPortLocalOnly READ tcpPortLocalOnly WRITE setTcpPortLocalOnly NOTIFY tcpPortLocalOnlyChanged)
    // The question about a server certificate that did not verify.
    Q_PROPERTY(QObject *certificateTrust READ certificateTrust CONSTANT)

public:
    explicit MainCode(QQmlContext *context, QObject *parent = nullptr);
    ~MainCode() override;

    QString titleProg() const { return m_titleProg; }
    int curState() const { return m_curState; }
    bool showMessage() const { return m_showMessage; }
    QString textMessage() const { return m_textMessage; }
    int tcpPortInPO() const { return directory.tcpPort(); }
    bool tcpPortLocalOnly() const { return directory.tcpPortLocalOnly(); }
    QString nameServer() const { return m_nameServer; }
    QString nameObject() const { return m_nameObject; }
    QString nameDevice() const { return m_nameDevice; }
    bool poConnected() const { return m_poConnected; }
    int countMessagePO() const { return m_countMessagePO; }
    int countMessageObj() const { return m_countMessageObj; }
    bool messageIsFailure() const { return m_messageIsFailure; }
    QObject *certificateTrust() { return &certificates; }

    // Every setter stores and notifies, also when the value is unchanged.
    void setTitleProg(const QString &value) { m_titleProg = value; emit titleProgChanged(); }
    // The device wait has its time limit for as long as its screen shows.
    void setCurState(int value)
    {
        qCDebug(lcController) << "curState" << value;
        if (value == ScreenState::ConnectingToObject)
            objectRequests.startWaiting();
        else
            objectRequests.stopWaiting();
        m_curState = value;
        emit curStateChanged();
    }
    void setShowMessage(bool value) { m_showMessage = value; emit showMessageChanged(); }
    void setTextMessage(const QString &value) { m_textMessage = value; emit textMessageChanged(); }
    Q_INVOKABLE void setTcpPortInPO(int port)
    {
        directory.setTcpPort(port);
        emit tcpPortInPOChanged();
    }
    void setNameServer(const QString &value) { m_nameServer = value; emit nameServerChanged(); }
    void setNameObject(const QString &value) { m_nameObject = value; emit nameObjectChanged(); }
    void setNameDevice(const QString &value) { m_nameDevice = value; emit nameDeviceChanged(); }
    void setPoConnected(bool value)
    {
        qCDebug(lcController) << "poConnected" << value;
        m_poConnected = value;
        emit poConnectedChanged();
    }
    void setCountMessagePO(int value) { m_countMessagePO = value; emit countMessagePOChanged(); }
    void setCountMessageObj(int value) { m_countMessageObj = value; emit countMessageObjChanged(); }
    void setMessageIsFailure(bool value) { m_messageIsFailure = value; emit messageIsFailureChanged(); }
    // The checkbox under the port field: saved at once, and taken the next
    // time the port opens.
    void setTcpPortLocalOnly(bool value)
    {
        directory.setTcpPortLocalOnly(value);
        emit tcpPortLocalOnlyChanged();
    }

    // Started with exactly six arguments after the program name (server
    // address, server port, login, password, object index, local port) the
    // client connects by itself and opens the object at that index of the
    // first object list that has it. Any other count does nothing.
    void startFromArguments(int argc, char *argv[]);

    // How often the server is pinged, how long it may stay silent, and how
    // long each waiting screen waits (the defaults: 10 s, 30 s, 30 s).
    void setLivenessLimits(int pingIntervalMs, int silenceLimitMs, int waitLimitMs)
    {
        loginUser->setLivenessLimits(pingIntervalMs, silenceLimitMs, waitLimitMs);
        objectRequests.setWaitLimit(waitLimitMs);
    }

    // The banner reacts to the rising edge of showMessage; dropping it at
    // once lets the same text be raised again and seen again. A failure
    // (messageIsFailure) stays longer on the banner than news.
    void showUserMessage(const QString &text) { pulseMessage(text, false); }
    void showFailure(const QString &text) { pulseMessage(text, true); }

signals:
    void titleProgChanged();
    void curStateChanged();
    void showMessageChanged();
    void textMessageChanged();
    void tcpPortInPOChanged();
    void tcpPortLocalOnlyChanged();
    void nameServerChanged();
    void nameObjectChanged();
    void nameDeviceChanged();
    void poConnectedChanged();
    void countMessagePOChanged();
    void countMessageObjChanged();
    void messageIsFailureChanged();

public slots:
    // Server directory commands of the server list screen. Add and edit
    // return "" on success or the Russian reason for refusing.
    void pslot_set_tcp_port() { directory.save(); }
    // The port field's Enter: a port out of range is refused with a
    // failure message, and the field is told to show the stored port again.
    void pslot_set_typed_tcp_port(const QString &typed)
    {
        const QString refusal = directory.setTypedTcpPort(typed);
        emit tcpPortInPOChanged();
        if (!refusal.isEmpty())
            showFailure(refusal);
    }
    // secure: «Защищённое соединение (TLS)», wss:// for this server.
    QString pslot_add_server(const QString &nameServer, const QString &ipServer,
                             const QString &portServer, bool secure = false)
    {
        return directory.add(nameServer, ipServer, portServer, secure);
    }
    QString pslot_edit_server(int id, const QString &nameServer, const QString &ipServer,
                              const QString &portServer, bool secure = false)
    {
        return directory.edit(id, nameServer, ipServer, portServer, secure);
    }
    void pslot_del_server(int id) { directory.remove(id); }

    // Server session and device connection, called with row ids.
    void pslot_connectToServer(int id, const QString &login, const QString &password);
    // The state follows from the session client's signals.
    void pslot_disconnectFromServer() { loginUser->disconnectFromServer(); }
    void pslot_updateObjects() { requestObjectList(); }
    void pslot_deployedObjectFromServer(int id, bool deployed)
    {
        ObjectRows::setDeployed(serverObjList, id, deployed);
    }
    void pslot_connectToDeviceFromServer(int id);
    void pslot_disconnectFromObject();

    // Ways out of the two waiting screens, which otherwise last as long as
    // the server stays silent.
    void pslot_cancelConnectToServer();
    void pslot_cancelConnectToObject();

private slots:
    void slot_loginUser_connectedToServer();
    void slot_loginUser_disconnectedFromServer();
    void slot_loginUser_errorConnectToServer(const QString &er);
    void slot_loginUser_connectedToObject();
    void slot_loginUser_disconnectedFromObject();
    void slot_loginUser_errorConnectToObject(const QString &er);
    void slot_loginUser_info_objects(const QVector<infoObject> &vector);

private:
    void pulseMessage(const QString &text, bool failure);
    // Shows the wait for the server, named so on the screens, and logs in;
    // interactive: the server is an entry of the directory, whose user may
    // be asked about its certificate.
    void connectToServer(const ServerItem &server, const QString &login, const QString &password,
                         bool interactive);
    // The same server again, the login and password as before.
    void connectAgain()
    {
        setCurState(ScreenState::ConnectingToServer);
        loginUser->connectToServer();
    }
    void objectWaitElapsed();
    void resetPoConnection();
    void closeRelay();
    void requestObjectList()
    {
        loginUser->sendCommand(LoginUser::CommandGetListObj, QByteArray());
    }
    void forgetServerSession()
    {
        serverSessionUp = false;
        objectRequests.clear();
    }
    QString objectAndDevice() const
    {
        return m_nameObject + QStringLiteral("\nУстройство: ") + m_nameDevice;
    }

    QString m_titleProg;
    int m_curState = 0;
    bool m_showMessage = false;
    QString m_textMessage;
    QString m_nameServer;
    QString m_nameObject;
    QString m_nameDevice;
    bool m_poConnected = false;
    int m_countMessagePO = 0;
    int m_countMessageObj = 0;
    bool m_messageIsFailure = false;
    ServerDirectory directory;
    ServerObjectList serverObjList;
    LoginUser *loginUser = nullptr;
    SessionLink link;
    Relay *relay = nullptr;
    ArgumentStart argumentStart;
    // The login was accepted and no error or disconnection has been reported
    // since: a device connection that ends without it leads back to the
    // server list, not to an object list with nothing behind it.
    bool serverSessionUp = false;
    ObjectRequests objectRequests;
    CertificateTrust certificates{ &directory, loginUser };
};

#endif // MAINCODE_H
