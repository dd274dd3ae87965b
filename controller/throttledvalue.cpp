/*
 * Mirrors one property of a target object into value, throttled by one single-shot timer.
 * setTarget or setPropertyName look the property up again and reconnect to its change signal. A
 * change while the timer is idle is read at once and starts the timer. Changes while it runs only
 * mark a read as pending, and the timer's end reads once more and starts it again.
 */
#include "throttledvalue.h"

ThrottledValue::ThrottledValue(QObject *parent)
    : QObject(parent)
{
    mTimer.setSingleShot(true);
    mTimer.setInterval(DefaultIntervalMs);
    connect(&mTimer, &QTimer::timeout, this, &ThrottledValue::intervalEnded);
}

void ThrottledValue::setTarget(QObject *target)
{
    if (mTarget == target)
        return;
    mTarget = target;
    follow();
    emit targetChanged();
}

void ThrottledValue::setPropertyName(const QString &name)
{
    if (mPropertyName == name)
        return;
    mPropertyName = name;
    follow();
    emit propertyNameChanged();
}

void ThrottledValue::setInterval(int msec)
{
    if (mTimer.interval() == msec)
        return;
    mTimer.setInterval(msec);
    emit intervalChanged();
}

// Connects to the property's change signal by index, so each change costs
// one direct call and no QML binding.
void ThrottledValue::follow()
{
    // Cuts the old connection and drops any pending read first, so a change from the previous
    // target cannot arrive after the switch.
    disconnect(mNotify);
    mProperty = QMetaProperty();
    mTimer.stop();
    mPending = false;
    if (!mTarget || mPropertyName.isEmpty())
        return;
    const QMetaObject *meta = mTarget->metaObject();
    const int index = meta->indexOfProperty(mPropertyName.toLatin1().constData());
    if (index < 0 || !meta->property(index).hasNotifySignal()) {
        qWarning("ThrottledValue: %s has no property %s with a change signal", meta->className(),
                 qPrintable(mPropertyName));
        return;
    }
    mProperty = meta->property(index);
    // QMetaObject::connect by index needs the slot's method index, so it is looked up by its
    // signature.
    const int slot = staticMetaObject.indexOfSlot("sourceChanged()");
    mNotify = QMetaObject::connect(mTarget, mProperty.notifySignalIndex(), this, slot);
    // Reads the value at once, so value is right before the first change signal.
    take();
}

void ThrottledValue::sourceChanged()
{
    if (mTimer.isActive()) {
        mPending = true;
        return;
    }
    take();
    mTimer.start();
}

void ThrottledValue::intervalEnded()
{
    if (!mPending)
        return;
    mPending = false;
    // Starting the timer again keeps the throttle on while changes keep coming; an interval with
    // no change leaves the timer stopped, so the next change shows at once.
    take();
    mTimer.start();
}

void ThrottledValue::take()
{
    if (!mTarget || !mProperty.isValid())
        return;
    const QVariant value = mProperty.read(mTarget);
    if (value == mValue)
        return;
    mValue = value;
    emit valueChanged();
}
