// The Qt window's state beyond the controls' values: enabling, icons, menu, boxes, choosers, clipboard,
// desktop requests, title, anchors and timers.
#include "toolbox/qt/QtBackend.h"

#include <algorithm>

#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QUrl>
#ifdef TOVRIN_QT_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#endif

#include "QtBackendImpl.h"
#include "QtFormDialog.h"
#include "QtIcons.h"
#include "nrv/Log.h"

namespace nrv
{
namespace
{

// Distinct boxes waiting behind an open one; more would only bury the operator.
constexpr size_t c_MaxQueuedBoxes = 8;

// Only the icon bits (MB_ICONMASK) choose the icon; a value other than the four known ones shows
// no icon.
QMessageBox::Icon ToQtIcon(uint32_t type)
{
    switch (type & MB_ICONMASK)
    {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// Only the low four bits choose the buttons; any value not listed, MB_OK included, gives a single
// OK button.
QMessageBox::StandardButtons ToQtButtons(uint32_t type)
{
    switch (type & MB_TYPEMASK)
    {
    case MB_OKCANCEL:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_YESNOCANCEL:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MB_YESNO:
        return QMessageBox::Yes | QMessageBox::No;
    default:
        return QMessageBox::Ok;
    }
}

// Any result other than Yes, No or OK counts as Cancel.
int32_t ToAnswer(int button)
{
    switch (button)
    {
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    case QMessageBox::Ok:
        return IDOK;
    default:
        return IDCANCEL;
    }
}

// An executable-only filter, an empty pattern and "*.*" all become "*", so the executables entry
// matches every name and ExecutableFilter makes the choice. For example, name "Scripts" with
// pattern "*.sh" gives "Scripts (*.sh)".
QString ToQtFilter(const FileFilter& filter)
{
    QString pattern = filter.m_ExecutableOnly || filter.m_Pattern.empty() || filter.m_Pattern == "*.*"
                          ? QStringLiteral("*")
                          : ToQString(filter.m_Pattern);
    return QString("%1 (%2)").arg(ToQString(filter.m_Name), pattern);
}

// Lists folders and only the files the user may run while the executable programs' entry is chosen.
class ExecutableFilter : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    // invalidateFilter makes the proxy run filterAcceptsRow again for the rows it already lists.
    void SetExecutableOnly(bool only)
    {
        m_ExecutableOnly = only;
        invalidateFilter();
    }

protected:
    // Rows pass unchanged unless executable-only is on and the source is a file system model;
    // folders always pass, so the user can still move between them.
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (!m_ExecutableOnly || !files)
            return true;
        QFileInfo info = files->fileInfo(files->index(row, 0, parent));
        return info.isDir() || info.isExecutable();
    }

private:
    bool m_ExecutableOnly = false;
};

// Asks the desktop's file manager to open the item's folder with the item selected.
bool ShowItemInFileManager(const QString& path)
{
#ifdef TOVRIN_QT_DBUS
    // ShowItems takes a list of file URIs and a startup id, which is left empty here.
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Blocks for at most 2000 ms; only a proper reply counts as success, so an error or a timeout
    // lets the caller fall back.
    QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage;
#else
    (void)path;
    return false;
#endif
}

} // namespace

bool QtBackend::EnableControl(int32_t id, bool enable)
{
    QWidget* widget = m_Impl->Find(id, "EnableControl");
    if (widget)
        widget->setEnabled(enable);
    return widget != nullptr;
}

bool QtBackend::IsControlEnabled(int32_t id) const
{
    QWidget* widget = m_Impl->Find(id, "IsControlEnabled");
    return widget && widget->isEnabled();
}

// Accepts only ids that the table lists as an icon or an icon button, known icon ids, and controls
// the window has built; setting the icon already shown does nothing.
bool QtBackend::SetIcon(int32_t id, int32_t iconId)
{
    const ControlSpec* spec = FindControl(id);
    if (!spec || (spec->m_Kind != ControlKind::e_Icon && spec->m_Kind != ControlKind::e_IconButton) ||
        !FindIcon(iconId) || !HasControl(id))
        return false;
    if (m_Impl->m_Icons[id] != iconId)
        m_Impl->ShowIcon(id, iconId);
    return true;
}

int32_t QtBackend::GetIcon(int32_t id) const
{
    auto it = m_Impl->m_Icons.find(id);
    return it == m_Impl->m_Icons.end() ? IDI_NONE : it->second;
}

// Only menu items listed in m_MenuChecks can carry a check; the state is stored there and copied
// to the action, and IsMenuChecked reads the stored flag.
bool QtBackend::SetMenuCheck(int32_t menuId, bool checked)
{
    auto it = m_Impl->m_MenuChecks.find(menuId);
    if (it == m_Impl->m_MenuChecks.end())
        return false;
    it->second = checked;
    m_Impl->m_MenuActions[menuId]->setChecked(checked);
    return true;
}

bool QtBackend::IsMenuChecked(int32_t menuId) const
{
    auto it = m_Impl->m_MenuChecks.find(menuId);
    return it != m_Impl->m_MenuChecks.end() && it->second;
}

// A box script answers before anything is shown. Inside a modal or a timer handler the box is
// queued instead, so a handler never blocks on a box opened within it.
int32_t QtBackend::ShowMessageBox(std::string_view text, std::string_view caption, uint32_t type)
{
    if (m_Impl->m_BoxScript)
        return m_Impl->m_BoxScript->Answer(text, caption, type);
    const Impl::QueuedBox box{String(text), String(caption), type};
    if (m_Impl->m_ModalDepth > 0 || m_Impl->m_TimerDepth > 0)
        return m_Impl->QueueBox(box);
    return m_Impl->ShowBoxNow(box);
}

void QtBackend::SetStopFlag(const std::atomic<bool>* stop)
{
    m_Impl->m_StopFlag = stop;
}

// The text stays in m_OpenBoxes while the box runs, so QueueBox can drop repeats of it. The answer
// stays IDCANCEL if RunModal does not run the box.
int32_t QtBackend::Impl::ShowBoxNow(const QueuedBox& queued)
{
    int32_t answer = IDCANCEL;
    m_OpenBoxes.push_back(queued.m_Text);
    RunModal(
        [&]
        {
            QMessageBox box(ToQtIcon(queued.m_Type), ToQString(queued.m_Caption), ToQString(queued.m_Text),
                            ToQtButtons(queued.m_Type), m_Window.get());
            answer = ToAnswer(box.exec());
        });
    m_OpenBoxes.pop_back();
    return answer;
}

// Returns at once without waiting: a question gets a refusing answer, and a notice gets IDOK
// whether it is shown later, merged with a repeat or dropped.
int32_t QtBackend::Impl::QueueBox(const QueuedBox& box)
{
    // A question needs the operator's answer now, which no one can give while another box is open.
    if ((box.m_Type & MB_TYPEMASK) != MB_OK)
    {
        NRV_LOG(e_Important, e_Server,
                "[MessageBox] A question cannot wait behind another box or a step: '%s' not shown",
                box.m_Text.c_str());
        // Yes/No and Yes/No/Cancel answer No, OK/Cancel answers Cancel: MB_YESNO | MB_ICONQUESTION
        // (0x24) masks to 4 and gives IDNO.
        return (box.m_Type & MB_TYPEMASK) == MB_YESNO || (box.m_Type & MB_TYPEMASK) == MB_YESNOCANCEL
                   ? IDNO
                   : IDCANCEL;
    }
    // The same failure found again step after step is shown once.
    const auto same = [&](const String& text) { return text == box.m_Text; };
    // A notice with the same text as an open or queued box is dropped.
    const bool shown = std::any_of(m_OpenBoxes.begin(), m_OpenBoxes.end(), same) ||
                       std::any_of(m_QueuedBoxes.begin(), m_QueuedBoxes.end(),
                                   [&](const QueuedBox& queued) { return same(queued.m_Text); });
    // At most c_MaxQueuedBoxes distinct notices wait; a ninth is only logged.
    if (!shown && m_QueuedBoxes.size() < c_MaxQueuedBoxes)
        m_QueuedBoxes.push_back(box);
    else if (!shown)
        NRV_LOG(e_Important, e_Server, "[MessageBox] Not shown, too many boxes wait: '%s'",
                box.m_Text.c_str());
    // Scheduling runs even when nothing was added; it returns early on an empty queue or when a
    // run is already pending.
    ScheduleQueuedBoxes();
    return IDOK;
}

// From the event loop, so the handler that asked for the box has returned by then.
void QtBackend::Impl::ScheduleQueuedBoxes()
{
    // m_QueueScheduled keeps one pending single-shot, however many boxes a handler queues.
    if (m_QueuedBoxes.empty() || m_QueueScheduled)
        return;
    m_QueueScheduled = true;
    // Bound to the window, the single-shot is dropped if the window is destroyed first; without a
    // window the application object carries it.
    QObject* context = m_Window ? static_cast<QObject*>(m_Window.get()) : QCoreApplication::instance();
    QTimer::singleShot(0, context,
                       [this]
                       {
                           m_QueueScheduled = false;
                           ShowQueuedBoxes();
                       });
}

// Takes the oldest box, one per call.
void QtBackend::Impl::ShowQueuedBoxes()
{
    // Still inside a box or a handler: the end of that schedules the queue again.
    if (m_ModalDepth > 0 || m_TimerDepth > 0 || m_QueuedBoxes.empty() || IsStopping())
        return;
    // Copied before pop_front, which destroys the front element.
    const QueuedBox box = m_QueuedBoxes.front();
    m_QueuedBoxes.pop_front();
    ShowBoxNow(box);
}

// Ignores turns before a dialog exists and after the window closed. m_TimerDepth makes
// ShowMessageBox queue notices raised inside OnTimer; the queue is scheduled only once the
// outermost handler and any modal have ended.
void QtBackend::Impl::RunTimer(int32_t timerId)
{
    if (!m_Dialog || m_Closed)
        return;
    ++m_TimerDepth;
    m_Dialog->OnTimer(timerId);
    --m_TimerDepth;
    if (m_TimerDepth == 0 && m_ModalDepth == 0)
        ScheduleQueuedBoxes();
}

// Returns false only when Qt gives no clipboard.
bool QtBackend::CopyToClipboard(std::string_view text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(ToQString(text));
    return true;
}

String QtBackend::GetClipboardText() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? ToString(clipboard->text()) : String();
}

// A folder script answers without opening a dialog; Qt returns an empty string on cancel, so a
// cancel reads as the empty path, as it does from the script.
String QtBackend::BrowseForFolder(std::string_view title, std::string_view initialFolder)
{
    if (m_Impl->m_FolderScript)
        return m_Impl->m_FolderScript->Answer(title, initialFolder);
    QString chosen;
    m_Impl->RunModal(
        [&]
        {
            chosen = QFileDialog::getExistingDirectory(m_Impl->m_Window.get(), ToQString(title),
                                                       ToQString(initialFolder));
        });
    return ToString(chosen);
}

// A file script receives an empty initial folder, which is how a file chooser request is recorded.
String QtBackend::BrowseForFile(std::string_view title, const std::vector<FileFilter>& filters)
{
    if (m_Impl->m_FileScript)
        return m_Impl->m_FileScript->Answer(title, "");
    QString chosen;
    m_Impl->RunModal(
        [&]
        {
            QFileDialog dialog(m_Impl->m_Window.get(), ToQString(title));
            dialog.setFileMode(QFileDialog::ExistingFile);
            // Qt's own dialog: only it lets the executable programs' entry look at permissions.
            dialog.setOption(QFileDialog::DontUseNativeDialog, true);
            QStringList names;
            QString executables;
            // If several filters are executable-only, the last one is the one remembered, by its
            // display text, for comparison with the filter chosen later.
            for (const FileFilter& filter : filters)
            {
                names << ToQtFilter(filter);
                if (filter.m_ExecutableOnly)
                    executables = names.back();
            }
            dialog.setNameFilters(names);
            // The proxy has the dialog as its parent and is deleted with it.
            auto* proxy = new ExecutableFilter(&dialog);
            dialog.setProxyModel(proxy);
            // Executable-only is switched on when the chosen entry is the executables entry and
            // off for any other entry.
            QObject::connect(&dialog, &QFileDialog::filterSelected,
                             [proxy, executables](const QString& name)
                             { proxy->SetExecutableOnly(!executables.isEmpty() && name == executables); });
            if (!names.isEmpty())
                dialog.selectNameFilter(names.front());
            // Only an accepted dialog with a selected file gives a path; anything else returns the
            // empty path.
            if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
                chosen = dialog.selectedFiles().front();
        });
    return ToString(chosen);
}

// With a recorder set, the request is stored as "show <path>" and nothing opens. Only an existing
// item goes to the file manager; for a missing item, or when that call fails, its folder is opened
// instead.
void QtBackend::ShowInFileManager(std::string_view path)
{
    if (m_Impl->m_DesktopRecorder)
        return m_Impl->m_DesktopRecorder->push_back(String("show ") + String(path));
    QFileInfo item(ToQString(path));
    if (item.exists() && ShowItemInFileManager(item.absoluteFilePath()))
        return;
    // Without a file manager that selects items, or for an item that does not exist: open its folder.
    QDesktopServices::openUrl(QUrl::fromLocalFile(item.absolutePath()));
}

// With a recorder set, the request is stored as "open <url>" and no browser starts.
void QtBackend::OpenUrl(std::string_view url)
{
    if (m_Impl->m_DesktopRecorder)
        return m_Impl->m_DesktopRecorder->push_back(String("open ") + String(url));
    QDesktopServices::openUrl(QUrl(ToQString(url)));
}

void QtBackend::SetWindowTitle(std::string_view title)
{
    if (m_Impl->m_Window)
        m_Impl->m_Window->setWindowTitle(ToQString(title));
}

String QtBackend::GetWindowTitle() const
{
    return m_Impl->m_Window ? ToString(m_Impl->m_Window->windowTitle()) : String();
}

void QtBackend::SetWindowIcon(int32_t iconId)
{
    if (m_Impl->m_Window)
        m_Impl->m_Window->setWindowIcon(GetToolboxIcon(iconId));
}

// Stores the flags and applies the anchors at once to the client's current size, so an anchor set
// after the window is built works without a resize.
bool QtBackend::SetAnchor(int32_t id, uint32_t flags)
{
    if (!m_Impl->Find(id, "SetAnchor"))
        return false;
    m_Impl->m_Anchors[id] = flags;
    if (m_Impl->m_Client)
        m_Impl->ApplyAnchors(m_Impl->m_Client->size());
    return true;
}

// Refused for a zero period and before a window exists. The QTimer has the window as its parent
// and is reused for the same id, so a second call restarts it with the new period instead of
// adding a second timer.
bool QtBackend::SetTimer(int32_t timerId, uint32_t periodMs)
{
    if (periodMs == 0 || !m_Impl->m_Window)
        return false;
    QTimer*& timer = m_Impl->m_Timers[timerId];
    if (!timer)
    {
        timer = new QTimer(m_Impl->m_Window.get());
        QObject::connect(timer, &QTimer::timeout,
                         [impl = m_Impl.get(), timerId] { impl->RunTimer(timerId); });
    }
    timer->start(static_cast<int>(periodMs));
    return true;
}

// deleteLater, so the timer is not destroyed while it may still be delivering a timeout, as when a
// handler kills its own timer.
bool QtBackend::KillTimer(int32_t timerId)
{
    auto it = m_Impl->m_Timers.find(timerId);
    if (it == m_Impl->m_Timers.end())
        return false;
    it->second->stop();
    it->second->deleteLater();
    m_Impl->m_Timers.erase(it);
    return true;
}

void QtBackend::SetMessageBoxScript(MessageBoxScript* script)
{
    m_Impl->m_BoxScript = script;
}

void QtBackend::SetChooserScripts(ChooserScript* folders, ChooserScript* files)
{
    m_Impl->m_FolderScript = folders;
    m_Impl->m_FileScript = files;
}

void QtBackend::SetDesktopRecorder(std::vector<String>* requests)
{
    m_Impl->m_DesktopRecorder = requests;
}

// Id 0 gives the window; an unknown id gives null without the warning that Find logs.
QWidget* QtBackend::GetWidget(int32_t id) const
{
    if (id == 0)
        return m_Impl->m_Window.get();
    auto it = m_Impl->m_Widgets.find(id);
    return it == m_Impl->m_Widgets.end() ? nullptr : it->second;
}

void QtBackend::SetFormScript(FormScript* forms)
{
    m_Impl->m_FormScript = forms;
}

// A form script answers without showing anything.
bool QtBackend::ShowFormDialog(FormDialogSpec& form)
{
    if (m_Impl->m_FormScript)
        return m_Impl->m_FormScript->Answer(form);
    // The operator edits a copy: Cancel leaves the caller's values as they were.
    FormDialogSpec edited = form;
    bool accepted = false;
    m_Impl->RunModal(
        [&]
        {
            std::unique_ptr<QDialog> dialog = BuildFormDialog(edited, m_Impl->m_Window.get());
            // OK counts only when CheckAll also passes on the edited values; a failing check is
            // treated like Cancel.
            accepted = dialog->exec() == QDialog::Accepted && edited.CheckAll();
        });
    // Only the fields are copied back to the caller's form.
    if (accepted)
        form.m_Fields = edited.m_Fields;
    return accepted;
}

// Renders a copy, so the caller's form never changes. The dialog is shown and pending events are
// processed so that it is laid out before grab.
bool QtBackend::RenderFormToPng(FormDialogSpec& form, const std::string& path)
{
    FormDialogSpec shown = form;
    std::unique_ptr<QDialog> dialog = BuildFormDialog(shown, m_Impl->m_Window.get());
    dialog->show();
    QApplication::processEvents();
    const bool saved = dialog->grab().save(QString::fromStdString(path), "PNG");
    dialog->hide();
    return saved;
}

// Shows the window and processes pending events so that layout and painting are done before grab;
// returns false without a window or when saving fails.
bool QtBackend::RenderToPng(const std::string& path)
{
    if (!m_Impl->m_Window)
        return false;
    m_Impl->m_Window->show();
    QApplication::processEvents();
    return m_Impl->m_Window->grab().save(QString::fromStdString(path), "PNG");
}

} // namespace nrv
