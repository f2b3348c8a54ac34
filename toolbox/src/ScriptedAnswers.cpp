/*
 * Scripted answers for message boxes and file or folder choosers. Each call is first recorded,
 * then takes the next queued answer in order. When the queue is empty, a message box falls back to
 * a set default or one chosen from its type, and a chooser returns empty text.
 */
#include "toolbox/ScriptedAnswers.h"

#include "toolbox/ResourceIds.h"

namespace nrv
{

// Picks the cautious answer for the box's button set: No where No exists, Cancel for OK and
// Cancel, and OK for anything else.
int32_t GetUnattendedAnswer(uint32_t type)
{
    switch (type & MB_TYPEMASK)
    {
    case MB_YESNO:
    case MB_YESNOCANCEL:
        return IDNO;
    case MB_OKCANCEL:
        return IDCANCEL;
    default:
        return IDOK;
    }
}

int32_t MessageBoxScript::Answer(std::string_view text, std::string_view caption, uint32_t type)
{
    // A configured default overrides the type-based fallback, and a queued answer overrides both;
    // the record and the echo always see the answer actually returned.
    int32_t answer = m_DefaultAnswer.value_or(GetUnattendedAnswer(type));
    if (!m_Answers.empty())
    {
        answer = m_Answers.front();
        m_Answers.pop_front();
    }
    m_History.push_back(MessageBoxRecord{String(text), String(caption), type, answer});
    if (m_Echo)
        m_Echo(m_History.back());
    return answer;
}

String ChooserScript::Answer(std::string_view title, std::string_view initial)
{
    m_Requests.push_back(Request{String(title), String(initial)});
    if (m_Paths.empty())
        return String();
    String path = std::move(m_Paths.front());
    m_Paths.pop_front();
    return path;
}

} // namespace nrv
