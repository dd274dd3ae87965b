import QtQuick 2.12
import QtQuick.Controls 2.12
import Controller 1.0

Item {
    id: root

    // One line each, cut to the width with the whole text in a tooltip.
    Column {
        id: heading
        objectName: "headingSession"
        anchors.top: parent.top
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 20

        ElidedLabel {
            objectName: "sessionServer"
            width: heading.width
            font.pointSize: 14
            horizontalAlignment: Text.AlignHCenter
            text: "Сервер: " + mainCode.nameServer
        }

        ElidedLabel {
            objectName: "sessionObject"
            width: heading.width
            font.pointSize: 14
            horizontalAlignment: Text.AlignHCenter
            text: "Объект: " + mainCode.nameObject
        }

        ElidedLabel {
            objectName: "sessionDevice"
            width: heading.width
            font.pointSize: 14
            horizontalAlignment: Text.AlignHCenter
            text: "Устройство: " + mainCode.nameDevice
        }

        ElidedLabel {
            objectName: "sessionPort"
            width: heading.width
            font.pointSize: 14
            horizontalAlignment: Text.AlignHCenter
            text: "Tcp порт: " + mainCode.tcpPortInPO
        }

        ElidedLabel {
            objectName: "sessionPortScope"
            width: heading.width
            font.pointSize: 10
            horizontalAlignment: Text.AlignHCenter
            text: mainCode.tcpPortLocalOnly ? "Порт доступен только с этого компьютера"
                                            : "Порт доступен из сети"
        }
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

    // The counters move with every message; their text is laid out at most
    // ten times a second.
    ThrottledValue {
        id: shownCountPO
        target: mainCode
        propertyName: "countMessagePO"
    }

    ThrottledValue {
        id: shownCountObj
        target: mainCode
        propertyName: "countMessageObj"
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
        text: "Пользователь. Отправлено пакетов: " + shownCountPO.value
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
        text: "Объект. Отправлено пакетов: " + shownCountObj.value
    }

    BottomBar {
        id: buttonDisconnect
        objectName: "buttonDisconnect"
        text: "Отключиться"
        onClicked: mainCode.pslot_disconnectFromObject()
    }
}
