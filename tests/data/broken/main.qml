import QtQuick 2.12
import QtQuick.Window 2.12

Window {
    visible: true
    thisPropertyDoesNotExist: 1
}
