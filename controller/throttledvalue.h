#ifndef THROTTLEDVALUE_H
#define THROTTLEDVALUE_H

#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>

// A copy of another object's property for the screen, taken at most once
// per interval. The relay's counters change with every message, thousands
// of times a second, and laying out their text each time cost the client
// more than relaying the message; a person reads them just as well ten
// times a second. A change after a quiet spell shows at once, the changes
// during the interval after it show together at its end, and the last
// value always shows.
class ThrottledValue : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(QString propertyName READ propertyName WRITE setPropertyName NOTIFY propertyNameChanged)
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(QVariant value READ value NOTIFY valueChanged)

public:
    static constexpr int DefaultIntervalMs = 100;

    explicit ThrottledValue(QObject *parent = nullptr);

    QObject *target() const { return mTarget; }
    void setTarget(QObject *target);
    QString propertyName() const { return mPropertyName; }
    void setPropertyName(const QString &name);
    int interval() const { return mTimer.interval(); }
    void setInterval(int msec);
    QVariant value() const { return mValue; }

signals:
    void targetChanged();
    void propertyNameChanged();
    void intervalChanged();
    void valueChanged();

private slots:
    void sourceChanged();

private:
    void follow();
    void intervalEnded();
    void take();

    QPointer<QObject> mTarget;
    QString mPropertyName;
    QMetaProperty mProperty;
    QMetaObject::Connection mNotify;
    QTimer mTimer;
    bool mPending = false;
    QVariant mValue;
};

#endif // THROTTLEDVALUE_H
