#ifndef SCREENSTATE_H
#define SCREENSTATE_H

#include <QObject>

// The screen the window shows, as the controller's curState. The property
// stays a plain int; these names are what the C++, the QML and the tests
// compare it with.
namespace ScreenState {
Q_NAMESPACE

enum Value {
    ServerList = 0,
    ConnectingToServer = 1,
    ObjectList = 2,
    ConnectingToObject = 3,
    DeviceSession = 4,
};
Q_ENUM_NS(Value)

} // namespace ScreenState

#endif // SCREENSTATE_H
