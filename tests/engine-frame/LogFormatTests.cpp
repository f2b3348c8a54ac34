// printf formats of the logger and its kin: checked against the arguments while compiling, and a format known
// only at run time never throws out of the call.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "nrv/Assert.h"
#include "nrv/Log.h"

#include "FrameTestSupport.h"

using namespace nrv;
using frametest::ScopedCapture;

namespace
{
// An unscoped enum used as an argument type; the "integers" case pairs it with %x to show that
// such an enum is accepted where the format asks for an integer.
enum Colour
{
    e_Red,
};
// An empty class with no formatting support; the last case expects it to be rejected for %d with
// e_NotAnInteger.
struct NotFormattable
{
};
} // namespace

TEST(LogFormat, ConversionsMatchTheirArgumentTypes)
{
    using E = PrintfFormatError;
    // Each row holds a label printed when the row fails, the result CheckPrintfFormat gave for its
    // template argument types and format, and the result expected.
    struct Case
    {
        const char* m_Text;
        E m_Result;
        E m_Expected;
    };
    const std::string text;
    // Every check runs while the array is built; the template arguments list the argument types in
    // order. For example "%*.*f" with int, int, double uses the two ints for the star width and
    // precision before the double, and "%2$s %1$d %2$s" picks arguments by position, so one int
    // and one text are enough although the text is used twice.
    const Case cases[] = {
        {"integers", CheckPrintfFormat<int, unsigned, int64_t, char, bool, Colour>("%d %u %lld %c %i %x"),
         E::e_None},
        {"floats", CheckPrintfFormat<double, float>("%.3f %g"), E::e_None},
        {"texts",
         CheckPrintfFormat<const char*, char[4], std::string, String, std::string_view>("%s%s%s%s%s"),
         E::e_None},
        {"pointers", CheckPrintfFormat<void*, const char*, std::nullptr_t>("%p %p %p"), E::e_None},
        {"star width and precision", CheckPrintfFormat<int, int, double>("%*.*f"), E::e_None},
        {"flags, width, length", CheckPrintfFormat<unsigned, uint64_t>("%-08.3lu %#llx"), E::e_None},
        {"percent sign", CheckPrintfFormat<int>("%d%% done, 100%%"), E::e_None},
        {"positions", CheckPrintfFormat<int, const char*>("%2$s %1$d %2$s"), E::e_None},
        {"no conversions", CheckPrintfFormat<>("plain text"), E::e_None},
        {"text for an integer", CheckPrintfFormat<std::string>("%d"), E::e_NotAnInteger},
        {"pointer for an integer", CheckPrintfFormat<const char*>("%x"), E::e_NotAnInteger},
        {"double for an integer", CheckPrintfFormat<double>("%d"), E::e_NotAnInteger},
        {"integer for a float", CheckPrintfFormat<int>("%f"), E::e_NotAFloat},
        {"integer for a text", CheckPrintfFormat<int>("%s"), E::e_NotAString},
        {"pointer for a text", CheckPrintfFormat<void*>("%s"), E::e_NotAString},
        {"text class for a pointer", CheckPrintfFormat<std::string>("%p"), E::e_NotAPointer},
        {"text for a star width", CheckPrintfFormat<const char*, int>("%*d"), E::e_NotAnInteger},
        {"missing argument", CheckPrintfFormat<int>("%d %d"), E::e_TooFewArguments},
        {"missing star argument", CheckPrintfFormat<>("%*d"), E::e_TooFewArguments},
        {"position past the end", CheckPrintfFormat<int>("%2$d"), E::e_TooFewArguments},
        {"argument left over", CheckPrintfFormat<int, int>("%d"), E::e_TooManyArguments},
        {"argument without a format", CheckPrintfFormat<int>("text"), E::e_TooManyArguments},
        {"percent at the end", CheckPrintfFormat<>("100%"), E::e_IncompleteConversion},
        {"length at the end", CheckPrintfFormat<int>("%ll"), E::e_IncompleteConversion},
        {"unknown conversion", CheckPrintfFormat<int>("%y"), E::e_UnknownConversion},
        {"write-back", CheckPrintfFormat<int*>("%n"), E::e_WriteBackConversion},
        {"unknown class for an integer", CheckPrintfFormat<NotFormattable>("%d"), E::e_NotAnInteger},
    };
    // The results are compared as ints, so a failing row prints two numbers and its label.
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<int>(c.m_Result), static_cast<int>(c.m_Expected)) << c.m_Text;
    // The same check runs while compiling.
    static_assert(CheckPrintfFormat<int>("%s") == E::e_NotAString);
    // String passes for %s while int fails for it, both as constant expressions.
    static_assert(CheckPrintfFormat<String>("%s") == E::e_None);
}

TEST(LogFormat, RunTimeFormatFaultLogsTheFormatTextInsteadOfThrowing)
{
    // The capture is added before anything is logged, so every line queued below is recorded.
    ScopedCapture capture;
    // The format asks for an int and a text but gets only one text; the expected lines show that
    // the format text itself is logged, unchanged.
    EXPECT_NO_THROW(LogContext::Get().Log(e_Important, e_Tovrin, RuntimeFormat("port %d of %s"), "text"));
    // Too few arguments for the format, this time through the macro.
    EXPECT_NO_THROW(NRV_LOG(e_Important, e_Tovrin, RuntimeFormat("%d and %d"), 5));
    // A run-time format that matches its arguments is still formatted: 7777 takes the place of %d.
    NRV_LOG(e_Important, e_Tovrin, RuntimeFormat("port %d open"), 7777);
    // The assertion line carries the expression, the file and line as "File.cpp(3)", and the raw
    // format text, and it goes out under the Server category.
    EXPECT_NO_THROW(AssertFailedMessage("x", "File.cpp", 3, RuntimeFormat("%s %s"), 1));
    // Only lines containing "Tovrin - " are picked, so the assertion line is checked on its own
    // below; logged lines end in "\r\n".
    EXPECT_EQ(capture.Matching("Tovrin - "),
              (std::vector<std::string>{"IMPORTANT: Tovrin - port %d of %s\r\n",
                                        "IMPORTANT: Tovrin - %d and %d\r\n",
                                        "IMPORTANT: Tovrin - port 7777 open\r\n"}));
    EXPECT_EQ(
        capture.Matching("ASSERTION FAILED"),
        (std::vector<std::string>{"IMPORTANT: Server - File.cpp(3): ASSERTION FAILED: \"x\" - %s %s\r\n"}));

    // DebugOutput writes to standard error rather than through the capture appender, so stderr is
    // captured instead.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(DebugOutput(RuntimeFormat("%d"), "seven"));
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the tail is checked: the raw format follows a closing bracket, and the stamp before it
    // varies.
    EXPECT_NE(err.find("] %d\n"), std::string::npos) << err;
}
