#ifndef QMLTYPES_H
#define QMLTYPES_H

// Makes the list models creatable from QML (modules "Server" and
// "ServerObject", version 1.0) and their lists known but not creatable: the
// lists always come from the controller. Also names the values the screens
// compare with: ObjectState (module "ServerObject") and ScreenState (module
// "Controller"). Call once, after the application object exists and before
// the QML engine is created.
void registerQmlTypes();

#endif // QMLTYPES_H
