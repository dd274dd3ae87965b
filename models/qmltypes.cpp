/*
 * Registers both list models as QML types that QML can create, and their row lists as types it
 * cannot create, under the Server and ServerObject modules at version 1.0.
 */
#include "qmltypes.h"

#include <QtQml>

#include "serverlist.h"
#include "servermodel.h"
#include "serverobjectlist.h"
#include "serverobjectmodel.h"

// Must run before the QML engine loads a file importing these modules.
void registerQmlTypes()
{
    qmlRegisterType<ServerModel>("Server", 1, 0, "ServerModel");
    qmlRegisterUncreatableType<ServerList>("Server", 1, 0, "ServerList",
                                           QStringLiteral("ServerList should not be created in QML"));
    qmlRegisterType<ServerObjectModel>("ServerObject", 1, 0, "ServerObjectModel");
    qmlRegisterUncreatableType<ServerObjectList>(
            "ServerObject", 1, 0, "ServerObjectList",
            QStringLiteral("ServerObjectList should not be created in QML"));
}
