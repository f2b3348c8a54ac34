// Building the Qt window from the control table and routing the widgets' signals to the dialog's handlers.
#include "QtBackendImpl.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimeEdit>

#include "QtControls.h"
#include "QtIcons.h"
#include "toolbox/PickerTime.h"

namespace nrv
{

void ToolboxMainWindow::closeEvent(QCloseEvent* event)
{
    if (m_CloseRequested && m_CloseRequested())
        event->accept();
    else
        event->ignore();
}

void ClientArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_Resized)
        m_Resized(size());
}

void QtBackend::Impl::ComputeDialogUnits()
{
    // As Windows derives dialog units from the dialog's font: the average width of the 52 letters, rounded,
    // and the character height. A horizontal unit is a quarter of the one, a vertical unit an eighth of the
    // other.
    QFontMetrics metrics(m_Window->font());
    int letters = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_UnitX = std::max(1, (letters / 26 + 1) / 2);
    m_UnitY = std::max(1, metrics.height());
}

QRect QtBackend::Impl::ToPixels(const DialogRect& rect) const
{
    auto scaleX = [this](int value) { return (value * m_UnitX + 2) / 4; };
    auto scaleY = [this](int value) { return (value * m_UnitY + 4) / 8; };
    return QRect(scaleX(rect.m_X), scaleY(rect.m_Y), scaleX(rect.m_Width), scaleY(rect.m_Height));
}

void QtBackend::Impl::BuildWindow()
{
    const WindowSpec& spec = GetMainWindowSpec();
    m_Window = std::make_unique<ToolboxMainWindow>();
    QFont font = QApplication::font();
    font.setPointSize(spec.m_FontPoints);
    m_Window->setFont(font);
    m_Window->setWindowTitle(QString::fromUtf8(spec.m_Caption));
    ComputeDialogUnits();

    m_Client = new ClientArea(m_Window.get());
    m_Window->setCentralWidget(m_Client);
    for (const ControlSpec& item : GetMainStatics())
        PlaceControl(item);
    for (const ControlSpec& control : GetMainControls())
        if (QWidget* widget = PlaceControl(control))
            ConnectControl(control, widget);

    QStatusBar* statusBar = m_Window->statusBar();
    m_StatusParts = new QWidget(statusBar);
    statusBar->addWidget(m_StatusParts, 1);
    // At least its row of the table tall, and never less than a line of text with its icons.
    int statusHeight = std::max(ToPixels(FindControl(IDC_STATUS_BAR)->m_Rect).height(),
                                m_Window->fontMetrics().height() + 6);
    statusBar->setMinimumHeight(statusHeight);
    m_StatusParts->setMinimumHeight(statusHeight - 2);
    m_Widgets[IDC_STATUS_BAR] = statusBar;
    BuildMenu();
    ApplyTabOrder();

    // The status bar lies below the client area here, so the client area ends where the status bar begins.
    DialogRect clientRect{0, 0, spec.m_Size.m_Width, FindControl(IDC_STATUS_BAR)->m_Rect.m_Y};
    m_CreationClient = ToPixels(clientRect).size();
    m_Client->setMinimumSize(m_CreationClient);
    m_Client->m_Resized = [this](QSize client) { ApplyAnchors(client); };
    m_Window->m_CloseRequested = [this]
    {
        if (m_Closed || !m_Dialog || !m_Dialog->OnCloseRequest())
            return m_Closed;
        m_Closed = true;
        QCoreApplication::quit();
        return true;
    };
    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), m_Window.get());
    QObject::connect(refresh, &QShortcut::activated,
                     [this]
                     {
                         if (m_Dialog && !m_Closed)
                             m_Dialog->OnRefreshKey();
                     });
    // The window has no maximize box: it may grow taller, never wider.
    m_Window->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    m_Window->adjustSize();
    // Taller, never wider or narrower.
    m_Window->setMinimumSize(m_Window->sizeHint());
    m_Window->setMaximumWidth(m_Window->sizeHint().width());
}

void QtBackend::Impl::ApplyTabOrder()
{
    QWidget* previous = nullptr;
    for (int32_t id : GetMainTabOrder())
    {
        auto it = m_Widgets.find(id);
        if (it == m_Widgets.end())
            continue;
        if (previous)
            QWidget::setTabOrder(previous, it->second);
        previous = it->second;
    }
}

void QtBackend::Impl::BuildMenu()
{
    std::map<std::string, QMenu*> menus;
    for (const MenuItemSpec& item : GetMainMenu())
    {
        QMenu*& menu = menus[item.m_Menu];
        if (!menu)
            menu = m_Window->menuBar()->addMenu(QString::fromUtf8(item.m_Menu));
        if (item.m_Kind == MenuItemKind::e_Separator)
        {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromUtf8(item.m_Text));
        int32_t id = item.m_Id;
        if (item.m_Kind == MenuItemKind::e_CheckCommand)
        {
            action->setCheckable(true);
            m_MenuChecks[id] = false;
        }
        m_MenuActions[id] = action;
        QObject::connect(action, &QAction::triggered,
                         [this, id, action]
                         {
                             // The check mark changes only when the program sets it, as a menu's mark does.
                             if (action->isCheckable())
                                 action->setChecked(m_MenuChecks[id]);
                             Notify(id, MENU_SELECTED);
                         });
    }
}

QWidget* QtBackend::Impl::PlaceControl(const ControlSpec& spec)
{
    QWidget* widget = CreateControlWidget(spec, m_Client);
    if (!widget)
        return nullptr;
    QRect rect = ToPixels(spec.m_Rect);
    // A drop-down list's height in the table includes its open list.
    if (spec.m_Kind == ControlKind::e_Combo)
        rect.setHeight(std::min(rect.height(), widget->sizeHint().height()));
    // A label or box whose text does not fit grows away from the side its text is tied to rather than losing
    // letters: a right-aligned label and a box with its text on the left grow to the left.
    bool growsForText = (spec.m_Kind == ControlKind::e_Label && !spec.Has(CTLFLAG_PathEllipsis)) ||
                        spec.m_Kind == ControlKind::e_Check || spec.m_Kind == ControlKind::e_Radio;
    if (growsForText)
    {
        int missing = widget->sizeHint().width() - rect.width();
        bool leftward = spec.Has(CTLFLAG_RightAligned) || spec.Has(CTLFLAG_TextLeft);
        if (missing > 0)
            rect.adjust(leftward ? -missing : 0, 0, leftward ? 0 : missing, 0);
    }
    // A box is as tall as its text needs, centred on its row.
    if ((spec.m_Kind == ControlKind::e_Check || spec.m_Kind == ControlKind::e_Radio) &&
        widget->sizeHint().height() > rect.height())
    {
        int grow = widget->sizeHint().height() - rect.height();
        rect.adjust(0, -grow / 2, 0, grow - grow / 2);
    }
    widget->setGeometry(rect);
    if (spec.m_Id != IDC_STATIC)
    {
        m_Widgets[spec.m_Id] = widget;
        m_CreationRects[spec.m_Id] = rect;
    }
    if (spec.m_Kind == ControlKind::e_Icon)
        ShowIcon(spec.m_Id, IDI_LIGHT_RED); // the initial image of every icon control
    return widget;
}

void QtBackend::Impl::Notify(int32_t id, int32_t code)
{
    if (m_Dialog && !m_Closed && !m_Updating)
        m_Dialog->OnCommand(id, code);
}

void QtBackend::Impl::ConnectControl(const ControlSpec& spec, QWidget* widget)
{
    int32_t id = spec.m_Id;
    switch (spec.m_Kind)
    {
    case ControlKind::e_Edit:
        return ConnectEdit(spec, widget);
    case ControlKind::e_Check:
    case ControlKind::e_Button:
    case ControlKind::e_IconButton:
        QObject::connect(qobject_cast<QAbstractButton*>(widget), &QAbstractButton::clicked,
                         [this, id] { Notify(id, BN_CLICKED); });
        return;
    case ControlKind::e_Radio:
        QObject::connect(qobject_cast<QAbstractButton*>(widget), &QAbstractButton::clicked,
                         [this, id] { ClickRadio(id); });
        return;
    case ControlKind::e_Combo:
        QObject::connect(qobject_cast<QComboBox*>(widget), &QComboBox::activated,
                         [this, id] { Notify(id, CBN_SELCHANGE); });
        return;
    case ControlKind::e_Picker:
        QObject::connect(qobject_cast<QTimeEdit*>(widget), &QTimeEdit::timeChanged,
                         [this, id](QTime time)
                         {
                             if (!m_Updating)
                                 OnPickerEdited(id, time.msecsSinceStartOfDay());
                         });
        return;
    case ControlKind::e_Label:
        if (auto* label = dynamic_cast<NotifyLabel*>(widget); label && spec.Has(CTLFLAG_Notify))
            label->m_Clicked = [this, id] { Notify(id, STN_CLICKED); };
        return;
    default:
        return;
    }
}

void QtBackend::Impl::ConnectEdit(const ControlSpec& spec, QWidget* widget)
{
    auto* edit = static_cast<FilteredLineEdit*>(widget);
    int32_t id = spec.m_Id;
    QObject::connect(edit, &QLineEdit::textEdited, [this, id] { Notify(id, EN_CHANGE); });
    if (spec.Has(CTLFLAG_ReadOnly))
        return;
    auto filter = [this, id, edit](const QString& text, int start, int end) -> std::optional<QString>
    {
        if (!m_Dialog || m_Closed)
            return std::nullopt;
        // The dialog counts in bytes of UTF-8.
        size_t byteStart = static_cast<size_t>(edit->text().left(start).toUtf8().size());
        size_t byteEnd = static_cast<size_t>(edit->text().left(end).toUtf8().size());
        QByteArray utf8 = text.toUtf8();
        std::optional<String> accepted = m_Dialog->OnPaste(
            id, String(utf8.constData(), static_cast<size_t>(utf8.size())), byteStart, byteEnd);
        if (!accepted)
            return std::nullopt;
        return QString::fromUtf8(accepted->data(), static_cast<qsizetype>(accepted->size()));
    };
    edit->SetPasteFilter(filter, [this, id] { Notify(id, EN_CHANGE); });
}

void QtBackend::Impl::ClickRadio(int32_t id)
{
    UntickRadioGroup(id);
    if (auto* radio = FindAs<QAbstractButton>(id, "ClickRadio"))
        radio->setChecked(true); // a click on a ticked radio button leaves it ticked
    Notify(id, BN_CLICKED);
}

void QtBackend::Impl::UntickRadioGroup(int32_t id)
{
    auto controls = GetMainControls();
    size_t index = 0;
    while (index < controls.size() && controls[index].m_Id != id)
        ++index;
    size_t first = index;
    while (first > 0 && first < controls.size() && !controls[first].Has(CTLFLAG_GroupStart) &&
           controls[first - 1].m_Kind == ControlKind::e_Radio)
        --first;
    for (size_t i = first; i < controls.size() && controls[i].m_Kind == ControlKind::e_Radio; ++i)
    {
        if (i != first && controls[i].Has(CTLFLAG_GroupStart))
            break;
        if (auto* radio = qobject_cast<QAbstractButton*>(m_Widgets[controls[i].m_Id]))
            radio->setChecked(false);
    }
}

void QtBackend::Impl::ApplyAnchors(QSize client)
{
    int dx = client.width() - m_CreationClient.width();
    int dy = client.height() - m_CreationClient.height();
    for (const auto& [id, flags] : m_Anchors)
    {
        auto it = m_CreationRects.find(id);
        if (it == m_CreationRects.end())
            continue; // the status bar follows the window by itself
        QRect rect = it->second;
        rect.translate((flags & ANCHOR_MoveRight) ? dx : 0, (flags & ANCHOR_MoveDown) ? dy : 0);
        rect.setWidth(rect.width() + ((flags & ANCHOR_GrowWidth) ? dx : 0));
        rect.setHeight(rect.height() + ((flags & ANCHOR_GrowHeight) ? dy : 0));
        m_Widgets[id]->setGeometry(rect);
    }
}

void QtBackend::Impl::ShowIcon(int32_t id, int32_t iconId)
{
    QWidget* widget = m_Widgets[id];
    QIcon icon = GetToolboxIcon(iconId);
    m_Icons[id] = iconId;
    if (auto* label = qobject_cast<QLabel*>(widget))
    {
        // Indicators are as tall as the edit field beside them.
        int side = ToPixels(DialogRect{0, 0, 0, 12}).height();
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setPixmap(icon.pixmap(side, side));
    }
    else if (auto* button = qobject_cast<QPushButton*>(widget))
    {
        int side = std::min(64, std::min(widget->width(), widget->height()) - 6);
        button->setText(QString());
        button->setIcon(icon);
        button->setIconSize(QSize(side, side));
    }
}

void QtBackend::Impl::ShowPicker(int32_t id)
{
    auto* picker = FindAs<QTimeEdit>(id, "ShowPicker");
    if (!picker)
        return;
    m_Updating = true;
    picker->setTime(QTime::fromMSecsSinceStartOfDay(static_cast<int>(GetTimeOfDayMs(m_Pickers[id]))));
    m_Updating = false;
}

void QtBackend::Impl::OnPickerEdited(int32_t id, int msOfDay)
{
    m_Pickers[id] = ReplaceTimeOfDay(m_Pickers[id], static_cast<uint64_t>(msOfDay));
    if (m_Dialog && !m_Closed)
        m_Dialog->OnPickerChanged(id);
}

void QtBackend::Impl::RunModal(const std::function<void()>& show)
{
    if (IsStopping())
        return;
    // A stop asked for while the box is open (SIGTERM) closes it as cancelled; the box may be the start-up's,
    // shown before the window's own loop runs.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout,
                     [this]
                     {
                         if (!IsStopping())
                             return;
                         if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                             dialog->done(QDialog::Rejected);
                     });
    if (m_StopFlag)
        watch.start(50);
    ++m_ModalDepth;
    show();
    --m_ModalDepth;
    if (m_ModalDepth == 0)
        ScheduleQueuedBoxes();
}

} // namespace nrv
