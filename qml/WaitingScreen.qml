import QtQuick 2.12
import QtQuick.Controls 2.12

// A screen that waits for the server: a phrase and dots cycling 1, 2, 3
// every 500 ms, starting again at one dot each time it is shown, and a bar
// that lets the user stop waiting, as Escape does.
Item {
    id: root

    property string phrase
    signal cancelled()

    onVisibleChanged: {
        if (visible)
            label.text = root.phrase + "\n."
    }

    Label {
        id: label
        objectName: "waitingLabel"
        anchors.centerIn: parent
        horizontalAlignment: Text.AlignHCenter
        text: root.phrase + "\n."
    }

    Timer {
        id: timerDots
        objectName: "timerDots"
        interval: 500
        repeat: true
        running: root.visible
        onTriggered: {
            var dots = label.text.substring(root.phrase.length + 1)
            if (dots === ".")
                dots = ".."
            else if (dots === "..")
                dots = "..."
            else
                dots = "."
            label.text = root.phrase + "\n" + dots
        }
    }

    Shortcut {
        sequence: "Escape"
        enabled: root.visible
        onActivated: root.cancelled()
    }

    BottomBar {
        objectName: "buttonCancel"
        text: "Отмена"
        onClicked: root.cancelled()
    }
}
