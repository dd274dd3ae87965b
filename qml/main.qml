import QtQuick 2.12
import QtQuick.Window 2.12
import QtQuick.Controls 2.12
import Controller 1.0

Window {
    id: root

    width: 350
    height: 420
    minimumWidth: 350
    maximumWidth: 350
    minimumHeight: 420
    maximumHeight: 420
    visible: true
    title: mainCode.titleProg

    OfflineItem {
        objectName: "offlineItem"
        anchors.fill: parent
        visible: mainCode.curState === ScreenState.ServerList
    }

    ConnectToServer {
        objectName: "connectToServer"
        anchors.fill: parent
        visible: mainCode.curState === ScreenState.ConnectingToServer
    }

    ConnectedToServer {
        objectName: "connectedToServer"
        anchors.fill: parent
        visible: mainCode.curState === ScreenState.ObjectList
    }

    ConnectToObject {
        objectName: "connectToObject"
        anchors.fill: parent
        visible: mainCode.curState === ScreenState.ConnectingToObject
    }

    ConnectedToObject {
        objectName: "connectedToObject"
        anchors.fill: parent
        visible: mainCode.curState === ScreenState.DeviceSession
    }

    // Last, so it is drawn above the screens.
    Banner {
        objectName: "recMessage"
    }
}
