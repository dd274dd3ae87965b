#ifndef SERVEROBJECTMODEL_H
#define SERVEROBJECTMODEL_H

#include "itemlistmodel.h"
#include "serverobjectlist.h"

// The object and device rows for a QML ListView. idParent has no role: the
// view never needs it.
class ServerObjectModel : public ItemListModel<ServerObjectModel, ServerObjectList, ServerObjectItem>
{
    Q_OBJECT
    Q_PROPERTY(ServerObjectList *list READ list WRITE setList)

public:
    enum Roles {
        RoleId = Qt::UserRole,
        RoleIsDevice,
        RoleState,
        RoleIsDeployed,
        RoleUseTab,
        RoleName,
        RoleNameParent,
        RoleModbusRTUAddr
    };

    explicit ServerObjectModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    static QVariant roleValue(const ServerObjectItem &item, int role);
    static void setRoleValue(ServerObjectItem &item, int role, const QVariant &value);
};

#endif // SERVEROBJECTMODEL_H
