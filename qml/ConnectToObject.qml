import QtQuick 2.12

WaitingScreen {
    id: root
    phrase: "Подключение к Объекту"
    onCancelled: mainCode.pslot_cancelConnectToObject()
}
