/*
 * Validates a form's fields through an optional per-field check callback, and lets a script answer
 * form dialogs by applying queued edits while recording each attempt.
 */
#include "toolbox/FormDialog.h"

namespace nrv
{

bool FormDialogSpec::CheckAll(std::vector<String>* problems) const
{
    bool sound = true;
    if (problems)
        problems->assign(m_Fields.size(), String());
    for (size_t i = 0; i < m_Fields.size(); ++i)
    {
        // Every field is checked even after a failure, so each field gets its own reason. With no
        // m_Check set, every field passes.
        const String reason = m_Check ? m_Check(i, m_Fields[i].m_Value) : String();
        sound = sound && reason.empty();
        if (problems)
            (*problems)[i] = reason;
    }
    return sound;
}

bool FormScript::Answer(FormDialogSpec& form)
{
    FormDialogRecord record{form.m_Title, form.m_Fields, {}, false};
    FormDialogSpec edited = form;
    // Each call consumes one queued edit. Once the queue is exhausted, the answer is a rejection.
    const bool ok = m_Next < m_Edits.size() && m_Edits[m_Next++](edited.m_Fields);
    // The checks run even when the edit failed, so the record still lists problems, and the record
    // keeps the fields as they were before the edit.
    record.m_Accepted = edited.CheckAll(&record.m_Problems) && ok;
    if (record.m_Accepted)
        form.m_Fields = edited.m_Fields;
    m_History.push_back(std::move(record));
    return m_History.back().m_Accepted;
}

} // namespace nrv
