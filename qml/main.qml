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

    // Drawn above the screens; no mouse handling, so clicks reach the screen.
    Rectangle {
        id: recMessage
        objectName: "recMessage"

        property bool mShow: mainCode.showMessage
        // Messages that come within the banner's time stack as lines, and
        // only the newest lines stay, so a burst costs the same however long
        // it lasts.
        property int maxLines: 6

        function lastLines(text) {
            var lines = text.split("\n")
            if (lines.length <= recMessage.maxLines)
                return text
            return lines.slice(lines.length - recMessage.maxLines).join("\n")
        }

        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 40
        height: Math.max(messageShow.height + 10, 50)
        color: "#333333"
        opacity: 0.9
        radius: 5
        visible: false

        // Only the rising edge counts: the controller drops showMessage at once.
        onMShowChanged: {
            if (!mShow)
                return
            if (timerRecMessage.running) {
                timerRecMessage.restart()
                messageShow.text = recMessage.lastLines(messageShow.text + "\n" + mainCode.textMessage)
            } else {
                messageShow.text = recMessage.lastLines(mainCode.textMessage)
                recMessage.visible = true
            }
        }

        Label {
            id: messageShow
            objectName: "messageShow"
            anchors.centerIn: parent
            width: recMessage.width - 10
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            horizontalAlignment: Text.AlignHCenter
            font.pointSize: 12
            color: "white"
            text: ""
        }

        Timer {
            id: timerRecMessage
            objectName: "timerRecMessage"
            interval: 2000
            repeat: false
            running: recMessage.visible
            onTriggered: recMessage.visible = false
        }
    }
}
