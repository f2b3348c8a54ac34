// The status bar: parts of given widths, each with its icon, text and tip, separated as a status bar's parts
// are.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "QtBackendImpl.h"
#include "QtIcons.h"

namespace nrv
{
namespace
{

// A part's text, cut with an ellipsis where its part ends instead of clipped mid-letter.
class PartText : public QLabel
{
public:
    PartText(const QString& text, QWidget* parent) : QLabel(text, parent) {}
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

QWidget* MakePart(const StatusPart& part, int iconSide, QWidget* parent)
{
    auto* cell = new QWidget(parent);
    auto* line = new QHBoxLayout(cell);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    if (part.m_Icon != IDI_NONE)
    {
        auto* icon = new QLabel(cell);
        icon->setPixmap(GetToolboxIcon(part.m_Icon).pixmap(iconSide, iconSide));
        line->addWidget(icon);
    }
    line->addWidget(new PartText(ToQString(part.m_Text), cell), 1);
    cell->setToolTip(ToQString(part.m_Tooltip));
    return cell;
}

} // namespace

void QtBackend::SetStatusParts(const std::vector<StatusPart>& parts)
{
    QWidget* area = m_Impl->m_StatusParts;
    if (!area)
        return;
    delete area->layout();
    qDeleteAll(area->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(4);
    const int iconSide = area->fontMetrics().height();
    for (size_t i = 0; i < parts.size(); ++i)
    {
        const bool last = i + 1 == parts.size();
        QWidget* cell = MakePart(parts[i], iconSide, area);
        // Widths are given in pixels of the dialog font; this font may be wider.
        if (!last)
            cell->setFixedWidth(parts[i].m_Width * m_Impl->m_UnitX / 6);
        row->addWidget(cell, last ? 1 : 0);
        if (last)
            break;
        auto* edge = new QFrame(area);
        edge->setFrameShape(QFrame::VLine);
        edge->setFrameShadow(QFrame::Sunken);
        row->addWidget(edge);
    }
    area->show();
}

} // namespace nrv
