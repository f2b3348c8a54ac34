#pragma once

#include "nrv/Log.h"

// Turns every log category off. Without an output thread the logger keeps up to 100,000 lines in memory, and
// that growth makes libFuzzer run a full leak scan after nearly every input.
inline void SilenceLogging()
{
    nrv::LogContext& context = nrv::LogContext::Get();
    context.InitializeLogging(0, true);
    for (int category = 0; category < nrv::e_CodeNamesCount; ++category)
        context.SetLevelMask(static_cast<nrv::CodeNames>(category), 0);
}
