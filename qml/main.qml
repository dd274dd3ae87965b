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

    // Keys go to the item with the focus even after its screen has hidden
    // it, so the focus comes back to the window, from where Tab starts again.
    function releaseHiddenFocus() {
        // Each step hands the focus to the enclosing scope: a row's list,
        // then the window.
        for (var step = 0; step < 8; ++step) {
            var item = root.activeFocusItem
            if (!item || item.visible || item === root.contentItem)
                return
            item.focus = false
        }
    }

    OfflineItem {
        objectName: "offlineItem"
        anchors.fill: parent
        visible: mainCode.curState === ScreenState.ServerList
        onVisibleChanged: root.releaseHiddenFocus()
    }

    ConnectToServer {
        objectName: "connectToServer"
        anchors.fill: parent
        visible: mainCode.curState === ScreenState.ConnectingToServer
        onVisibleChanged: root.releaseHiddenFocus()
    }

    ConnectedToServer {
        objectName: "connectedToServer"
        anchors.fill: parent
        visible: mainCode.curState === ScreenState.ObjectList
        onVisibleChanged: root.releaseHiddenFocus()
    }

    ConnectToObject {
        objectName: "connectToObject"
        anchors.fill: parent
        visible: mainCode.curState === ScreenState.ConnectingToObject
        onVisibleChanged: root.releaseHiddenFocus()
    }

    ConnectedToObject {
        objectName: "connectedToObject"
        anchors.fill: parent
        visible: mainCode.curState === ScreenState.DeviceSession
        onVisibleChanged: root.releaseHiddenFocus()
    }

    // Opens by itself when the controller asks about a certificate.
    CertificateDialog {
        objectName: "certificateDialog"
    }

    // Last, so it is drawn above the screens.
    Banner {
        objectName: "recMessage"
    }
}
