import QtQuick 2.12
import QtQuick.Controls 2.12

// One line of text that never grows: what does not fit ends in «…», and the
// whole text shows in a tooltip while tipShown holds (by default while the
// pointer rests on the line; an owner may add its keyboard focus).
Label {
    id: root

    property bool tipShown: hover.hovered

    // Names come from the server and the user; one that looks like HTML is
    // shown as it is written.
    textFormat: Text.PlainText
    elide: Text.ElideRight
    maximumLineCount: 1
    wrapMode: Text.NoWrap

    ToolTip.text: root.text
    ToolTip.visible: root.truncated && root.tipShown

    HoverHandler {
        id: hover
    }
}
