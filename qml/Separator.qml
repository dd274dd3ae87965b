import QtQuick 2.12

Rectangle {
    id: root
    width: parent.width
    height: 1
    color: "#1075d0"
}
