#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QStatusBar>
#include <QTimer>

#include "toolbox/ControlTable.h"
#include "toolbox/FriendlyDialog.h"
#include "toolbox/qt/QtBackend.h"

class QAction;

namespace nrv
{

inline QString ToQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline String ToString(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    return String(utf8.constData(), static_cast<size_t>(utf8.size()));
}

// The top-level window: a close request goes to the dialog instead of closing it.
class ToolboxMainWindow : public QMainWindow
{
public:
    std::function<bool()> m_CloseRequested;

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The area under the menu that holds the controls; reports its size changes.
class ClientArea : public QWidget
{
public:
    explicit ClientArea(QWidget* parent) : QWidget(parent) {}
    std::function<void(QSize)> m_Resized;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

struct QtBackend::Impl
{
    std::unique_ptr<QApplication> m_OwnedApplication;
    FriendlyDialog* m_Dialog = nullptr;
    std::unique_ptr<ToolboxMainWindow> m_Window;
    ClientArea* m_Client = nullptr;
    QWidget* m_StatusParts = nullptr;
    std::map<int32_t, QWidget*> m_Widgets;
    std::map<int32_t, QRect> m_CreationRects;
    std::map<int32_t, uint32_t> m_Anchors;
    std::map<int32_t, int32_t> m_Icons;
    std::map<int32_t, Timestamp> m_Pickers;
    // The text of each log view as the program gave it (the view itself shows lines without carriage
    // returns).
    std::map<int32_t, std::string> m_LogTexts;
    std::map<int32_t, QAction*> m_MenuActions;
    std::map<int32_t, bool> m_MenuChecks;
    std::map<int32_t, QTimer*> m_Timers;
    MessageBoxScript* m_BoxScript = nullptr;
    ChooserScript* m_FolderScript = nullptr;
    ChooserScript* m_FileScript = nullptr;
    std::vector<String>* m_DesktopRecorder = nullptr;
    // Boxes and choosers run a nested event loop, in which the timers keep firing. A box asked for meanwhile,
    // or by a timer's handler, waits in the queue: a handler never waits for the operator, and boxes never
    // stack.
    struct QueuedBox
    {
        String m_Text;
        String m_Caption;
        uint32_t m_Type = 0;
    };
    int m_ModalDepth = 0;
    int m_TimerDepth = 0;
    std::deque<QueuedBox> m_QueuedBoxes;
    std::vector<String> m_OpenBoxes;
    bool m_QueueScheduled = false;
    const std::atomic<bool>* m_StopFlag = nullptr;
    FormScript* m_FormScript = nullptr;
    // Set while the program changes a widget, whose signals then are not the operator's.
    bool m_Updating = false;
    bool m_Closed = false;
    QSize m_CreationClient;
    int m_UnitX = 6;
    int m_UnitY = 13;

    QWidget* Find(int32_t id, const char* operation) const;
    template <typename T> T* FindAs(int32_t id, const char* operation) const
    {
        auto* widget = qobject_cast<T*>(Find(id, operation));
        return widget;
    }
    QRect ToPixels(const DialogRect& rect) const;
    void Notify(int32_t id, int32_t code);

    // Window building (QtWindow.cpp).
    void ComputeDialogUnits();
    void BuildWindow();
    void BuildMenu();
    void ApplyTabOrder();
    QWidget* PlaceControl(const ControlSpec& spec);
    void ConnectControl(const ControlSpec& spec, QWidget* widget);
    void ConnectEdit(const ControlSpec& spec, QWidget* widget);
    void ClickRadio(int32_t id);
    void UntickRadioGroup(int32_t id);
    void ApplyAnchors(QSize client);
    void ShowIcon(int32_t id, int32_t iconId);
    void ShowPicker(int32_t id);
    void OnPickerEdited(int32_t id, int msOfDay);
    void RunModal(const std::function<void()>& show);
    bool IsStopping() const { return m_StopFlag && m_StopFlag->load(); }
    // Boxes (QtBackendDesktop.cpp).
    int32_t ShowBoxNow(const QueuedBox& box);
    int32_t QueueBox(const QueuedBox& box);
    void ScheduleQueuedBoxes();
    void ShowQueuedBoxes();
    void RunTimer(int32_t timerId);
};

} // namespace nrv
