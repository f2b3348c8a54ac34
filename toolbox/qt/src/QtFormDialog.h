#pragma once

#include <memory>

#include <QDialog>

#include "toolbox/FormDialog.h"

namespace nrv
{
// The form dialog's widgets, built from the form's rows: a group box per group, each row a label, the field
// and its indicator; OK is enabled only while every value is sound. Edits go into the form's fields at once.
std::unique_ptr<QDialog> BuildFormDialog(FormDialogSpec& form, QWidget* parent);
} // namespace nrv
