/*
 * Turns signals into lines of one shared list: recordList and recordModel connect one lambda per
 * signal, each lambda formats its arguments and appends through add, and take hands the gathered
 * lines back and empties the list. Both record methods may be called on the same log, so list and
 * model notifications interleave in the order they fire. Every connection uses the log as its
 * context object, so Qt drops them when the log is destroyed.
 */
#ifndef SIGNALLOG_H
#define SIGNALLOG_H

#include <QAbstractItemModel>
#include <QObject>
#include <QStringList>

// Records, as readable lines in order of arrival, the change announcements
// of a row list or the notifications of a model, so a test can compare a
// whole sequence at once.
class SignalLog : public QObject
{
public:
    // List has to declare all five signals; pre_item_removed and signal_set_item must deliver an
    // int first, which ends up in lines such as "pre_remove 3".
    template <typename List>
    void recordList(List *list)
    {
        connect(list, &List::pre_item_pushed_back, this, [this] { add("pre_push"); });
        connect(list, &List::post_item_pushed_back, this, [this] { add("post_push"); });
        connect(list, &List::pre_item_removed, this,
                [this](int index) { add(QStringLiteral("pre_remove %1").arg(index)); });
        connect(list, &List::post_item_removed, this, [this] { add("post_remove"); });
        connect(list, &List::signal_set_item, this,
                [this](int index) { add(QStringLiteral("set %1").arg(index)); });
    }

    // The parent index of each row signal is not logged: inserting rows 2 to 4 gives "pre_insert
    // 2-4" and then "insert 2-4".
    void recordModel(QAbstractItemModel *model)
    {
        connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
                [this](const QModelIndex &, int first, int last) { add(range("pre_insert", first, last)); });
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first, int last) { add(range("insert", first, last)); });
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex &, int first, int last) { add(range("pre_remove", first, last)); });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int first, int last) { add(range("remove", first, last)); });
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { add("pre_reset"); });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { add("reset"); });
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { add("layout"); });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles) {
                    QStringList names;
                    for (int role : roles)
                        names << QString::number(role);
                    add(QStringLiteral("changed %1,%2-%3,%4 [%5]")
                                .arg(topLeft.row())
                                .arg(topLeft.column())
                                .arg(bottomRight.row())
                                .arg(bottomRight.column())
                                .arg(names.join(QLatin1Char(' '))));
                });
    }

    // The lines so far; the log starts empty again.
    QStringList take()
    {
        QStringList taken = mLines;
        mLines.clear();
        return taken;
    }

private:
    void add(const QString &line) { mLines << line; }
    static QString range(const char *what, int first, int last)
    {
        return QStringLiteral("%1 %2-%3").arg(QLatin1String(what)).arg(first).arg(last);
    }

    QStringList mLines;
};

#endif // SIGNALLOG_H
