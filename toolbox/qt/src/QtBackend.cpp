/*
 * Maps the backend's control operations onto the Qt widgets that Impl keeps by control id. Each
 * operation looks the widget up through Impl::Find or FindAs, which log a warning for an unknown
 * id, and then casts it to the widget type the operation needs. A missing widget or one of another
 * type gives false, -1, 0 or an empty value instead of an error. Log views keep the text as given
 * in m_LogTexts, because the view itself holds it without carriage returns. Pickers keep their
 * value in m_Pickers, which ShowPicker puts on screen. CreateWindow must run before RunEventLoop,
 * which otherwise returns 1 at once.
 */
#include "toolbox/qt/QtBackend.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimeEdit>

#include "QtBackendImpl.h"
#include "nrv/Log.h"
#include "toolbox/PickerTime.h"

namespace nrv
{
namespace
{

// True only when the control table lists the id and its kind is in the list; an id missing from
// the table gives false.
bool IsKind(int32_t id, std::initializer_list<ControlKind> kinds)
{
    const ControlSpec* spec = FindControl(id);
    return spec && std::find(kinds.begin(), kinds.end(), spec->m_Kind) != kinds.end();
}

} // namespace

// For an unknown id this logs a code warning naming the operation and returns null, so every
// caller must cope with null; qobject_cast of null is null, which is why GetControlText falls
// through to an empty String.
QWidget* QtBackend::Impl::Find(int32_t id, const char* operation) const
{
    auto it = m_Widgets.find(id);
    if (it != m_Widgets.end())
        return it->second;
    NRV_LOG(e_CodeWarning, e_Core, "%s: the window has no control %d", operation, id);
    return nullptr;
}

std::unique_ptr<DialogBackend> CreateQtBackend(int& argc, char** argv)
{
    return std::make_unique<QtBackend>(argc, argv);
}

// Reuses a QApplication the process already has; only one created here is owned by the backend and
// destroyed with it.
QtBackend::QtBackend(int& argc, char** argv) : m_Impl(std::make_unique<Impl>())
{
    if (!QApplication::instance())
        m_Impl->m_OwnedApplication = std::make_unique<QApplication>(argc, argv);
}

// Timers stop before the window is reset, so no timeout reaches RunTimer while the window and its
// child widgets are torn down.
QtBackend::~QtBackend()
{
    for (auto& [id, timer] : m_Impl->m_Timers)
        timer->stop();
    m_Impl->m_Window.reset();
}

// One window per backend: a second call returns false and leaves the first dialog in place.
// OnCreate runs after BuildWindow so that the controls the dialog fills already exist.
bool QtBackend::CreateWindow(FriendlyDialog& dialog)
{
    if (m_Impl->m_Dialog)
        return false;
    m_Impl->m_Dialog = &dialog;
    m_Impl->BuildWindow();
    dialog.OnCreate();
    return true;
}

// Returns 1 without running when no window was built or it has already closed. A 50 ms watch timer
// polls the flag and the closed state, so a set flag ends the loop within about 50 ms plus the
// time of the handler that is running.
int QtBackend::RunEventLoop(const std::atomic<bool>& stop)
{
    if (!m_Impl->m_Window || m_Impl->m_Closed)
        return 1;
    m_Impl->m_Window->show();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout,
                     [this, &stop]
                     {
                         // exit, not quit: quit would first ask the window to close, and so the operator.
                         if (stop.load() || m_Impl->m_Closed)
                             QCoreApplication::exit(0);
                     });
    watch.start(50);
    return QApplication::exec();
}

bool QtBackend::HasControl(int32_t id) const
{
    return m_Impl->m_Widgets.count(id) != 0;
}

// Tries the widget types in this order; a log view returns the kept text rather than what the view
// shows. A combo with no selection (index -1) reads as empty.
String QtBackend::GetControlText(int32_t id) const
{
    QWidget* widget = m_Impl->Find(id, "GetControlText");
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return ToString(edit->text());
    if (qobject_cast<QPlainTextEdit*>(widget))
        return String(m_Impl->m_LogTexts[id]);
    if (auto* label = qobject_cast<QLabel*>(widget))
        return ToString(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return ToString(button->text());
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentIndex() < 0 ? String() : ToString(combo->currentText());
    return String();
}

// Returns false for an unknown id and for any widget of another type, a combo box included, whose
// text is left as it was.
bool QtBackend::SetControlText(int32_t id, std::string_view text)
{
    QWidget* widget = m_Impl->Find(id, "SetControlText");
    QString value = ToQString(text);
    m_Impl->m_Updating = true;
    bool done = true;
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->setText(value);
    else if (auto* view = qobject_cast<QPlainTextEdit*>(widget))
    {
        // The view shows lines; the text as given is kept for reading back.
        m_Impl->m_LogTexts[id] = std::string(text);
        // Carriage returns are removed only from the view's copy: "a\r\nb" shows as two lines,
        // while GetControlText still returns "a\r\nb".
        view->setPlainText(value.remove(QLatin1Char('\r')));
    }
    else if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(value);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(value);
    else
        done = false;
    m_Impl->m_Updating = false;
    return done;
}

bool QtBackend::SetCueBanner(int32_t id, std::string_view text)
{
    auto* edit = m_Impl->FindAs<QLineEdit>(id, "SetCueBanner");
    if (edit)
        edit->setPlaceholderText(ToQString(text));
    return edit != nullptr;
}

// Moving the cursor to the end and then setting the scroll bar to its maximum brings the last line
// into view.
bool QtBackend::ScrollToEnd(int32_t id)
{
    auto* view = m_Impl->FindAs<QPlainTextEdit>(id, "ScrollToEnd");
    if (!view)
        return false;
    view->moveCursor(QTextCursor::End);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    return true;
}

// Appends to the kept bytes and to the view, trims each of them toward keepBytes and scrolls to
// the end; returns false only when the id is not a plain text view.
bool QtBackend::AppendText(int32_t id, std::string_view text, size_t keepBytes)
{
    auto* view = m_Impl->FindAs<QPlainTextEdit>(id, "AppendText");
    if (!view)
        return false;
    std::string& kept = m_Impl->m_LogTexts[id];
    kept.append(text);
    // GetLogTrimOffset gives how many leading bytes of the kept text to drop for keepBytes.
    kept.erase(0, GetLogTrimOffset(kept, keepBytes));

    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(ToQString(text).remove(QLatin1Char('\r')));
    // The view keeps no more characters than the kept text has bytes, cut at the start of a line, with the
    // same slack before it cuts.
    const int keep = static_cast<int>(std::min<size_t>(keepBytes, INT32_MAX / 4));
    const int count = view->document()->characterCount();
    // Trims only once the text is a quarter over the limit: with keep 1000 nothing is cut until
    // 1251 characters. At count 1300 the block holding position 300 is found and everything up to
    // the start of the next block goes, so the view begins on a whole line and holds a little
    // under 1000 characters.
    if (count > keep + keep / 4)
    {
        QTextBlock block = view->document()->findBlock(count - keep);
        // When the cut falls in the last block there is no later line start, so the cut lands at
        // count - keep, in the middle of a line.
        int end = block.next().isValid() ? block.next().position() : count - keep;
        cursor.setPosition(0);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    return ScrollToEnd(id);
}

// The accessible name gets the same text, so a screen reader announces what the tooltip says.
bool QtBackend::SetToolTip(int32_t id, std::string_view text)
{
    QWidget* widget = m_Impl->Find(id, "SetToolTip");
    if (!widget)
        return false;
    QString tip = ToQString(text);
    widget->setToolTip(tip);
    widget->setAccessibleName(tip);
    return true;
}

String QtBackend::GetToolTip(int32_t id) const
{
    QWidget* widget = m_Impl->Find(id, "GetToolTip");
    return widget ? ToString(widget->toolTip()) : String();
}

// A button that the control table does not list as a check box or radio button reads as unchecked.
bool QtBackend::IsChecked(int32_t id) const
{
    auto* button = m_Impl->FindAs<QAbstractButton>(id, "IsChecked");
    return button && IsKind(id, {ControlKind::e_Check, ControlKind::e_Radio}) && button->isChecked();
}

bool QtBackend::SetChecked(int32_t id, bool checked)
{
    auto* button = m_Impl->FindAs<QAbstractButton>(id, "SetChecked");
    if (!button || !IsKind(id, {ControlKind::e_Check, ControlKind::e_Radio}))
        return false;
    // Ticking a radio button first unticks the others of its group, so one stays ticked; unticking
    // leaves the others as they are.
    if (checked && IsKind(id, {ControlKind::e_Radio}))
        m_Impl->UntickRadioGroup(id);
    button->setChecked(checked);
    return true;
}

bool QtBackend::ComboReset(int32_t id)
{
    auto* combo = m_Impl->FindAs<QComboBox>(id, "ComboReset");
    if (combo)
        combo->clear();
    return combo != nullptr;
}

// Returns the index of the new entry, or -1 for an unknown id.
int32_t QtBackend::ComboAddString(int32_t id, std::string_view text)
{
    auto* combo = m_Impl->FindAs<QComboBox>(id, "ComboAddString");
    if (!combo)
        return -1;
    // Adding the first entry must not select it: a new list has no selection.
    int32_t selected = combo->currentIndex();
    combo->addItem(ToQString(text));
    // Restores the index saved before addItem; for an empty list that is -1, so the first entry
    // stays unselected.
    combo->setCurrentIndex(selected);
    return combo->count() - 1;
}

int32_t QtBackend::ComboGetCurSel(int32_t id) const
{
    auto* combo = m_Impl->FindAs<QComboBox>(id, "ComboGetCurSel");
    return combo ? combo->currentIndex() : -1;
}

// An index out of range clears the selection and returns false: index 3 on a two-entry list leaves
// no entry selected.
bool QtBackend::ComboSetCurSel(int32_t id, int32_t index)
{
    auto* combo = m_Impl->FindAs<QComboBox>(id, "ComboSetCurSel");
    if (!combo)
        return false;
    bool valid = index >= 0 && index < combo->count();
    combo->setCurrentIndex(valid ? index : -1);
    return valid;
}

int32_t QtBackend::ComboGetCount(int32_t id) const
{
    auto* combo = m_Impl->FindAs<QComboBox>(id, "ComboGetCount");
    return combo ? combo->count() : 0;
}

String QtBackend::ComboGetLBText(int32_t id, int32_t index) const
{
    auto* combo = m_Impl->FindAs<QComboBox>(id, "ComboGetLBText");
    if (!combo || index < 0 || index >= combo->count())
        return String();
    return ToString(combo->itemText(index));
}

// Refuses values above c_PickerMaxValue, stores the value cut to whole milliseconds, and
// ShowPicker then displays the stored value.
bool QtBackend::SetPickerValue(int32_t id, Timestamp value)
{
    if (!m_Impl->FindAs<QTimeEdit>(id, "SetPickerValue") || !IsPickerValue(value))
        return false;
    m_Impl->m_Pickers[id] = ToPickerResolution(value);
    m_Impl->ShowPicker(id);
    return true;
}

// Reads m_Pickers, not the widget; an id with no stored value gives the default Timestamp and logs
// nothing.
Timestamp QtBackend::GetPickerValue(int32_t id) const
{
    auto it = m_Impl->m_Pickers.find(id);
    return it == m_Impl->m_Pickers.end() ? Timestamp{} : it->second;
}

bool QtBackend::SetPickerFormat(int32_t id, std::string_view format)
{
    auto* picker = m_Impl->FindAs<QTimeEdit>(id, "SetPickerFormat");
    if (picker)
        picker->setDisplayFormat(ToQString(format));
    return picker != nullptr;
}

} // namespace nrv
