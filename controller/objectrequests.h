#ifndef OBJECTREQUESTS_H
#define OBJECTREQUESTS_H

#include <QObject>
#include <QTimer>

// Keeps the server's answers about object connections matched to what the
// user still waits for. The server answers requests in the order they were
// sent, so counts are enough: the answer to a request the user abandoned on
// the waiting screen must neither open the local port nor be taken for the
// answer to a later request, and the confirmation of an end the client
// asked for after the user had left must not disturb the screen the user
// is on by then. The answer the user waits for has a time limit.
class ObjectRequests : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultWaitLimitMs = 30000;

    explicit ObjectRequests(QObject *parent = nullptr);

    // The user waits for the answer to the latest request until it comes,
    // the user leaves, or the limit passes (waitElapsed).
    void startWaiting() { mWait.start(); }
    void stopWaiting() { mWait.stop(); }
    bool isWaiting() const { return mWait.isActive(); }
    void setWaitLimit(int msec) { mWait.setInterval(msec); }

    // The user left the waiting screen: the next answer belongs to that
    // request, and the end the client asks for is not news to the user.
    void abandon()
    {
        ++mAbandonedAnswers;
        ++mQuietEnds;
    }
    // The server ended the wait before answering: its answer, when it
    // comes, belongs to a wait that is over.
    void abandonAnswer() { ++mAbandonedAnswers; }
    // The client asks for an end the user already knows of.
    void endQuietly() { ++mQuietEnds; }

    // An answer ("ok" or a refusal) has come: true when it is the answer to
    // an abandoned request.
    bool takeAbandonedAnswer();
    // An "ok" the user waits for: every confirmation the client was waiting
    // for has come before it, and whatever is still counted never will.
    void connected() { mQuietEnds = 0; }
    // The server ended an object connection: true when the client asked for
    // it after the user had left.
    bool takeQuietEnd();

    // The server session is over, and with it every request.
    void clear();

signals:
    void waitElapsed();

private:
    QTimer mWait;
    int mAbandonedAnswers = 0;
    int mQuietEnds = 0;
};

#endif // OBJECTREQUESTS_H
