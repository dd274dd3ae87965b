#ifndef OBJECTROWS_H
#define OBJECTROWS_H

#include <QVector>

#include "infoobject.h"
#include "serverobjectlist.h"

// The rows of the object screen made from the server's object list: a
// header row only for an object with more than one device, its devices
// indented under it and linked to it by idParent; an object with one device
// is that device's row alone.
namespace ObjectRows {

// Rebuilds the rows from scratch, so every object starts collapsed and ids
// equal row numbers.
void build(ServerObjectList &rows, const QVector<infoObject> &objects);

// Expands or collapses the header with that id and its devices. Every row is
// stored again from a changed copy, so only the rows that really change
// announce it and the view keeps its place.
void setDeployed(ServerObjectList &rows, int id, bool deployed);

} // namespace ObjectRows

#endif // OBJECTROWS_H
