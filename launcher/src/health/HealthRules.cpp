/*
 * Gives the instant a server counts as hung, from its first sighting, last answer, grace and
 * unresponsive span.
 */
#include "HealthRules.h"

#include <algorithm>

using nrv::TimeSpan;
using nrv::Timestamp;

Timestamp GetUnresponsiveInstant(Timestamp seenSince, Timestamp lastAnswer, TimeSpan grace,
                                 TimeSpan unresponsive)
{
    const Timestamp graceEnd = seenSince + grace;
    const Timestamp counted = lastAnswer.m_Value != 0 ? lastAnswer : graceEnd;
    return std::max(graceEnd, counted + unresponsive);
}
