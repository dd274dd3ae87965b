import QtQuick 2.12
import QtQuick.Controls 2.12

// Adds a server, or edits one (edit true, with the values to start from).
// It opens with the first field focused; Enter in any field or on the TLS
// checkbox confirms, as «Yes» does, Space toggles the checkbox, and Escape
// cancels.
Dialog {
    id: root

    property bool mEdit: false
    property int mIdServer: -1
    property string mNameServer: ""
    property string mIpServer: ""
    property string mPortServer: ""
    property bool mSecureServer: false
    // The controller refused the values: its reason, after the mode's prefix.
    signal refused(string message)

    title: "Добавить сервер"
    standardButtons: Dialog.No | Dialog.Yes
    anchors.centerIn: parent
    width: parent ? parent.width - 40 : 0
    modal: true
    focus: true

    onAboutToShow: {
        nameServer.text = root.mEdit ? root.mNameServer : ""
        ipServer.text = root.mEdit ? root.mIpServer : ""
        portServer.text = root.mEdit ? root.mPortServer : ""
        secureServer.checked = root.mEdit ? root.mSecureServer : false
        nameServer.focus = true
    }

    onAccepted: {
        var error
        if (root.mEdit) {
            error = mainCode.pslot_edit_server(root.mIdServer, nameServer.text, ipServer.text, portServer.text,
                                               secureServer.checked)
            if (error !== "")
                root.refused("Ошибка редактирования сервера: " + error)
        } else {
            error = mainCode.pslot_add_server(nameServer.text, ipServer.text, portServer.text, secureServer.checked)
            if (error !== "")
                root.refused("Ошибка создания сервера: " + error)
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
            onAccepted: root.accept()
        }
        TextField {
            id: ipServer
            objectName: "ipServer"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            placeholderText: "Ip адрес сервера"
            onAccepted: root.accept()
        }
        TextField {
            id: portServer
            objectName: "portServer"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            placeholderText: "Tcp порт сервера"
            onAccepted: root.accept()
        }
        CheckBox {
            id: secureServer
            objectName: "secureServer"
            anchors.horizontalCenter: parent.horizontalCenter
            font.pointSize: 10
            text: "Защищённое соединение (TLS)"
            Keys.onReturnPressed: root.accept()
            Keys.onEnterPressed: root.accept()
        }
    }
}
