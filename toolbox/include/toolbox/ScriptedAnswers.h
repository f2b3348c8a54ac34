#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "nrv/String.h"

namespace nrv
{

// What a box asked and what it was answered.
struct MessageBoxRecord
{
    String m_Text;
    String m_Caption;
    uint32_t m_Type = 0;
    int32_t m_Answer = 0;
};

// The answer nobody is there to give: No to a question, Cancel to OK/Cancel, OK to a plain notice.
int32_t GetUnattendedAnswer(uint32_t type);

// Answers message boxes without an operator: scripted answers first, then the default answer, else the
// unattended answer. Every box is recorded and, when an echo is set, passed to it.
class MessageBoxScript
{
public:
    void QueueAnswer(int32_t answer) { m_Answers.push_back(answer); }
    void SetDefaultAnswer(std::optional<int32_t> answer) { m_DefaultAnswer = answer; }
    void SetEcho(std::function<void(const MessageBoxRecord&)> echo) { m_Echo = std::move(echo); }

    int32_t Answer(std::string_view text, std::string_view caption, uint32_t type);

    const std::vector<MessageBoxRecord>& GetHistory() const { return m_History; }
    void ClearHistory() { m_History.clear(); }
    size_t GetPendingAnswerCount() const { return m_Answers.size(); }

private:
    std::deque<int32_t> m_Answers;
    std::optional<int32_t> m_DefaultAnswer;
    std::function<void(const MessageBoxRecord&)> m_Echo;
    std::vector<MessageBoxRecord> m_History;
};

// Answers folder and file choosers: queued paths first, then cancel (the empty path). Requests are recorded.
class ChooserScript
{
public:
    struct Request
    {
        String m_Title;
        String m_Initial; // the initial folder of a folder chooser; empty for a file chooser
    };

    void QueuePath(std::string_view path) { m_Paths.emplace_back(path); }
    String Answer(std::string_view title, std::string_view initial);
    const std::vector<Request>& GetRequests() const { return m_Requests; }

private:
    std::deque<String> m_Paths;
    std::vector<Request> m_Requests;
};

} // namespace nrv
