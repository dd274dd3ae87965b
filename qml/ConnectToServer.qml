import QtQuick 2.12

WaitingScreen {
    id: root
    phrase: "Подключение к Серверу"
    onCancelled: mainCode.pslot_cancelConnectToServer()
}
