#ifndef OBJECTSTATE_H
#define OBJECTSTATE_H

#include <QObject>

// The state of an object as the server reports it. Only a reachable object
// can be connected to; every value other than these two means the object
// is not in the network.
namespace ObjectState {
Q_NAMESPACE

enum Value {
    Offline = 0,
    Reachable = 1,
    Busy = 2,
};
Q_ENUM_NS(Value)

} // namespace ObjectState

#endif // OBJECTSTATE_H
