// What the panel asks of a view: the toolkit's controls, told what to show.
// A view holds no decision of its own: it turns the user's actions into the
// panel's handlers (Panel) and shows what the panel tells it here. Every
// call comes on the view's own thread. Texts are UTF-8.
#pragma once

#include <functional>
#include <string>

// What the status line below the slider shows. Empty text: all is well.
struct Status {
    std::string text;   // the whole message: the tooltip, a copy and a screen reader get it all
    std::string cause;  // the part that says what went wrong, within `text`; empty: none
    std::string device; // the device as `text` names it; empty: none
    std::string tip;    // the tooltip while `text` is empty: how the port runs where worth telling; empty: none
    // Where `text` does not fit, ShortenedStatus() shortens `device` in
    // its middle first, never to fewer than kLeastDeviceChars characters
    // (half its start, half its end); then what follows `cause`, so that
    // the cause shows whole; then what follows the device, in its middle;
    // then the text itself, in its middle: the end, which says what to do,
    // always shows.
    static constexpr int kLeastDeviceChars = 24;
};

// A view's measure of its status line: whether `text` (UTF-8) shows whole
// there, wrapped as the line wraps it, in its font.
using StatusFits = std::function<bool(const std::string &text)>;

// What the status line shows of `status`, by the rule above, for every
// view: the text whole where `fits` takes it; else shortened, each
// shortened part keeping its first and last characters around "…".
std::string ShortenedStatus(const Status &status, const StatusFits &fits);

class PanelView {
public:
    virtual ~PanelView() = default;

    // LabelCommande: the position last sent.
    virtual void setCommande(const std::string &text) = 0;
    // LabelConfirme: the value read back, and its tooltip (empty: none).
    virtual void setConfirme(const std::string &text, const std::string &tooltip) = 0;
    // The slider to `position` without its change event: the panel runs the
    // handler itself where it means to.
    virtual void setPosition(int position) = 0;
    // RadioButtonN checked, the others unchecked, without any click event.
    // The panel owns the check: a view shows this, whatever its own
    // control did at a press.
    virtual void checkPort(int n) = 0;
    // Port button N's tooltip.
    virtual void setPortTip(int n, const std::string &tip) = 0;
    virtual void setStatus(const Status &status) = 0;
    // A run on the wire that blocks the window starts (true) or ends: a busy
    // cursor meanwhile; on true the window is drawn again first, so that the
    // status line and where a menu stood show before the run.
    virtual void setBusy(bool busy) = 0;
    // The window closes: it goes from the screen now, before the panel
    // waits for what is still on the wire.
    virtual void hideWindow() = 0;
};
