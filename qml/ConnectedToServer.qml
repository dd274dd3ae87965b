import QtQuick 2.12
import QtQuick.Controls 2.12
import ServerObject 1.0

Item {
    id: root

    Label {
        id: heading
        objectName: "headingServer"
        anchors.top: parent.top
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 20
        font.pointSize: 14
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        horizontalAlignment: Text.AlignHCenter
        text: mainCode.nameServer
    }

    Button {
        id: updateObjects
        objectName: "updateObjects"
        anchors.top: heading.bottom
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Обновить список объектов"
        onClicked: mainCode.pslot_updateObjects()
    }

    Rectangle {
        id: rule
        anchors.top: updateObjects.bottom
        anchors.topMargin: 10
        width: parent.width
        height: 1
        color: "#1075d0"
    }

    ListView {
        id: listDevices
        objectName: "listDevices"
        anchors.top: rule.bottom
        anchors.bottom: buttonDisconnect.top
        anchors.left: parent.left
        anchors.right: parent.right
        clip: true
        spacing: 0

        model: ServerObjectModel {
            list: mc_serverObjList
        }

        delegate: Item {
            id: row

            property int reserveMargin: 30
            // Device rows under a collapsed object take no space.
            readonly property bool hidden: model.isDevice && model.useTab && !model.isDeployed

            width: listDevices.width
            height: hidden ? 0 : name_device_on_server.height + reserveMargin
            visible: height !== 0

            Separator {
                anchors.bottom: parent.bottom
            }

            Image {
                id: image_deployed
                objectName: "image_deployed"
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: model.useTab ? 21 : 0
                width: 16
                height: 16
                source: "qrc:/image/deployed.png"
                rotation: model.isDeployed ? 180 : 0
                visible: !model.isDevice
            }

            Image {
                id: image_state_canConnect
                objectName: "image_state_canConnect"
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: model.useTab ? 21 : 0
                width: 16
                height: 16
                source: model.state === ObjectState.Reachable ? "qrc:/image/state_green.png"
                      : model.state === ObjectState.Busy ? "qrc:/image/state_on.png"
                      : "qrc:/image/state_off.png"
                visible: model.isDevice
            }

            Label {
                id: name_device_on_server
                objectName: "name_device_on_server"
                anchors.top: parent.top
                anchors.topMargin: row.reserveMargin / 2
                anchors.left: image_deployed.right
                anchors.leftMargin: 5
                anchors.right: parent.right
                verticalAlignment: Text.AlignVCenter
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                text: !model.isDevice ? model.name
                      : model.name === "" ? model.nameParent
                      : model.nameParent + ": " + model.name
            }

            MouseArea {
                anchors.fill: parent
                onClicked: {
                    if (model.isDevice)
                        mainCode.pslot_connectToDeviceFromServer(model.id)
                    else
                        mainCode.pslot_deployedObjectFromServer(model.id, !model.isDeployed)
                }
            }
        }
    }

    BottomBar {
        id: buttonDisconnect
        objectName: "buttonDisconnect"
        text: "Отключиться"
        onClicked: mainCode.pslot_disconnectFromServer()
    }
}
