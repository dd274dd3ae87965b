/*
 * Declares the QML model over a ServerList; QML hands it the list through the list property, which
 * resets the model and rewires its notifications.
 */
#ifndef SERVERMODEL_H
#define SERVERMODEL_H

#include "itemlistmodel.h"
#include "serverlist.h"

// The server directory for a QML ListView, one role per field.
class ServerModel : public ItemListModel<ServerModel, ServerList, ServerItem>
{
    Q_OBJECT
    Q_PROPERTY(ServerList *list READ list WRITE setList)

public:
    // Roles start at Qt::UserRole so they stay clear of Qt's own roles.
    enum Roles {
        RoleId = Qt::UserRole,
        RoleEdit,
        RoleName,
        RoleIpAddr,
        RoleTcpPort,
        RoleLogin,
        RoleSecure
    };

    explicit ServerModel(QObject *parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    // Called statically by ItemListModel through its Derived parameter.
    static QVariant roleValue(const ServerItem &item, int role);
    static void setRoleValue(ServerItem &item, int role, const QVariant &value);
};

#endif // SERVERMODEL_H
