import QtQuick 2.12
import QtQuick.Controls 2.12

// The controller's messages, drawn above the screens. News shows for 2 s and
// lets clicks through to the screen. A failure shows for 6 s, stays while
// the pointer rests on it, and a click on it dismisses it; the banner holds
// a failure until it hides, whatever comes after it.
Rectangle {
    id: root

    property bool mShow: mainCode.showMessage
    // Messages that come within the banner's time stack as lines, and
    // only the newest lines stay, so a burst costs the same however long
    // it lasts.
    property int maxLines: 6
    property bool holdsFailure: false

    function lastLines(text) {
        var lines = text.split("\n")
        if (lines.length <= root.maxLines)
            return text
        return lines.slice(lines.length - root.maxLines).join("\n")
    }

    // The time starts again with every message, and waits while the pointer
    // rests on a failure.
    function restartClock() {
        if (!root.visible)
            return
        if (pointer.containsMouse)
            timerRecMessage.stop()
        else
            timerRecMessage.restart()
    }

    function dismiss() {
        root.visible = false
        timerRecMessage.stop()
        root.holdsFailure = false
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
        if (!root.mShow)
            return
        if (root.visible) {
            messageShow.text = root.lastLines(messageShow.text + "\n" + mainCode.textMessage)
        } else {
            messageShow.text = root.lastLines(mainCode.textMessage)
            root.visible = true
        }
        root.holdsFailure = root.holdsFailure || mainCode.messageIsFailure
        root.restartClock()
    }

    Label {
        id: messageShow
        objectName: "messageShow"
        anchors.centerIn: parent
        width: root.width - 10
        // Messages name servers, objects and devices as written.
        textFormat: Text.PlainText
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        horizontalAlignment: Text.AlignHCenter
        font.pointSize: 12
        color: "white"
        text: ""
    }

    MouseArea {
        id: pointer
        objectName: "bannerPointer"
        anchors.fill: parent
        enabled: root.holdsFailure
        hoverEnabled: true
        onContainsMouseChanged: root.restartClock()
        onClicked: root.dismiss()
    }

    Timer {
        id: timerRecMessage
        objectName: "timerRecMessage"
        interval: root.holdsFailure ? 6000 : 2000
        repeat: false
        onTriggered: root.dismiss()
    }
}
