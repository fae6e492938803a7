// The window's behaviour, without a toolkit: the form TForm1 of Unit1 as
// both builds run it, with its four handlers, the port buttons' menus, the
// line thread and the status line. A view (PanelView) shows it and feeds it
// the user's actions; the Qt view is window/, a Win32 view stands beside it.
//
// Every member runs on the view's thread. Line operations run on the
// panel's line thread; on a fast port the panel waits for them, as if the
// handler had run them, and shows their outcome before the handler
// returns; on a slow port (a USB adapter) it goes on, and shows the outcome
// once the line thread wakes the view and the view calls deliver().
#pragma once

#include "builds.h"
#include "device_menu.h"
#include "layout.h"
#include "panel_view.h"
#include "port_speed.h"
#include "wiper.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct Detection;
class LineThread;

class Panel {
public:
    // Called on the line thread when an outcome waits for deliver(), at
    // most once until deliver() runs. The view queues a call to deliver()
    // on its own thread (Qt: QMetaObject::invokeMethod with
    // Qt::QueuedConnection; Win32: PostMessage) and returns at once: it
    // must not call into the panel from there.
    using Wake = std::function<void()>;

    // Nothing runs on the lines before FormCreate().
    Panel(const PanelBuild &build, PanelView &view, Wake wake);
    // What is still queued on the line thread runs; what it tells is not
    // shown.
    ~Panel();
    Panel(const Panel &) = delete;
    Panel &operator=(const Panel &) = delete;

    const PanelBuild &build() const { return build_; }
    const layout::Layout &layout() const;

    // Once the view has built its controls from the layout and bound its
    // events, before it shows: opens COM2 and brings the bus to idle; the
    // six-port build then sets the slider to 127 and sends it twice (once
    // for the change event, once by a direct call). Done and shown when it
    // returns on a fast port; on a port known to be slow once open, the two
    // transactions follow on the line thread while the window shows.
    void FormCreate();
    // The slider's change event: once per new position, whoever set it,
    // every tracked position while the thumb is dragged.
    void ScrollBarPositionChange(int position);
    // The mouse wheel over the slider, which stands at `position`: turned
    // `towardEnd` 120ths of a notch toward 255 (down, or to the right;
    // negative: up, or to the left). A notch moves `linesPerNotch` small
    // steps (the desktop's setting), a page with `byPage` (Ctrl or Shift
    // held, or a desktop set to a page a notch); never more than a page at
    // once. Parts of a notch add up, until the wheel turns back or the
    // slider is at that end. A new position goes to the slider and to the
    // change event.
    void sliderWheel(int position, int towardEnd, int linesPerNotch, bool byPage);
    // Port N chosen: close the open port, open port N, TXD(1) in the
    // six-port build, bus to idle. No transaction: the chip there keeps its
    // wiper, the labels their texts.
    void RadioButtonNClick(int n);
    // The window closes: it is hidden first; once what the user asked has
    // reached the wire, the port is closed.
    void FormClose();

    // The user pressed port button N (mouse or Space), whatever the view's
    // control shows now: the panel checks it, and runs RadioButtonNClick
    // where it was not the checked one, or where it was but its port is not
    // open (its open failed or its device was lost): that is how a port is
    // tried again. The view shows the check it is told (checkPort).
    void portButtonClicked(int n);
    // An arrow key on port button N, the one with the focus (checked or
    // not): Up and Left go back (`back`), Down and Right on. Returns the
    // button it goes to, now checked as by a press; the view moves the
    // focus there.
    int portArrow(int n, bool back);
    // The port button checked, as the panel last told the view.
    int checkedPort() const { return checked_; }

    // Port N's menu, as it stands now.
    DeviceMenu deviceMenu(int n) const;
    // An item of port N's menu was chosen; `typed` is the device typed in
    // for OtherDevice (the view asks for it, OtherDevicePromptFor() and
    // OtherDeviceProblem() say how). A choice is saved at once; for the
    // checked port it reopens the port on the new device (unless a variable
    // overrides it); Detect runs the detection.
    void menuChosen(int n, const MenuItem &item, const std::string &typed = {});
    // Port N's tooltip, as it stands now.
    std::string portTip(int n) const;

    // On the view's thread, in answer to a wake: shows the outcomes that
    // came.
    void deliver();

    // The whole status text, before any shortening.
    const std::string &statusText() const { return status_.text; }

private:
    // The port as the line library told it after a job on the line thread:
    // worked out there, inside the job, and handed over as a value.
    struct PortState {
        bool open = false;
        int number = 0;     // N of the port last opened
        std::string where;  // "COM2 (/dev/ttyUSB0)"
        std::string error;  // the line library's last error, in French
        std::string device; // the device, as the messages name it
        bool fast = false;  // a COM port run as its FTDI chip in bit-bang (port_lines.h)
        PortSpeed::Duration readDelay{}; // the profile's, before each read of CTS
        static PortState now(); // on the line thread
    };
    // How the checked port stands, as the status line tells it.
    enum class Link { Open, OpenFailed, Lost };
    // What an open tells of the port's speed.
    struct Opened {
        PortSpeed::Duration perOperation{};
    };

    void onLines(std::function<void()> work, std::function<void()> then);
    void sendPosition(int position);
    void sendWaitingPosition();
    void transactionDone(int position, int port, const WiperResult &result, const std::string &cause, bool wasOpen,
                         bool afterDetection);
    Opened openPort(int n) const; // on the line thread
    void opened(const Opened &how);
    bool slowPort() const;
    bool goesOn() const;
    void settle();
    void finishLines();
    void check(int n);

    void showConfirme(const std::string &text, const std::string &tooltip = {});
    void showOpenResult(bool portChanged);
    void showTransactionResult(int position, const WiperResult &result, const std::string &cause, bool wasOpen,
                               bool afterDetection);
    void setStatus(const std::string &text, const std::string &cause = {});

    void detectInterface(int n);
    void showDetection(int n, const std::string &where, bool wasOpen, const Detection &found, bool saved,
                       const std::string &whyNotSaved);
    std::string whereFor(int n) const;
    void choosePortDevice(int n, const std::optional<std::string> &device);

    const PanelBuild &build_;
    PanelView &view_;
    PortState port_;
    int onWire_ = 0;             // transactions posted whose outcome is not shown yet
    std::optional<int> waiting_; // on a slow port: the position to send once the wire is free
    double wheelSteps_ = 0;      // small steps the wheel turned, not moved yet
    PortSpeed speed_;
    int detecting_ = 0;          // detections posted whose outcome is not shown yet
    Link link_ = Link::Open;
    int checked_ = 0;            // the port button checked: the one whose port is open, or failed to

    int valuesFrom_ = 0;         // port the values shown were written to, 0 before any
    Status status_;
    std::unique_ptr<LineThread> lines_; // last: its jobs speak to the rest
};
