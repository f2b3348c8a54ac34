#pragma once

#include <functional>
#include <optional>

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace nrv
{

struct ControlSpec;

// An edit field whose pastes (keys, context menu, middle click) go through a filter that may change the text
// or refuse it. Without a filter it pastes as usual.
class FilteredLineEdit : public QLineEdit
{
public:
    using Filter = std::function<std::optional<QString>(const QString& text, int selStart, int selEnd)>;

    explicit FilteredLineEdit(QWidget* parent) : QLineEdit(parent) {}
    void SetPasteFilter(Filter filter, std::function<void()> pasted);
    // Pastes the clipboard's text through the filter; false when nothing was inserted.
    bool PasteThroughFilter(QClipboard::Mode mode = QClipboard::Clipboard);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Filter m_Filter;
    std::function<void()> m_Pasted;
};

// A label that can report clicks and shorten a long text in its middle.
class NotifyLabel : public QLabel
{
public:
    NotifyLabel(QWidget* parent, bool elide) : QLabel(parent), m_Elide(elide) {}
    std::function<void()> m_Clicked;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_Elide;
};

// A group box drawn as the dialog's layout expects: the frame starts half a line below the box's top and the
// title sits on the frame line, so the first row inside clears both.
class TitledFrame : public QWidget
{
public:
    TitledFrame(const QString& title, QWidget* parent) : QWidget(parent), m_Title(title) {}
    QString Title() const { return m_Title; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_Title;
};

// The widget for one row of the control table (status bar rows give null: the window owns its status bar).
QWidget* CreateControlWidget(const ControlSpec& spec, QWidget* parent);

} // namespace nrv
