import QtQuick 2.12
import QtQuick.Controls 2.12

// Asks whether to trust a server certificate that did not verify, once per
// refusal: its fingerprint, subject, issuer and validity, and a warning
// first when it is not the certificate trusted before. The focus starts on
// «Отмена», so Enter alone never trusts; Escape cancels.
Dialog {
    id: root

    readonly property QtObject trust: mainCode.certificateTrust

    title: "Сертификат сервера не прошёл проверку"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: parent ? parent.width - 20 : 0
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape

    onAboutToShow: cancelButton.forceActiveFocus()
    onAccepted: root.trust.trust()
    onRejected: root.trust.cancel()

    Connections {
        target: root.trust
        function onChanged() {
            if (root.trust.asking)
                root.open()
            else if (root.visible)
                root.close()
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "certificateTrustButton"
            text: "Доверять"
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            Keys.onReturnPressed: root.accept()
            Keys.onEnterPressed: root.accept()
        }
        Button {
            id: cancelButton
            objectName: "certificateCancelButton"
            text: "Отмена"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            Keys.onReturnPressed: root.reject()
            Keys.onEnterPressed: root.reject()
        }
    }

    Column {
        width: parent ? parent.width : 0
        spacing: 6

        Label {
            objectName: "certificateWarning"
            width: parent.width
            visible: text !== ""
            color: "#c62828"
            font.bold: true
            wrapMode: Text.WordWrap
            text: root.trust.warning
        }
        ElidedLabel {
            objectName: "certificateServer"
            width: parent.width
            text: "Сервер: " + root.trust.serverName
        }
        Label {
            objectName: "certificateFingerprint"
            width: parent.width
            font.pointSize: 9
            font.family: "monospace"
            wrapMode: Text.WrapAnywhere
            text: "SHA-256: " + root.trust.fingerprint
        }
        Label {
            objectName: "certificateSubject"
            width: parent.width
            // Whoever answers at the address writes these names.
            textFormat: Text.PlainText
            font.pointSize: 9
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            maximumLineCount: 2
            elide: Text.ElideRight
            text: "Владелец: " + root.trust.subject
        }
        Label {
            objectName: "certificateIssuer"
            width: parent.width
            // Whoever answers at the address writes these names.
            textFormat: Text.PlainText
            font.pointSize: 9
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            maximumLineCount: 2
            elide: Text.ElideRight
            text: "Выдан: " + root.trust.issuer
        }
        Label {
            objectName: "certificateValidity"
            width: parent.width
            font.pointSize: 9
            wrapMode: Text.WordWrap
            text: "Действует с " + root.trust.validFrom + " по " + root.trust.validTo
        }
        Label {
            objectName: "certificateValidityNote"
            width: parent.width
            visible: text !== ""
            color: "#c62828"
            wrapMode: Text.WordWrap
            text: root.trust.validity
        }
        Label {
            objectName: "certificateQuestion"
            width: parent.width
            font.bold: true
            wrapMode: Text.WordWrap
            text: root.trust.question
        }
    }
}
