import QtQuick 2.12
import QtQuick.Controls 2.12

// Full-width action bar at the bottom of a screen.
Rectangle {
    id: root

    property alias text: label.text
    signal clicked()

    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    height: 50
    color: "#e0e0e0"

    Label {
        id: label
        objectName: "buttonLabel"
        anchors.centerIn: parent
        width: root.width
        font.pointSize: 14
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        horizontalAlignment: Text.AlignHCenter
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.clicked()
    }
}
