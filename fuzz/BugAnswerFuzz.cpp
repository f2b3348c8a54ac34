// The judgement of the bug server's answer on arbitrary bytes. Input: the answer as received.

#include <cstring>

#include "FuzzLogging.h"
#include "FuzzSupport.h"
#include "HTTPSubmit.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The answer is judged in the reporter's own buffer and need not end with a zero byte.
    const nrv::crash::AnswerVerdict verdict =
        nrv::crash::JudgeAnswer(reinterpret_cast<const char*>(data), size, "4f2a", false);
    FUZZ_CHECK(verdict.m_Result == 0 || verdict.m_Result == 2 || verdict.m_Result == 3);
    FUZZ_CHECK(std::memchr(verdict.m_Value, 0, sizeof(verdict.m_Value)) != nullptr);
    FUZZ_CHECK(verdict.m_Result != 0 || verdict.m_Status == 200 || verdict.m_Status == 302);
    return 0;
}
