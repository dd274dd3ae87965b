#include <QSignalSpy>
#include <QtTest>

#include "throttledvalue.h"

namespace {

// A source whose property changes as often as the test likes.
class Counter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
    Q_PROPERTY(int fixed READ fixed CONSTANT)

public:
    int count() const { return mCount; }
    void setCount(int value)
    {
        mCount = value;
        emit countChanged();
    }
    int fixed() const { return 7; }

signals:
    void countChanged();

private:
    int mCount = 0;
};

} // namespace

class tst_ThrottledValue : public QObject
{
    Q_OBJECT

private slots:
    void followsAtOnceAfterQuiet();
    void burstShowsItsLastValueOnce();
    void refusesPropertyWithoutChangeSignal_data();
    void refusesPropertyWithoutChangeSignal();
    void survivesItsTarget();
};

// The value is there as soon as both target and name are set, and a change
// after a quiet spell shows without waiting for a timer.
void tst_ThrottledValue::followsAtOnceAfterQuiet()
{
    Counter counter;
    counter.setCount(5);
    ThrottledValue shown;
    QSignalSpy changed(&shown, &ThrottledValue::valueChanged);
    shown.setTarget(&counter);
    QVERIFY(!shown.value().isValid());
    shown.setPropertyName(QStringLiteral("count"));
    QCOMPARE(shown.value(), QVariant(5));

    counter.setCount(6);
    QCOMPARE(shown.value(), QVariant(6));
    QCOMPARE(changed.count(), 2);
}

// Changes inside the interval are held back, the last of them shows when it
// ends, and a change to the same value does not notify.
void tst_ThrottledValue::burstShowsItsLastValueOnce()
{
    Counter counter;
    ThrottledValue shown;
    shown.setInterval(60 * 60 * 1000);
    shown.setTarget(&counter);
    shown.setPropertyName(QStringLiteral("count"));
    QSignalSpy changed(&shown, &ThrottledValue::valueChanged);

    counter.setCount(1);
    for (int i = 2; i <= 1000; ++i)
        counter.setCount(i);
    QCOMPARE(shown.value(), QVariant(1));
    QCOMPARE(changed.count(), 1);

    shown.setInterval(20);
    QTRY_COMPARE(shown.value(), QVariant(1000));
    QCOMPARE(changed.count(), 2);

    counter.setCount(1000);
    QCOMPARE(changed.count(), 2);
    counter.setCount(0);
    QTRY_COMPARE(shown.value(), QVariant(0));
}

void tst_ThrottledValue::refusesPropertyWithoutChangeSignal_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("no such property") << "missing";
    QTest::newRow("constant") << "fixed";
}

// A name the target has no changing property for is reported and shows
// nothing, instead of a value that would never move.
void tst_ThrottledValue::refusesPropertyWithoutChangeSignal()
{
    QFETCH(QString, name);
    Counter counter;
    ThrottledValue shown;
    shown.setTarget(&counter);
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("ThrottledValue: %1 has no property %2 with a change signal")
                                            .arg(QLatin1String(counter.metaObject()->className()), name)));
    shown.setPropertyName(name);
    QVERIFY(!shown.value().isValid());
}

// A target that goes away while a change is held back leaves the last value
// shown.
void tst_ThrottledValue::survivesItsTarget()
{
    auto *counter = new Counter;
    ThrottledValue shown;
    shown.setInterval(10);
    shown.setTarget(counter);
    shown.setPropertyName(QStringLiteral("count"));
    counter->setCount(1);
    counter->setCount(2);
    delete counter;
    QSignalSpy changed(&shown, &ThrottledValue::valueChanged);
    QVERIFY(!changed.wait(100));
    QCOMPARE(shown.value(), QVariant(1));
    QCOMPARE(shown.target(), nullptr);
}

QTEST_GUILESS_MAIN(tst_ThrottledValue)
#include "tst_throttledvalue.moc"
