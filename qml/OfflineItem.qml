import QtQml 2.12
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Dialogs 1.1
import Server 1.0

Item {
    id: root

    // The row or bar a popup was opened from with the keyboard: the focus
    // goes back to it once no popup is left open.
    property Item popupOpener: null

    function openFrom(opener, popup) {
        root.popupOpener = opener.activeFocus ? opener : null
        popup.open()
    }

    function popupClosed() {
        if (menuListServer.visible || addServer.visible || connectToServer.visible || deleteServer.visible)
            return
        if (root.popupOpener && root.popupOpener.visible)
            root.popupOpener.forceActiveFocus()
        root.popupOpener = null
    }

    // A press on an empty part of the screen takes the focus, so the port
    // field loses it and drops an edit that was not confirmed.
    MouseArea {
        anchors.fill: parent
        onPressed: root.forceActiveFocus()
    }

    Label {
        id: heading
        objectName: "headingServers"
        anchors.top: parent.top
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 20
        font.pointSize: 14
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        horizontalAlignment: Text.AlignHCenter
        text: "Нажмите на сервер, чтобы подключиться к нему"
    }

    Separator {
        id: separatorHeading
        anchors.top: heading.bottom
        anchors.topMargin: 10
    }

    Item {
        id: portBlock
        anchors.top: separatorHeading.bottom
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 20
        height: portCaption.height + 5 + textField_portForPO.height + 5 + checkBox_portLocalOnly.height

        Label {
            id: portCaption
            anchors.top: parent.top
            width: parent.width
            font.pointSize: 10
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            horizontalAlignment: Text.AlignHCenter
            text: "Порт для подключения ПО производителя устройства РЗА:"
        }

        TextField {
            id: textField_portForPO
            objectName: "textField_portForPO"

            property int port: mainCode.tcpPortInPO

            anchors.top: portCaption.bottom
            anchors.topMargin: 5
            anchors.horizontalCenter: parent.horizontalCenter
            width: 100
            font.pointSize: 10
            horizontalAlignment: Text.AlignHCenter
            placeholderText: "номер порта"
            text: port

            // The key codes the field receives go to the trace; debug output
            // is on by default and switched off with
            // QT_LOGGING_RULES="rurozi.ui.debug=false".
            LoggingCategory {
                id: uiTrace
                name: "rurozi.ui"
            }

            Keys.onPressed: {
                console.log(uiTrace, "key", event.key)
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    mainCode.pslot_set_typed_tcp_port(text)
                    textField_portForPO.focus = false
                    event.accepted = true
                } else if (event.key === Qt.Key_Escape) {
                    textField_portForPO.focus = false
                    event.accepted = true
                }
            }

            // An edit not confirmed with Return or Enter is discarded here,
            // and a confirmed one shows as the number the controller holds:
            // the one typed, or the one before when it was refused.
            onActiveFocusChanged: {
                if (!activeFocus)
                    text = Qt.binding(function() { return textField_portForPO.port })
            }
        }

        // Checked, the port is opened on the loopback addresses only, so
        // the ПО must run on this computer; the controller keeps the choice.
        CheckBox {
            id: checkBox_portLocalOnly
            objectName: "checkBox_portLocalOnly"
            anchors.top: textField_portForPO.bottom
            anchors.topMargin: 5
            anchors.horizontalCenter: parent.horizontalCenter
            font.pointSize: 10
            text: "Только для этого компьютера"
            checked: mainCode.tcpPortLocalOnly
            onToggled: mainCode.tcpPortLocalOnly = checked
        }
    }

    Separator {
        id: separatorPort
        anchors.top: portBlock.bottom
        anchors.topMargin: 10
    }

    ListView {
        id: listServer
        objectName: "listServer"
        anchors.top: separatorPort.bottom
        anchors.bottom: buttonAddServer.top
        anchors.left: parent.left
        anchors.right: parent.right
        clip: true
        // A list that fits lets presses on its empty part through to the
        // background.
        interactive: contentHeight > height

        model: ServerModel {
            list: mc_serverList
        }

        delegate: ServerRow {
            id: serverRow
            width: listServer.width
            name: model.name
            address: model.ip_addr + ":" + model.tcp_port

            onActiveFocusChanged: {
                if (activeFocus)
                    listServer.positionViewAtIndex(index, ListView.Contain)
            }
            onActivated: {
                connectToServer.idServer = model.id
                connectToServer.loginServer = model.login
                connectToServer.nameServer = model.name
                root.openFrom(serverRow, connectToServer)
            }
            onMenuAsked: {
                menuListServer.idServer = model.id
                menuListServer.nameServer = model.name
                addServer.mIdServer = model.id
                addServer.mNameServer = model.name
                addServer.mIpServer = model.ip_addr
                addServer.mPortServer = model.tcp_port
                addServer.mSecureServer = model.secure
                root.popupOpener = serverRow.activeFocus ? serverRow : null
                menuListServer.popup(serverRow, atX, atY)
            }
        }
    }

    BottomBar {
        id: buttonAddServer
        objectName: "buttonAddServer"
        text: "Добавить сервер"
        onClicked: {
            addServer.mEdit = false
            root.openFrom(buttonAddServer, addServer)
        }
    }

    Menu {
        id: menuListServer
        objectName: "menuListServer"

        property int idServer: -1
        property string nameServer: ""

        onClosed: root.popupClosed()

        MenuItem {
            objectName: "menuItemEdit"
            text: "Редактировать"
            onTriggered: {
                addServer.mEdit = true
                addServer.open()
            }
        }
        MenuItem {
            objectName: "menuItemDelete"
            text: "Удалить"
            onTriggered: {
                deleteServer.idServer = menuListServer.idServer
                deleteServer.nameServer = menuListServer.nameServer
                deleteServer.open()
            }
        }
    }

    ServerDialog {
        id: addServer
        objectName: "addServer"
        onClosed: root.popupClosed()
        onRefused: {
            messageErrorAddServer.text = message
            messageErrorAddServer.open()
        }
    }

    DeleteDialog {
        id: deleteServer
        objectName: "deleteServer"
        onClosed: root.popupClosed()
    }

    LoginDialog {
        id: connectToServer
        objectName: "connectToServerDialog"
        onClosed: root.popupClosed()
    }

    MessageDialog {
        id: messageErrorAddServer
        objectName: "messageErrorAddServer"
        icon: StandardIcon.Critical
    }
}
