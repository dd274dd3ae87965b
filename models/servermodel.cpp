/*
 * Maps server directory fields to QML roles in both directions: the shared list model calls
 * roleValue when a view reads a row and setRoleValue on a copy when a view writes one, and the
 * copy is stored only if it differs from the row.
 */
#include "servermodel.h"

ServerModel::ServerModel(QObject *parent)
    : ItemListModel(parent)
{
}

// trustedCertificate has no role, so QML can neither read nor edit it.
QHash<int, QByteArray> ServerModel::roleNames() const
{
    return {
        { RoleId, "id" },
        { RoleEdit, "edit" },
        { RoleName, "name" },
        { RoleIpAddr, "ip_addr" },
        { RoleTcpPort, "tcp_port" },
        { RoleLogin, "login" },
        { RoleSecure, "secure" },
    };
}

QVariant ServerModel::roleValue(const ServerItem &item, int role)
{
    switch (role) {
    case RoleId:
        return item.id;
    case RoleEdit:
        return item.edit;
    case RoleName:
        return item.name;
    case RoleIpAddr:
        return item.ip_addr;
    case RoleTcpPort:
        return item.tcp_port;
    case RoleLogin:
        return item.login;
    case RoleSecure:
        return item.secure;
    default:
        return QVariant();
    }
}

// A role not listed leaves item unchanged, so setData finds it equal to the stored row and returns
// false.
void ServerModel::setRoleValue(ServerItem &item, int role, const QVariant &value)
{
    // A value that does not convert is stored as 0, false or an empty string.
    switch (role) {
    case RoleId:
        item.id = value.toInt();
        break;
    case RoleEdit:
        item.edit = value.toBool();
        break;
    case RoleName:
        item.name = value.toString();
        break;
    case RoleIpAddr:
        item.ip_addr = value.toString();
        break;
    case RoleTcpPort:
        item.tcp_port = value.toString();
        break;
    case RoleLogin:
        item.login = value.toString();
        break;
    case RoleSecure:
        item.secure = value.toBool();
        break;
    default:
        break;
    }
}
