/*
 * Builds the Qt widget for each row of the control table and defines three custom widgets the
 * window uses. CreateControlWidget picks a helper by the row's kind and reads the row's flags to
 * set alignment, read-only state, password masking and clicks. FilteredLineEdit sends every paste
 * route (shortcut, context menu, middle click) through one PasteThroughFilter, which inserts with
 * signals blocked and then calls a single pasted callback. NotifyLabel and TitledFrame paint
 * themselves so path labels shorten in the middle and group boxes look like dialog frames.
 */
#include "QtControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>
#include <qdrawutil.h>
#include <QTimeEdit>

#include "toolbox/ControlTable.h"

namespace nrv
{

// Replaces any earlier filter and callback; an empty filter makes the field paste and accept drops
// as a plain QLineEdit does.
void FilteredLineEdit::SetPasteFilter(Filter filter, std::function<void()> pasted)
{
    m_Filter = std::move(filter);
    m_Pasted = std::move(pasted);
    setAcceptDrops(!m_Filter); // a drop would go around the filter
}

bool FilteredLineEdit::PasteThroughFilter(QClipboard::Mode mode)
{
    QString text = QGuiApplication::clipboard()->text(mode);
    // An empty clipboard or a read-only field inserts nothing and calls neither the filter nor the
    // pasted callback.
    if (text.isEmpty() || isReadOnly())
        return false;
    // With no selection both ends are the cursor, so the filter sees an empty range at the
    // insertion point; a cursor at 4 gives start 4 and end 4.
    int start = hasSelectedText() ? selectionStart() : cursorPosition();
    int end = hasSelectedText() ? selectionEnd() : cursorPosition();
    // Without a filter the clipboard text goes in unchanged; a filter returns nullopt to refuse
    // the paste.
    std::optional<QString> insertText = m_Filter ? m_Filter(text, start, end) : std::optional<QString>(text);
    if (!insertText)
        return false;
    {
        // The paste reports itself once, below, not as an edit of its own.
        const QSignalBlocker blocker(this);
        insert(*insertText);
    }
    // The callback runs after the blocker is released, so it sees the final text with signals live
    // again.
    if (m_Pasted)
        m_Pasted();
    return true;
}

void FilteredLineEdit::keyPressEvent(QKeyEvent* event)
{
    // Only the platform's paste shortcut is taken over, and only while a filter is set; the event
    // is accepted even when the filter refused, so the key never reaches QLineEdit's own paste.
    if (m_Filter && event->matches(QKeySequence::Paste))
    {
        PasteThroughFilter();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void FilteredLineEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // The standard paste entry is found by its Qt object name, its link to this field is cut, and
    // it is reconnected so a menu paste also goes through the filter.
    QMenu* menu = createStandardContextMenu();
    if (m_Filter)
        for (QAction* action : menu->actions())
            if (action->objectName() == QLatin1String("edit-paste"))
            {
                disconnect(action, nullptr, this, nullptr);
                connect(action, &QAction::triggered, this, [this] { PasteThroughFilter(); });
            }
    // popup does not block, so the menu deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void FilteredLineEdit::mouseReleaseEvent(QMouseEvent* event)
{
    // Middle click pastes the selection clipboard, only on platforms that have one; other buttons,
    // and every click without a filter, go to QLineEdit.
    if (m_Filter && event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection())
    {
        PasteThroughFilter(QClipboard::Selection);
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void NotifyLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // A click counts only on release of the left button over an enabled label with a callback; the
    // event still reaches QLabel.
    if (m_Clicked && event->button() == Qt::LeftButton && isEnabled())
        m_Clicked();
    QLabel::mouseReleaseEvent(event);
}

void NotifyLabel::paintEvent(QPaintEvent* event)
{
    // Only eliding labels paint themselves: the text is cut in the middle to the contents width,
    // keeping its start and end, in the palette's active or disabled text colour.
    if (!m_Elide)
        return QLabel::paintEvent(event);
    QPainter painter(this);
    QRect area = contentsRect();
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(area, static_cast<int>(alignment()),
                     fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
}

void TitledFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The frame's top edge is moved down by half the font height so the line runs through the
    // middle of the title row.
    QFontMetrics metrics(font());
    // An etched line, as a dialog's group box has.
    qDrawShadeRect(&painter, rect().adjusted(0, metrics.height() / 2, 0, 0), palette(), true, 1);
    if (m_Title.isEmpty())
        return;
    // The title box starts one average character in and is padded half a character each side; with
    // an average width of 7 the margin is 3, the box starts at x 10 and is the text's advance plus
    // 6 wide, and filling it erases the frame line behind the text.
    const int margin = metrics.averageCharWidth() / 2;
    QRect title(metrics.averageCharWidth() + margin, 0, metrics.horizontalAdvance(m_Title) + 2 * margin,
                metrics.height());
    painter.fillRect(title, palette().brush(QPalette::Window));
    style()->drawItemText(&painter, title, Qt::AlignCenter, palette(), isEnabled(), m_Title,
                          QPalette::WindowText);
}

namespace
{

QWidget* CreateLabel(const ControlSpec& spec, QWidget* parent)
{
    // Clicks or a path flag need a NotifyLabel; only the path flag turns middle elision on.
    QLabel* label = spec.Has(CTLFLAG_Notify) || spec.Has(CTLFLAG_PathEllipsis)
                        ? new NotifyLabel(parent, spec.Has(CTLFLAG_PathEllipsis))
                        : new QLabel(parent);
    label->setText(QString::fromUtf8(spec.m_Text));
    // Centred wins over right-aligned and left is the default; the text is always centred
    // vertically.
    Qt::Alignment horizontal = spec.Has(CTLFLAG_Centred)        ? Qt::AlignHCenter
                               : spec.Has(CTLFLAG_RightAligned) ? Qt::AlignRight
                                                                : Qt::AlignLeft;
    label->setAlignment(horizontal | Qt::AlignVCenter);
    if (spec.Has(CTLFLAG_Notify))
        label->setCursor(Qt::PointingHandCursor);
    return label;
}

QWidget* CreateLine(ControlKind kind, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(kind == ControlKind::e_HorizontalLine ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// An eye, open or struck through, drawn for the reveal toggle of a password field.
QIcon DrawEyeIcon(bool struck)
{
    // The lid is two quadratic curves between (3,16) and (29,16), one bowed up and one down,
    // around a filled pupil of radius 4.5.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ink(70, 70, 70);
    painter.setPen(QPen(ink, 2.5));
    QPainterPath lid;
    lid.moveTo(3, 16);
    lid.quadTo(16, 4, 29, 16);
    lid.quadTo(16, 28, 3, 16);
    painter.drawPath(lid);
    painter.setBrush(ink);
    painter.drawEllipse(QPointF(16, 16), 4.5, 4.5);
    if (struck)
    {
        painter.setPen(QPen(ink, 3));
        painter.drawLine(6, 27, 26, 5);
    }
    painter.end();
    return QIcon(pixmap);
}

// A password field shows dots until the operator presses the eye at its right end; pressing again hides it.
void AddRevealToggle(QLineEdit* edit)
{
    // The field starts masked with the action unchecked; the handler keeps echo mode, icon, text
    // and tool tip in step with the check, and uses the field as context so the connection goes
    // with it.
    edit->setEchoMode(QLineEdit::Password);
    QAction* reveal = edit->addAction(DrawEyeIcon(false), QLineEdit::TrailingPosition);
    reveal->setObjectName(QStringLiteral("reveal-password"));
    reveal->setCheckable(true);
    reveal->setText(QStringLiteral("Show the password"));
    reveal->setToolTip(reveal->text());
    QObject::connect(reveal, &QAction::toggled, edit,
                     [edit, reveal](bool shown)
                     {
                         edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
                         reveal->setIcon(DrawEyeIcon(shown));
                         reveal->setText(shown ? QStringLiteral("Hide the password")
                                               : QStringLiteral("Show the password"));
                         reveal->setToolTip(reveal->text());
                     });
}

QWidget* CreateEdit(const ControlSpec& spec, QWidget* parent)
{
    // Log views are read-only, unwrapped, with a permanent vertical scroll bar; other edit rows
    // get a FilteredLineEdit with no filter until SetPasteFilter is called.
    if (spec.m_Kind == ControlKind::e_LogView)
    {
        auto* view = new QPlainTextEdit(parent);
        view->setReadOnly(true);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
        return view;
    }
    auto* edit = new FilteredLineEdit(parent);
    edit->setReadOnly(spec.Has(CTLFLAG_ReadOnly));
    edit->setMaxLength(32767);
    if (spec.Has(CTLFLAG_Password))
        AddRevealToggle(edit);
    return edit;
}

QWidget* CreateButton(const ControlSpec& spec, QWidget* parent)
{
    switch (spec.m_Kind)
    {
    case ControlKind::e_Check:
    {
        auto* box = new QCheckBox(QString::fromUtf8(spec.m_Text), parent);
        // Right-to-left layout puts the text left of the tick box.
        if (spec.Has(CTLFLAG_TextLeft))
            box->setLayoutDirection(Qt::RightToLeft);
        return box;
    }
    case ControlKind::e_Radio:
    {
        auto* radio = new QRadioButton(QString::fromUtf8(spec.m_Text), parent);
        radio->setAutoExclusive(false); // the window keeps each group exclusive itself
        return radio;
    }
    default:
        // Plain and icon buttons both become a QPushButton with the row's text.
        return new QPushButton(QString::fromUtf8(spec.m_Text), parent);
    }
}

} // namespace

QWidget* CreateControlWidget(const ControlSpec& spec, QWidget* parent)
{
    switch (spec.m_Kind)
    {
    case ControlKind::e_Edit:
    case ControlKind::e_LogView:
        return CreateEdit(spec, parent);
    case ControlKind::e_Check:
    case ControlKind::e_Radio:
    case ControlKind::e_Button:
    case ControlKind::e_IconButton:
        return CreateButton(spec, parent);
    case ControlKind::e_Combo:
        return new QComboBox(parent);
    case ControlKind::e_Picker:
    {
        auto* picker = new QTimeEdit(parent);
        // HH shows hours in 24-hour form, and wrapping lets a step past the last time go round to
        // the first.
        picker->setDisplayFormat("HH:mm:ss");
        picker->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        picker->setWrapping(true);
        return picker;
    }
    case ControlKind::e_Icon:
        return new QLabel(parent);
    case ControlKind::e_GroupBox:
        return new TitledFrame(QString::fromUtf8(spec.m_Text), parent);
    case ControlKind::e_HorizontalLine:
    case ControlKind::e_VerticalLine:
        return CreateLine(spec.m_Kind, parent);
    case ControlKind::e_Label:
        return CreateLabel(spec, parent);
    case ControlKind::e_StatusBar:
        // Status bar rows give null, as does any kind outside this switch.
        return nullptr;
    }
    return nullptr;
}

} // namespace nrv
