#include <gtest/gtest.h>

#include "nrv/Log.h"

namespace
{
// The logger runs for the whole test program with no appender of its own; tests add the ones they read.
class LoggingEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { nrv::LogContext::Get().InitializeLogging(0, false); }
    void TearDown() override { nrv::LogContext::Get().Shutdown(); }
};
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new LoggingEnvironment);
    return RUN_ALL_TESTS();
}
