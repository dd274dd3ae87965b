#include "objectrequests.h"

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
    mAbandonedAnswers = 0;
    mQuietEnds = 0;
}
