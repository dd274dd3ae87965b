import QtQuick 2.12
import QtQuick.Controls 2.12

// Asks before a server leaves the directory. Enter confirms, as «Yes» does;
// Escape keeps the server.
Dialog {
    id: root

    property int idServer: -1
    property string nameServer: ""

    standardButtons: Dialog.No | Dialog.Yes
    anchors.centerIn: parent
    width: parent ? parent.width - 40 : 0
    modal: true
    focus: true

    onAccepted: mainCode.pslot_del_server(root.idServer)

    Label {
        objectName: "deleteQuestion"
        width: parent ? parent.width : 0
        focus: true
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        maximumLineCount: 5
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        text: "Удалить сервер «" + root.nameServer + "»?"

        Keys.onReturnPressed: root.accept()
        Keys.onEnterPressed: root.accept()
    }
}
