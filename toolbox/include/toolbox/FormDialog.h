#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nrv/String.h"

namespace nrv
{

enum class FormFieldKind : int32_t
{
    e_Check, // a check box; its value is "true" or "false"
    e_Edit,  // one line of text
};

// One row of a form dialog: under its group's title, a label and the field the operator edits.
struct FormField
{
    String m_Group;
    String m_Label;
    String m_Tip; // the field's tooltip: what the value stands for
    FormFieldKind m_Kind = FormFieldKind::e_Edit;
    String m_Value;
};

// A modal dialog of fields built from a table, with the main window's form-check habits: each field has an
// indicator (green when its value is sound, red with the reason as tooltip when not), and OK takes only a
// form whose every value is sound.
struct FormDialogSpec
{
    String m_Title;
    String m_Intro; // a line above the fields; may be empty
    std::vector<FormField> m_Fields;
    // The reason a field's value is refused; empty when it is sound.
    std::function<String(size_t field, const String& value)> m_Check;

    // Whether every field's value is sound; the reasons of the others go to problems (one per field).
    bool CheckAll(std::vector<String>* problems = nullptr) const;
};

// What a form dialog was shown with and how it ended, for tests and unattended runs.
struct FormDialogRecord
{
    String m_Title;
    std::vector<FormField> m_Shown; // the fields as the dialog opened
    std::vector<String> m_Problems; // the indicators when the operator was done
    bool m_Accepted = false;
};

// Answers form dialogs without an operator: each queued edit changes the fields and says whether OK (true) or
// Cancel is pressed. OK on a form with a refused value does nothing, as the disabled button would: the dialog
// ends cancelled. Without a queued edit the dialog is cancelled.
class FormScript
{
public:
    using Edit = std::function<bool(std::vector<FormField>& fields)>;
    void QueueEdit(Edit edit) { m_Edits.push_back(std::move(edit)); }
    bool Answer(FormDialogSpec& form);
    const std::vector<FormDialogRecord>& GetHistory() const { return m_History; }

private:
    std::vector<Edit> m_Edits;
    size_t m_Next = 0;
    std::vector<FormDialogRecord> m_History;
};

} // namespace nrv
