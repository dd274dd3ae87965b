import QtQuick 2.12

// What a row or a bar shows of the pointer and the keyboard: a light shade
// of the separators' blue while the pointer rests on it, a deeper one while
// it is pressed, and a thin frame of that blue while it has the keyboard
// focus. Without any of them it is not seen at all.
Rectangle {
    id: root

    property bool hovered: false
    property bool pressed: false
    property bool focused: false

    anchors.fill: parent
    color: root.pressed ? "#331075d0" : root.hovered ? "#1a1075d0" : "transparent"
    border.width: root.focused ? 1 : 0
    border.color: "#1075d0"
}
