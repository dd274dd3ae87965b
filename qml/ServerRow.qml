import QtQuick 2.12
import QtQuick.Controls 2.12

// One server of the list: its name and its address, one line each. A
// click, or Enter or Space once Tab has reached the row, asks to log in; a
// right click, the Menu key or Shift+F10 asks for the menu of the row.
Item {
    id: root

    property string name
    property string address
    signal activated()
    signal menuAsked(real atX, real atY)

    readonly property bool tipShown: rowMouse.containsMouse || root.activeFocus

    height: 5 + nameLabel.height + 4 + addressLabel.height + 5
    activeFocusOnTab: true

    Keys.onPressed: {
        var menuKey = event.key === Qt.Key_Menu
                || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            if (!event.isAutoRepeat)
                root.activated()
        } else if (menuKey) {
            event.accepted = true
            root.menuAsked(root.width / 2, root.height / 2)
        }
    }

    Highlight {
        objectName: "highlight"
        hovered: rowMouse.containsMouse
        pressed: rowMouse.pressed
        focused: root.activeFocus
    }

    ElidedLabel {
        id: nameLabel
        objectName: "serverName"
        anchors.bottom: parent.verticalCenter
        anchors.bottomMargin: 2
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 10
        font.pointSize: 12
        text: root.name
        tipShown: root.tipShown
    }

    // One tooltip at a time: the address has its own only when the name fits.
    ElidedLabel {
        id: addressLabel
        objectName: "serverAddress"
        anchors.top: parent.verticalCenter
        anchors.topMargin: 2
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 10
        font.pointSize: 10
        text: root.address
        tipShown: root.tipShown && !nameLabel.truncated
    }

    MouseArea {
        id: rowMouse
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        hoverEnabled: true
        onClicked: {
            if (mouse.button === Qt.RightButton)
                root.menuAsked(mouse.x, mouse.y)
            else
                root.activated()
        }
    }

    Separator {
        anchors.bottom: parent.bottom
    }
}
