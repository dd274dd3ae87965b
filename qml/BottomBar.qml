import QtQuick 2.12
import QtQuick.Controls 2.12

// Full-width action bar at the bottom of a screen, worked by a click or,
// once Tab has reached it, by Enter or Space.
Rectangle {
    id: root

    property alias text: label.text
    signal clicked()

    anchors.left: parent.left
    anchors.right: parent.right
    anchors.bottom: parent.bottom
    height: 50
    color: "#e0e0e0"
    activeFocusOnTab: true

    Keys.onPressed: {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            if (!event.isAutoRepeat)
                root.clicked()
        }
    }

    Highlight {
        objectName: "highlight"
        hovered: mouseArea.containsMouse
        pressed: mouseArea.pressed
        focused: root.activeFocus
    }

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
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }
}
