import QtQuick 2.12
import QtQuick.Controls 2.12

Item {
    id: root

    Label {
        id: heading
        objectName: "headingSession"
        anchors.top: parent.top
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 20
        font.pointSize: 14
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        horizontalAlignment: Text.AlignHCenter
        text: "Сервер: " + mainCode.nameServer + "\n"
              + "Объект: " + mainCode.nameObject + "\n"
              + "Устройство: " + mainCode.nameDevice + "\n"
              + "Tcp порт: " + mainCode.tcpPortInPO
    }

    Rectangle {
        id: rule
        anchors.top: heading.bottom
        anchors.topMargin: 10
        width: parent.width
        height: 1
        color: "#1075d0"
    }

    Label {
        id: labelPOConnected
        objectName: "labelPOConnected"
        anchors.top: rule.bottom
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 20
        font.pointSize: 12
        horizontalAlignment: Text.AlignLeft
        text: mainCode.poConnected ? "ПО подключено" : "Порт свободен - ПО не подключено"
    }

    Label {
        id: labelCountMessagePO
        objectName: "labelCountMessagePO"
        anchors.top: labelPOConnected.bottom
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 20
        font.pointSize: 12
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        horizontalAlignment: Text.AlignLeft
        text: "Пользователь. Отправлено пакетов: " + mainCode.countMessagePO
    }

    Label {
        id: labelCountMessageObj
        objectName: "labelCountMessageObj"
        anchors.top: labelCountMessagePO.bottom
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 20
        font.pointSize: 12
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        horizontalAlignment: Text.AlignLeft
        text: "Объект. Отправлено пакетов: " + mainCode.countMessageObj
    }

    BottomBar {
        id: buttonDisconnect
        objectName: "buttonDisconnect"
        text: "Отключиться"
        onClicked: mainCode.pslot_disconnectFromObject()
    }
}
