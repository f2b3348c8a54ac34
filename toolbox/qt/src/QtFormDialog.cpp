/*
 * Builds a Qt dialog from a form description and keeps the form's values, field indicators and OK
 * button current while the operator edits. BuildFormDialog lays the fields out in group boxes and
 * connects each editor so a change is written straight into the form and then Recheck runs.
 * Recheck runs the form's check once for the whole form and repaints every indicator and the OK
 * button from the result.
 */
#include "QtFormDialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "QtIcons.h"
#include "toolbox/ResourceIds.h"

namespace nrv
{
namespace
{
// Uses the string's size rather than stopping at a null, so the whole UTF-8 text converts.
QString ToQ(const String& text)
{
    return QString::fromUtf8(text.c_str(), static_cast<qsizetype>(text.size()));
}

constexpr int c_IndicatorPixels = 16;

// Shows each field's indicator as the form check says, and takes OK only for a sound form.
void Recheck(const FormDialogSpec& form, const std::vector<QLabel*>& indicators, QPushButton* ok)
{
    // Indicator i belongs to field i and problems is read at the same index, an empty entry
    // meaning the field passed; the tool tip and accessible name carry the problem text.
    std::vector<String> problems;
    const bool sound = form.CheckAll(&problems);
    for (size_t i = 0; i < indicators.size(); ++i)
    {
        const bool good = problems[i].empty();
        indicators[i]->setPixmap(GetToolboxIcon(good ? IDI_LIGHT_GREEN : IDI_LIGHT_RED)
                                     .pixmap(c_IndicatorPixels, c_IndicatorPixels));
        indicators[i]->setToolTip(good ? QString() : ToQ(problems[i]));
        indicators[i]->setAccessibleName(good ? QStringLiteral("valid") : ToQ(problems[i]));
    }
    ok->setEnabled(sound);
}
} // namespace

std::unique_ptr<QDialog> BuildFormDialog(FormDialogSpec& form, QWidget* parent)
{
    auto dialog = std::make_unique<QDialog>(parent);
    dialog->setWindowTitle(ToQ(form.m_Title));
    auto* layout = new QVBoxLayout(dialog.get());
    if (!form.m_Intro.empty())
    {
        auto* intro = new QLabel(ToQ(form.m_Intro));
        intro->setWordWrap(true);
        layout->addWidget(intro);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    // Shared so each editor's handler keeps the list alive after this function returns; it holds
    // every indicator by the first Recheck below.
    auto indicators = std::make_shared<std::vector<QLabel*>>();
    QGridLayout* grid = nullptr;
    String group;
    // One label width for every group, so the fields line up from box to box.
    int labelWidth = 0;
    for (const FormField& field : form.m_Fields)
        labelWidth = std::max(labelWidth, dialog->fontMetrics().horizontalAdvance(ToQ(field.m_Label)));
    for (size_t i = 0; i < form.m_Fields.size(); ++i)
    {
        FormField& field = form.m_Fields[i];
        // A box opens for the first field and whenever the group differs from the previous
        // field's, so only consecutive fields share a box.
        if (!grid || field.m_Group != group)
        {
            group = field.m_Group;
            auto* box = new QGroupBox(ToQ(group));
            grid = new QGridLayout(box);
            grid->setColumnStretch(1, 1);
            grid->setColumnMinimumWidth(0, labelWidth + 8);
            layout->addWidget(box);
        }
        const int row = grid->rowCount();
        auto* label = new QLabel(ToQ(field.m_Label));
        label->setToolTip(ToQ(field.m_Tip));
        QWidget* editor = nullptr;
        if (field.m_Kind == FormFieldKind::e_Check)
        {
            auto* check = new QCheckBox;
            // Only the exact value true ticks the box; the handler writes back true or false.
            check->setChecked(field.m_Value == "true");
            QObject::connect(check, &QCheckBox::toggled,
                             [&form, i, indicators, ok](bool on)
                             {
                                 form.m_Fields[i].m_Value = on ? "true" : "false";
                                 Recheck(form, *indicators, ok);
                             });
            editor = check;
        }
        else
        {
            auto* edit = new QLineEdit(ToQ(field.m_Value));
            // Every text change, typed or pasted, is written into the field and rechecks the whole
            // form.
            QObject::connect(edit, &QLineEdit::textChanged,
                             [&form, i, indicators, ok](const QString& text)
                             {
                                 form.m_Fields[i].m_Value = text.toStdString();
                                 Recheck(form, *indicators, ok);
                             });
            editor = edit;
        }
        editor->setToolTip(ToQ(field.m_Tip));
        editor->setAccessibleName(ToQ(field.m_Label));
        // The buddy lets the label's mnemonic move focus to the editor.
        label->setBuddy(editor);
        auto* indicator = new QLabel;
        indicator->setFixedSize(c_IndicatorPixels, c_IndicatorPixels);
        indicators->push_back(indicator);
        grid->addWidget(label, row, 0);
        grid->addWidget(editor, row, 1);
        grid->addWidget(indicator, row, 2);
    }
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
    // Run once all indicators exist, so the dialog opens showing the current state, with OK
    // disabled if any value is unsound.
    Recheck(form, *indicators, ok);
    dialog->setMinimumWidth(labelWidth + 320);
    return dialog;
}
} // namespace nrv
