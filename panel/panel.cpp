#include "panel.h"

#include "detect.h"
#include "line_thread.h"
#include "port_lines.h"
#include "portmap.h"
#include "texts.h"

#include <algorithm>
#include <utility>

namespace {

// A transaction on a fast port ends well within a frame of the screen.
constexpr auto kFrame = std::chrono::milliseconds(16);
// An exchange this long is a slow port, not a busy machine.
constexpr auto kVerySlow = std::chrono::milliseconds(100);
// The bus going idle (two or three line operations) this long: a slow port.
constexpr auto kSlowIdle = std::chrono::milliseconds(2);

} // namespace

Panel::Panel(const PanelBuild &build, PanelView &view, Wake wake)
    : build_(build), view_(view), lines_(std::make_unique<LineThread>(std::move(wake)))
{
}

Panel::~Panel()
{
    lines_.reset();
}

const layout::Layout &Panel::layout() const
{
    return layout::LayoutOf(build_);
}

// The window before it is shown: both transactions of the six-port build
// are done and shown, whatever the port's speed.
void Panel::FormCreate()
{
    for (int n = 1; n <= build_.ports; ++n)
        view_.setPortTip(n, PortTip(n));
    setStatus({});
    auto idle = std::make_shared<std::chrono::steady_clock::duration>();
    onLines([this, idle] { OpenPortAtStart(build_, 2, idle.get()); },
            [this, idle] {
                learnSpeedFromIdle(*idle);
                showOpenResult(false);
            });
    view_.checkPort(2); // already checked: nothing fires
    settle();
    if (build_.moveSliderAtStart) {
        view_.setPosition(127);         // from 0: the change event runs the handler once
        ScrollBarPositionChange(127);   // (the view's setPosition does not fire it)
        ScrollBarPositionChange(127);   // and once more, directly
    }
    finishLines();
}

// On a fast port each position is sent as it comes, and shown before the
// handler returns. On a slow one a position that comes while a transaction
// is on the wire waits for it, and a later one takes its place: the chip
// follows the hand, and the last position is always sent.
void Panel::ScrollBarPositionChange(int position)
{
    if (slowPort() && onWire_ > 0) {
        waiting_ = position;
        return;
    }
    sendPosition(position);
    settle();
}

// Closes the port once what the user asked before has reached it.
void Panel::FormClose()
{
    finishLines();
    onLines([] { CLOSECOM(); }, [] {});
    finishLines();
}

void Panel::portButtonClicked(int n, bool wasChecked)
{
    if (!wasChecked || !port_.open)
        RadioButtonNClick(n);
}

// Another port, or the checked one again: close the open one, open this one
// and bring its bus to idle. No transaction: the chip there keeps its wiper
// and the labels their texts.
void Panel::RadioButtonNClick(int n)
{
    sendWaitingPosition(); // moved before the click: meant for the port open then
    auto idle = std::make_shared<std::chrono::steady_clock::duration>();
    onLines(
        [this, n, idle] {
            CLOSECOM();
            OPENCOM(portlines::specFor(n).c_str());
            const auto start = std::chrono::steady_clock::now();
            build_.bus.BusIdle();
            *idle = std::chrono::steady_clock::now() - start;
        },
        [this, idle] {
            learnSpeedFromIdle(*idle);
            showOpenResult(true);
        });
    view_.checkPort(n); // already checked
    settle();
}

Panel::PortState Panel::PortState::now()
{
    return {portlines::isOpen(), portlines::portNumber(), portlines::portAndDevice(portlines::Language::French),
            portlines::lastError(portlines::Language::French),
            portlines::describeDevice(portlines::device(), portlines::Language::French)};
}

// Runs `work` on the line thread after everything posted before it, then,
// on the view's thread, takes in the port's state and runs `then`.
void Panel::onLines(std::function<void()> work, std::function<void()> then)
{
    lines_->post([this, work = std::move(work), then = std::move(then)]() mutable -> LineThread::Then {
        work();
        return [this, state = PortState::now(), then = std::move(then)] {
            port_ = state;
            then();
        };
    });
}

// The red label shows the position most recently sent.
void Panel::sendPosition(int position)
{
    view_.setCommande(std::to_string(position));
    ++onWire_;
    const BusUnit &bus = build_.bus;
    lines_->post([this, &bus, position]() -> LineThread::Then {
        // The port it goes to: a click may have checked another button
        // since, whose port opens after this.
        const int port = portlines::portNumber();
        const bool wasOpen = portlines::isOpen();
        const WiperResult result = SetWiperChecked(bus, position);
        return [this, position, port, result, wasOpen, state = PortState::now()] {
            port_ = state;
            transactionDone(position, port, result, wasOpen);
        };
    });
}

void Panel::sendWaitingPosition()
{
    if (!waiting_)
        return;
    const int position = *waiting_;
    waiting_.reset();
    sendPosition(position);
}

// The values of `port`, the port the transaction was sent to: the green
// label shows only what its read-back returned.
void Panel::transactionDone(int position, int port, const WiperResult &result, bool wasOpen)
{
    --onWire_;
    // The exchange alone: the checks after a failed one wait on purpose.
    if (result.exchangeTime > kVerySlow)
        slowInARow_ = std::max(slowInARow_ + 1, 2);
    else
        slowInARow_ = result.exchangeTime > kFrame ? slowInARow_ + 1 : 0;
    showConfirme(std::to_string(result.confirmed));
    valuesFrom_ = port;
    showTransactionResult(position, result, wasOpen);
    if (onWire_ == 0)
        sendWaitingPosition();
}

// A port's speed, first told by the bus going idle after the open: two or
// three line operations, microseconds on a built-in port, milliseconds on a
// USB adapter. A slow port is then slow from its first move (potpanel4 runs
// no transaction at start), and the panel never waits on it; a fast one
// shows by its transactions as before. A machine busy enough to stretch two
// line operations past kSlowIdle only makes the first move go its slow way.
void Panel::learnSpeedFromIdle(std::chrono::steady_clock::duration idle)
{
    slowInARow_ = idle >= kSlowIdle ? 2 : 0;
}

// Slow: two exchanges in a row longer than a frame, or one longer than
// kVerySlow. One a little long may be the machine being busy; a slow
// adapter is slow every time. A port found fast again (one exchange within
// a frame) is fast from then on.
bool Panel::slowPort() const
{
    return slowInARow_ >= 2;
}

// On a fast port the panel waits for what it just asked, as if the handler
// had run it: the labels and the status line tell it when the handler
// returns. On a slow port it goes on, and the outcome is shown when it comes.
void Panel::settle()
{
    if (!slowPort())
        finishLines();
}

// Everything asked, a waiting position included, done and shown.
void Panel::finishLines()
{
    for (;;) {
        sendWaitingPosition();
        lines_->waitIdle();
        lines_->deliver();
        if (!waiting_ && !lines_->busy())
            return;
    }
}

void Panel::deliver()
{
    lines_->deliverWoken();
}

void Panel::showConfirme(const std::string &text, const std::string &tooltip)
{
    view_.setConfirme(text, tooltip);
}

// After an open: why it failed, or, after a port change, that the values
// shown were not written to this port.
void Panel::showOpenResult(bool portChanged)
{
    if (!port_.open) {
        link_ = Link::OpenFailed;
        setStatus(texts::cannotOpen(port_.error));
        return;
    }
    link_ = Link::Open;
    if (!portChanged) {
        setStatus({});
        return;
    }
    if (valuesFrom_ == 0)
        setStatus(texts::nothingWrittenYet(port_.where));
    else if (valuesFrom_ != port_.number)
        setStatus(texts::valuesFromOtherPort(valuesFrom_, port_.where));
    else
        setStatus(texts::valuesFromBeforeReopen(port_.where));
}

void Panel::showTransactionResult(int position, const WiperResult &result, bool wasOpen)
{
    if (wasOpen && !port_.open)
        link_ = Link::Lost;
    if (!port_.open) {
        setStatus(link_ == Link::Lost ? texts::portLost(port_.error) : texts::cannotOpen(port_.error, texts::notRead()));
    } else if (!isConfirmed(result, position)) {
        const std::string cause = whyNotConfirmed(result, position).fr;
        setStatus(texts::notConfirmed(port_.where, cause, !result.chipAnswered() || result.dataLineLow), cause);
    } else {
        setStatus({});
    }
}

void Panel::setStatus(const std::string &text, const std::string &cause)
{
    status_ = {text, cause, text.empty() ? std::string() : port_.device};
    view_.setStatus(status_);
}

DeviceMenu Panel::deviceMenu(int n) const
{
    return DeviceMenuOf(n, view_.checkedPort() == n);
}

std::string Panel::portTip(int n) const
{
    return PortTip(n);
}

void Panel::menuChosen(int n, const MenuItem &item, const std::string &typed)
{
    switch (item.does) {
    case MenuItem::Does::Device:
        choosePortDevice(n, item.device);
        break;
    case MenuItem::Does::OtherDevice:
        // Checked where it was typed; checked again here, for a view that
        // did not.
        if (OtherDeviceProblem(typed).empty())
            choosePortDevice(n, TrimmedDevice(typed));
        break;
    case MenuItem::Does::DefaultDevice:
        choosePortDevice(n, std::nullopt);
        break;
    case MenuItem::Does::Detect:
        detectInterface(n);
        break;
    case MenuItem::Does::Nothing:
        break;
    }
}

namespace {

// "Détecter l'interface" runs on the port for up to a few seconds: a busy
// cursor meanwhile, gone whatever happens once its outcome is shown (or
// dropped).
class Busy {
public:
    explicit Busy(PanelView &view) : view_(view) { view_.setBusy(true); }
    ~Busy() { view_.setBusy(false); }
    Busy(const Busy &) = delete;
    Busy &operator=(const Busy &) = delete;

private:
    PanelView &view_;
};

} // namespace

// Finds the line profile of the interface on the open port N (which lines
// it inverts, how late CTS follows the data line), saves it for port N and
// says what came of it. The port goes on with the profile found, saved or
// not; when none works it keeps the one it had.
void Panel::detectInterface(int n)
{
    // After what the user asked before. On a fast port the panel waits for
    // it all, detection included, as for a move; on a slow one it goes on,
    // and the outcome is shown when it comes.
    sendWaitingPosition();
    settle();
    const std::string where = port_.where;
    setStatus(texts::detecting(where));
    auto busy = std::make_shared<Busy>(view_);
    struct Outcome {
        Detection found;
        bool saved = false;
        portlines::Cause why;
    };
    auto outcome = std::make_shared<Outcome>();
    onLines(
        [this, n, outcome] {
            outcome->found = DetectInterface(build_.bus);
            if (outcome->found.outcome == Detection::Outcome::Found)
                outcome->saved = portlines::saveProfile(n, outcome->found.profile, outcome->why);
        },
        [this, n, where, wasOpen = port_.open, outcome, busy] {
            showDetection(n, where, wasOpen, outcome->found, outcome->saved, outcome->why.fr);
        });
    settle();
}

// What detection found on port N, in the status line.
void Panel::showDetection(int n, const std::string &where, bool wasOpen, const Detection &found, bool saved,
                          const std::string &whyNotSaved)
{
    switch (found.outcome) {
    case Detection::Outcome::Found:
        // The value read back before was read through the wrong profile:
        // it confirms nothing, and goes.
        showConfirme("?", texts::nothingWrittenWithProfile());
        view_.setPortTip(n, PortTip(n));
        setStatus(texts::profileFound(where, found.profile.describe().fr, n, saved, whyNotSaved, found.chip.pins));
        break;
    case Detection::Outcome::NoneWorks:
        setStatus(texts::noProfileWorks(where, found.cause.fr), found.cause.fr);
        break;
    case Detection::Outcome::PortFailed:
        if (wasOpen && !port_.open)
            link_ = Link::Lost;
        setStatus(texts::cannotDetect(found.cause.fr, port_.open));
        break;
    }
}

// Saves the device of port N (none: the default), and reopens the port on
// it when it is the checked one and no variable overrides the choice, as a
// click on its button does. Other ports only save.
void Panel::choosePortDevice(int n, const std::optional<std::string> &device)
{
    finishLines(); // the map changes once the wire is free
    portlines::Cause why;
    if (!(device ? portlines::saveDevice(n, *device, why) : portlines::forgetDevice(n, why))) {
        setStatus(texts::notSaved(why.fr));
        return;
    }
    view_.setPortTip(n, PortTip(n));
    if (view_.checkedPort() == n && portlines::chooseDevice(n).source != portlines::DeviceSource::Environment)
        RadioButtonNClick(n);
}
