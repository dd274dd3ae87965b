import QtQuick 2.12
import QtQuick.Controls 2.12
import ServerObject 1.0

// One row of the object tree: an object with several devices (a chevron)
// or a device (a dot of its object's state). A click, or Enter or Space once
// Tab has reached the row, connects a device or expands and collapses an
// object; Right and Left expand and collapse it.
Item {
    id: root

    property bool isDevice: false
    property bool useTab: false
    property bool deployed: false
    property int objectState: ObjectState.Offline
    property string label
    signal activated()
    signal deployAsked(bool expanded)

    property int reserveMargin: 30
    // Device rows under a collapsed object take no space.
    readonly property bool hidden: root.isDevice && root.useTab && !root.deployed

    height: root.hidden ? 0 : nameLabel.height + root.reserveMargin
    visible: height !== 0
    activeFocusOnTab: true

    Keys.onPressed: {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            if (!event.isAutoRepeat)
                root.activated()
        } else if (!root.isDevice && (event.key === Qt.Key_Right || event.key === Qt.Key_Left)) {
            event.accepted = true
            root.deployAsked(event.key === Qt.Key_Right)
        }
    }

    Highlight {
        objectName: "highlight"
        hovered: rowMouse.containsMouse
        pressed: rowMouse.pressed
        focused: root.activeFocus
    }

    Separator {
        anchors.bottom: parent.bottom
    }

    Image {
        id: imageDeployed
        objectName: "image_deployed"
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.leftMargin: root.useTab ? 21 : 0
        width: 16
        height: 16
        source: "qrc:/image/deployed.png"
        rotation: root.deployed ? 180 : 0
        visible: !root.isDevice
    }

    Image {
        objectName: "image_state_canConnect"
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.leftMargin: root.useTab ? 21 : 0
        width: 16
        height: 16
        source: root.objectState === ObjectState.Reachable ? "qrc:/image/state_green.png"
              : root.objectState === ObjectState.Busy ? "qrc:/image/state_on.png"
              : "qrc:/image/state_off.png"
        visible: root.isDevice
    }

    ElidedLabel {
        id: nameLabel
        objectName: "name_device_on_server"
        anchors.top: parent.top
        anchors.topMargin: root.reserveMargin / 2
        anchors.left: imageDeployed.right
        anchors.leftMargin: 5
        anchors.right: parent.right
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
        text: root.label
        tipShown: rowMouse.containsMouse || root.activeFocus
    }

    MouseArea {
        id: rowMouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.activated()
    }
}
