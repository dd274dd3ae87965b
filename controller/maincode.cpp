#include "maincode.h"

#include <QQmlContext>

MainCode::MainCode(QQmlContext *context, QObject *parent)
    : QObject(parent)
{
    setTitleProg(QStringLiteral("RUROZI-КЛИЕНТ v1.01 14.10.2021"));

    this->context = context;
    if (context)
        context->setContextProperty(QStringLiteral("mainCode"), this);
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
