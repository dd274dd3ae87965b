/*
 * Registers each QML-visible controller type with the QML type system, one call per type, under
 * the module name the screens import.
 */
#include "qmltypes.h"

#include <QtQml>

#include "objectstate.h"
#include "screenstate.h"
#include "serverlist.h"
#include "servermodel.h"
#include "serverobjectlist.h"
#include "serverobjectmodel.h"
#include "throttledvalue.h"

void registerQmlTypes()
{
    qmlRegisterType<ServerModel>("Server", 1, 0, "ServerModel");
    // The text is the error the QML engine reports when a document tries to create the type.
    qmlRegisterUncreatableType<ServerList>("Server", 1, 0, "ServerList",
                                           QStringLiteral("ServerList should not be created in QML"));
    qmlRegisterType<ServerObjectModel>("ServerObject", 1, 0, "ServerObjectModel");
    qmlRegisterUncreatableType<ServerObjectList>(
            "ServerObject", 1, 0, "ServerObjectList",
            QStringLiteral("ServerObjectList should not be created in QML"));
    // Registering the meta object makes its enumerations readable in QML as ObjectState.Name,
    // while nothing of the type itself can be created.
    qmlRegisterUncreatableMetaObject(ObjectState::staticMetaObject, "ServerObject", 1, 0,
                                     "ObjectState",
                                     QStringLiteral("ObjectState only holds names of values"));
    qmlRegisterUncreatableMetaObject(ScreenState::staticMetaObject, "Controller", 1, 0,
                                     "ScreenState",
                                     QStringLiteral("ScreenState only holds names of values"));
    // ThrottledValue, unlike the lists, can be created directly in QML under the Controller
    // module.
    qmlRegisterType<ThrottledValue>("Controller", 1, 0, "ThrottledValue");
}
