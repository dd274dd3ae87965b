import QtQml 2.12
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Dialogs 1.1
import Server 1.0

Item {
    id: root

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
        height: portCaption.height + 5 + textField_portForPO.height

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
                    mainCode.setTcpPortInPO(text)
                    mainCode.pslot_set_tcp_port()
                    textField_portForPO.focus = false
                    event.accepted = true
                } else if (event.key === Qt.Key_Escape) {
                    textField_portForPO.focus = false
                    event.accepted = true
                }
            }

            // An edit not confirmed with Return or Enter is discarded here,
            // and a confirmed one shows as the number the controller holds.
            onActiveFocusChanged: {
                if (!activeFocus)
                    text = Qt.binding(function() { return textField_portForPO.port })
            }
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

        delegate: Item {
            id: serverRow
            width: listServer.width
            height: 5 + nameLabel.height + 4 + addressLabel.height + 5

            Label {
                id: nameLabel
                objectName: "serverName"
                anchors.bottom: parent.verticalCenter
                anchors.bottomMargin: 2
                anchors.horizontalCenter: parent.horizontalCenter
                width: parent.width - 10
                font.pointSize: 12
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                text: model.name
            }

            Label {
                id: addressLabel
                objectName: "serverAddress"
                anchors.top: parent.verticalCenter
                anchors.topMargin: 2
                anchors.horizontalCenter: parent.horizontalCenter
                width: parent.width - 10
                font.pointSize: 10
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                text: model.ip_addr + ":" + model.tcp_port
            }

            MouseArea {
                id: rowMouse
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onClicked: {
                    if (mouse.button === Qt.RightButton) {
                        menuListServer.idServer = model.id
                        addServer.mIdServer = model.id
                        addServer.mNameServer = model.name
                        addServer.mIpServer = model.ip_addr
                        addServer.mPortServer = model.tcp_port
                        menuListServer.popup(rowMouse, mouse.x, mouse.y)
                    } else {
                        connectToServer.idServer = model.id
                        connectToServer.loginServer = model.login
                        connectToServer.open()
                    }
                }
            }

            Separator {
                anchors.bottom: parent.bottom
            }
        }
    }

    BottomBar {
        id: buttonAddServer
        objectName: "buttonAddServer"
        text: "Добавить сервер"
        onClicked: {
            addServer.mEdit = false
            addServer.open()
        }
    }

    Menu {
        id: menuListServer
        objectName: "menuListServer"

        property int idServer: -1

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
            onTriggered: mainCode.pslot_del_server(menuListServer.idServer)
        }
    }

    Dialog {
        id: addServer
        objectName: "addServer"

        property bool mEdit: false
        property int mIdServer: -1
        property string mNameServer: ""
        property string mIpServer: ""
        property string mPortServer: ""

        title: "Добавить сервер"
        standardButtons: Dialog.No | Dialog.Yes
        anchors.centerIn: parent
        width: root.width - 40
        modal: true

        onVisibleChanged: {
            if (!visible)
                return
            nameServer.text = mEdit ? mNameServer : ""
            ipServer.text = mEdit ? mIpServer : ""
            portServer.text = mEdit ? mPortServer : ""
        }

        onAccepted: {
            var prefix
            var error
            if (mEdit) {
                prefix = "Ошибка редактирования сервера: "
                error = mainCode.pslot_edit_server(mIdServer, nameServer.text, ipServer.text, portServer.text)
            } else {
                prefix = "Ошибка создания сервера: "
                error = mainCode.pslot_add_server(nameServer.text, ipServer.text, portServer.text)
            }
            if (error !== "") {
                messageErrorAddServer.text = prefix + error
                messageErrorAddServer.open()
            }
        }

        Column {
            width: parent ? parent.width : 0
            spacing: 10

            TextField {
                id: nameServer
                objectName: "nameServer"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                placeholderText: "Наименование"
            }
            TextField {
                id: ipServer
                objectName: "ipServer"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                placeholderText: "Ip адрес сервера"
            }
            TextField {
                id: portServer
                objectName: "portServer"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                placeholderText: "Tcp порт сервера"
            }
        }
    }

    Dialog {
        id: connectToServer
        objectName: "connectToServerDialog"

        property int idServer: -1
        property string loginServer: ""

        title: "Введите логин/пароль"
        standardButtons: Dialog.No | Dialog.Yes
        anchors.centerIn: parent
        width: root.width - 40
        modal: true

        onVisibleChanged: {
            if (!visible)
                return
            login.text = loginServer
            password.text = ""
        }

        onAccepted: mainCode.pslot_connectToServer(idServer, login.text, password.text)

        Column {
            width: parent ? parent.width : 0
            spacing: 10

            TextField {
                id: login
                objectName: "login"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                placeholderText: "Логин"
            }
            TextField {
                id: password
                objectName: "password"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                placeholderText: "Пароль"
                echoMode: TextInput.Password
            }
        }
    }

    MessageDialog {
        id: messageErrorAddServer
        objectName: "messageErrorAddServer"
        icon: StandardIcon.Critical
    }
}
