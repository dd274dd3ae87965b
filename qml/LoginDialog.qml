import QtQuick 2.12
import QtQuick.Controls 2.12

// Asks for the login and the password of one server, named above the
// fields. The login typed last is filled in and the focus waits in the
// first empty field; Enter in either field logs in, as «Yes» does, and
// Escape cancels.
Dialog {
    id: root

    property int idServer: -1
    property string loginServer: ""
    property string nameServer: ""

    title: "Введите логин/пароль"
    standardButtons: Dialog.No | Dialog.Yes
    anchors.centerIn: parent
    width: parent ? parent.width - 40 : 0
    modal: true
    focus: true

    onAboutToShow: {
        login.text = root.loginServer
        password.text = ""
        if (login.text === "")
            login.focus = true
        else
            password.focus = true
    }

    onAccepted: mainCode.pslot_connectToServer(root.idServer, login.text, password.text)

    Column {
        width: parent ? parent.width : 0
        spacing: 10

        ElidedLabel {
            objectName: "loginServerName"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.nameServer
        }
        TextField {
            id: login
            objectName: "login"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            placeholderText: "Логин"
            onAccepted: root.accept()
        }
        TextField {
            id: password
            objectName: "password"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            placeholderText: "Пароль"
            echoMode: TextInput.Password
            onAccepted: root.accept()
        }
    }
}
