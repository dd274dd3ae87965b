/*
 * Counts answers and quiet ends still owed; each take call uses one up and returns true, or
 * returns false at zero, so neither count goes below zero.
 */
#include "objectrequests.h"

ObjectRequests::ObjectRequests(QObject *parent)
    : QObject(parent)
{
    // Single-shot, so each startWaiting leads to at most one waitElapsed.
    mWait.setSingleShot(true);
    mWait.setInterval(DefaultWaitLimitMs);
    connect(&mWait, &QTimer::timeout, this, &ObjectRequests::waitElapsed);
}

bool ObjectRequests::takeAbandonedAnswer()
{
    if (mAbandonedAnswers == 0)
        return false;
    --mAbandonedAnswers;
    return true;
}

bool ObjectRequests::takeQuietEnd()
{
    if (mQuietEnds == 0)
        return false;
    --mQuietEnds;
    return true;
}

void ObjectRequests::clear()
{
    mWait.stop();
    mAbandonedAnswers = 0;
    mQuietEnds = 0;
}
