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
        // Space works any button; Enter too, as on the bars.
        Keys.onReturnPressed: updateObjects.clicked()
        Keys.onEnterPressed: updateObjects.clicked()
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

        delegate: ObjectRow {
            width: listDevices.width
            isDevice: model.isDevice
            useTab: model.useTab
            deployed: model.isDeployed
            objectState: model.state
            label: !model.isDevice ? model.name
                 : model.name === "" ? model.nameParent
                 : model.nameParent + ": " + model.name

            onActiveFocusChanged: {
                if (activeFocus)
                    listDevices.positionViewAtIndex(index, ListView.Contain)
            }
            onActivated: {
                if (model.isDevice)
                    mainCode.pslot_connectToDeviceFromServer(model.id)
                else
                    mainCode.pslot_deployedObjectFromServer(model.id, !model.isDeployed)
            }
            onDeployAsked: mainCode.pslot_deployedObjectFromServer(model.id, expanded)
        }
    }

    BottomBar {
        id: buttonDisconnect
        objectName: "buttonDisconnect"
        text: "Отключиться"
        onClicked: mainCode.pslot_disconnectFromServer()
    }
}
