import QtQuick 2.12

// The real window (qrc:/real/main.qml in this build), shown and closed as
// soon as it has drawn its first frame, for the test of what the client
// prints on its way out. A window made by a Loader waits to be shown.
Loader {
    id: root

    source: "qrc:/real/main.qml"
    onLoaded: root.item.show()

    Connections {
        target: root.item
        function onFrameSwapped() { root.item.close() }
    }
}
