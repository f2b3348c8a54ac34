/*
 * Draws the toolbox's icons as vector shapes rather than bitmaps, so they stay sharp at any size.
 * DrawIcon picks a drawing routine by icon id, and every routine draws on a 32 by 32 grid.
 * ShapeIconEngine fits that grid into whatever square Qt asks for and fades disabled icons.
 * GetToolboxIcon makes one engine-backed QIcon per known id and hands out shared copies from a
 * cache.
 */
#include "QtIcons.h"

#include <cmath>
#include <map>

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

#include "toolbox/ControlTable.h"

namespace nrv
{
namespace
{

// Every shape is drawn on a 32 x 32 grid and scaled to the requested size.
void DrawLight(QPainter& p, QColor colour)
{
    // The gradient centre sits up and left of the disc (13,12 against 16,16) with radius 13, so
    // the light falls top left and the rim darkens.
    QRadialGradient fill(QPointF(13, 12), 13);
    fill.setColorAt(0, colour.lighter(170));
    fill.setColorAt(0.6, colour);
    fill.setColorAt(1, colour.darker(140));
    p.setPen(QPen(colour.darker(200), 1.2));
    p.setBrush(fill);
    p.drawEllipse(QPointF(16, 16), 10, 10);
}

// A grey round button with a power sign: the state is not known yet.
void DrawIdleButton(QPainter& p)
{
    DrawLight(p, QColor(150, 150, 150));
    p.setPen(QPen(QColor(250, 250, 250), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree: the arc starts at 120 degrees and runs 300, leaving
    // the gap from 60 to 120 at the top, which the vertical stroke at x 16 fills.
    p.drawArc(QRectF(11, 11, 10, 10), 120 * 16, 300 * 16);
    p.drawLine(QPointF(16, 9.5), QPointF(16, 15.5));
}

void DrawFolder(QPainter& p)
{
    QPainterPath folder;
    folder.moveTo(3, 9);
    folder.lineTo(12, 9);
    folder.lineTo(14, 12);
    folder.lineTo(29, 12);
    folder.lineTo(29, 27);
    folder.lineTo(3, 27);
    folder.closeSubpath();
    p.setPen(QPen(QColor(160, 120, 20), 1.2));
    p.setBrush(QColor(240, 196, 70));
    p.drawPath(folder);
}

void DrawClipboard(QPainter& p, bool list)
{
    p.setPen(QPen(QColor(110, 70, 30), 1.2));
    p.setBrush(QColor(170, 115, 60));
    p.drawRoundedRect(QRectF(6, 5, 20, 25), 2, 2);
    p.setPen(QPen(QColor(150, 150, 150), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(9, 9, 14, 18));
    p.setBrush(QColor(180, 180, 190));
    p.drawRoundedRect(QRectF(11, 3, 10, 5), 1.5, 1.5);
    if (!list)
        return;
    p.setPen(QPen(QColor(60, 90, 160), 1.6));
    for (int row = 0; row < 4; ++row)
    {
        p.drawPoint(QPointF(11.5, 12.5 + row * 4));
        p.drawLine(QPointF(14, 12.5 + row * 4), QPointF(21, 12.5 + row * 4));
    }
}

void DrawSwitch(QPainter& p, bool running)
{
    QColor track = running ? QColor(60, 170, 70) : QColor(150, 150, 150);
    p.setPen(QPen(track.darker(150), 1.2));
    p.setBrush(track);
    p.drawRoundedRect(QRectF(2, 9, 28, 14), 7, 7);
    p.setBrush(QColor(250, 250, 250));
    // The knob sits at x 23 when running and x 9 when stopped.
    p.drawEllipse(QPointF(running ? 23 : 9, 16), 5.5, 5.5);
}

void DrawSpinner(QPainter& p, int frame)
{
    // Two arrows chasing each other round a circle, a quarter of a half turn further on each frame.
    const QColor colour(40, 110, 200);
    const double radius = 10;
    p.translate(16, 16);
    for (int half = 0; half < 2; ++half)
    {
        // Frame 0 starts the two arcs at 30 and 210 degrees; each later frame subtracts 45, so
        // frame 3 starts them at -105 and 75, and every arc spans 110 degrees.
        double start = 30.0 + half * 180.0 - frame * 45.0;
        p.setPen(QPen(colour, 3.2, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(-radius, -radius, 2 * radius, 2 * radius), static_cast<int>(start * 16), 110 * 16);
        // The head sits at the arc's end angle; screen y grows downward, so the sine terms are
        // negated, and the triangle reaches 6 units along the arc and 5 either side across it.
        double end = (start + 110.0) * 3.14159265 / 180.0;
        QPointF tip(radius * std::cos(end), -radius * std::sin(end));
        QPointF along(-std::sin(end), -std::cos(end)); // the way the arc runs, on screen
        QPointF outward(std::cos(end), -std::sin(end));
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPolygon(QPolygonF({tip + along * 6.0, tip + outward * 5.0, tip - outward * 5.0}));
    }
}

void DrawText(QPainter& p, const QRectF& box, const QString& text, QColor colour, double size)
{
    // Qt substitutes a font when the family is missing; the pixel size is on the 32 grid and
    // scales with the icon.
    QFont font("DejaVu Sans");
    font.setBold(true);
    font.setPixelSize(static_cast<int>(size));
    p.setFont(font);
    p.setPen(colour);
    p.drawText(box, Qt::AlignCenter, text);
}

void DrawStop(QPainter& p)
{
    QPolygonF octagon;
    for (int i = 0; i < 8; ++i)
    {
        // Vertices start at 22.5 degrees and step 45, so the top, bottom and sides are flat;
        // radius 14 about the centre keeps the octagon within 2 to 30.
        double angle = (22.5 + 45.0 * i) * 3.14159265 / 180.0;
        octagon << QPointF(16 + 14 * std::cos(angle), 16 + 14 * std::sin(angle));
    }
    p.setPen(QPen(QColor(120, 10, 10), 1.2));
    p.setBrush(QColor(210, 30, 30));
    p.drawPolygon(octagon);
    DrawText(p, QRectF(2, 2, 28, 28), "STOP", Qt::white, 8);
}

void DrawMonitor(QPainter& p)
{
    p.setPen(QPen(QColor(60, 60, 70), 1.2));
    p.setBrush(QColor(30, 40, 60));
    p.drawRoundedRect(QRectF(3, 4, 26, 18), 1.5, 1.5);
    p.setBrush(QColor(110, 110, 120));
    p.drawRect(QRectF(13, 22, 6, 4));
    p.drawRect(QRectF(9, 26, 14, 2));
    p.setPen(QPen(QColor(80, 220, 90), 1.6));
    p.drawPolyline(
        QPolygonF({QPointF(6, 18), QPointF(11, 13), QPointF(15, 16), QPointF(20, 8), QPointF(26, 11)}));
}

void DrawCalendar(QPainter& p)
{
    p.setPen(QPen(QColor(90, 90, 90), 1.2));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3, 5, 22, 21));
    p.setBrush(QColor(200, 40, 40));
    p.drawRect(QRectF(3, 5, 22, 5));
    p.setPen(QPen(QColor(150, 150, 150), 1));
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col)
            p.drawPoint(QPointF(7 + col * 5, 14 + row * 4));
    p.setPen(QPen(QColor(40, 60, 120), 1.2));
    p.setBrush(QColor(230, 240, 255));
    p.drawEllipse(QPointF(23, 23), 7, 7);
    p.drawLine(QPointF(23, 23), QPointF(23, 18.5));
    p.drawLine(QPointF(23, 23), QPointF(26, 24.5));
}

void DrawInformation(QPainter& p)
{
    p.setPen(QPen(QColor(20, 70, 150), 1.2));
    p.setBrush(QColor(40, 110, 210));
    p.drawEllipse(QPointF(16, 16), 13, 13);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(16, 9.5), 2.2, 2.2);
    p.drawRoundedRect(QRectF(14, 13.5, 4, 11), 1, 1);
}

void DrawDocumentFolder(QPainter& p, bool tool)
{
    DrawFolder(p);
    if (tool)
    {
        p.setPen(QPen(QColor(90, 90, 100), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(11, 24), QPointF(21, 15));
        p.setPen(QPen(QColor(90, 90, 100), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(22.5, 13.5), 3.5, 3.5);
        return;
    }
    p.setPen(QPen(QColor(140, 140, 140), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(10, 4, 14, 18));
    p.setPen(QPen(QColor(90, 120, 180), 1.2));
    for (int row = 0; row < 3; ++row)
        p.drawLine(QPointF(12.5, 8.5 + row * 3.5), QPointF(21.5, 8.5 + row * 3.5));
}

void DrawMissingServer(QPainter& p)
{
    p.setPen(QPen(QColor(80, 80, 90), 1.2));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(2, 4, 24, 19));
    p.setBrush(QColor(50, 100, 190));
    p.drawRect(QRectF(2, 4, 24, 5));
    p.setPen(QPen(QColor(20, 110, 30), 1));
    p.setBrush(QColor(50, 170, 60));
    p.drawEllipse(QPointF(23, 23), 7.5, 7.5);
    p.setPen(QPen(Qt::white, 2.4));
    p.drawLine(QPointF(23, 19), QPointF(23, 27));
    p.drawLine(QPointF(19, 23), QPointF(27, 23));
}

void DrawApplication(QPainter& p)
{
    p.setPen(QPen(QColor(20, 50, 80), 1.2));
    p.setBrush(QColor(45, 93, 138));
    p.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
    p.setBrush(QColor(220, 230, 240));
    p.setPen(Qt::NoPen);
    for (int row = 0; row < 3; ++row)
        p.drawRoundedRect(QRectF(7, 7 + row * 6.5, 18, 4.5), 1.5, 1.5);
    p.setBrush(QColor(70, 210, 80));
    for (int row = 0; row < 3; ++row)
        p.drawEllipse(QPointF(22, 9.25 + row * 6.5), 1.3, 1.3);
}

void DrawIcon(QPainter& p, int32_t id)
{
    // Ids without a case draw nothing, giving a transparent icon.
    switch (id)
    {
    case IDI_APPLICATION_ICON:
        return DrawApplication(p);
    case IDI_BUTTON_IDLE:
        return DrawIdleButton(p);
    case IDI_BUTTON_STOPPING:
        return DrawStop(p);
    case IDI_MONITOR:
        return DrawMonitor(p);
    case IDI_CALENDAR:
        return DrawCalendar(p);
    case IDI_INFORMATION:
        return DrawInformation(p);
    case IDI_LIGHT_GREEN:
        return DrawLight(p, QColor(40, 190, 60));
    case IDI_LIGHT_RED:
        return DrawLight(p, QColor(220, 40, 40));
    case IDI_LIGHT_YELLOW:
        return DrawLight(p, QColor(240, 200, 30));
    case IDI_LIGHT_GREY:
        return DrawLight(p, QColor(170, 170, 170));
    case IDI_FOLDER_DOCUMENT:
        return DrawDocumentFolder(p, false);
    case IDI_FOLDER_TOOL:
        return DrawDocumentFolder(p, true);
    case IDI_SWITCH_STOPPED:
        return DrawSwitch(p, false);
    case IDI_SWITCH_RUNNING:
        return DrawSwitch(p, true);
    case IDI_CLIPBOARD:
        return DrawClipboard(p, false);
    case IDI_CLIPBOARD_LIST:
        return DrawClipboard(p, true);
    case IDI_SPINNER_1:
    case IDI_SPINNER_2:
    case IDI_SPINNER_3:
    case IDI_SPINNER_4:
        // The frame number is the id's offset from the first spinner id.
        return DrawSpinner(p, id - IDI_SPINNER_1);
    case IDI_SERVER_MISSING:
        return DrawMissingServer(p);
    default:
        return;
    }
}

class ShapeIconEngine : public QIconEngine
{
public:
    explicit ShapeIconEngine(int32_t id) : m_Id(id) {}

    // The state argument is ignored, so on and off draw alike; save and restore undo the opacity,
    // translate and scale for the caller.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.35);
        // The shape fills the largest centred square: for a 48 by 32 rect the side is 32, the
        // origin moves 8 right, and the scale is 1.
        int side = std::min(rect.width(), rect.height());
        painter->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
        painter->scale(side / 32.0, side / 32.0);
        DrawIcon(*painter, m_Id);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // Each pixmap is painted fresh at the asked size on a transparent fill.
        QPixmap image(size);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return image;
    }

    // A copy needs only the id, since the engine keeps no other state.
    QIconEngine* clone() const override { return new ShapeIconEngine(m_Id); }

private:
    int32_t m_Id;
};

} // namespace

QIcon GetToolboxIcon(int32_t iconId)
{
    // Icons are made once per id and kept for the program's life; QIcon copies share their engine,
    // so returning by value is cheap.
    static std::map<int32_t, QIcon> s_Cache;
    // Ids that FindIcon rejects give a null QIcon and are not cached.
    if (!FindIcon(iconId))
        return QIcon();
    auto it = s_Cache.find(iconId);
    if (it == s_Cache.end())
        it = s_Cache.emplace(iconId, QIcon(new ShapeIconEngine(iconId))).first;
    return it->second;
}

} // namespace nrv
