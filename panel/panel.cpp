#include "panel.h"

#include "detect.h"
#include "line_thread.h"
#include "port_lines.h"
#include "portmap.h"
#include "sim_backend.h"
#include "texts.h"

#include <algorithm>
#include <utility>

Panel::Panel(const PanelBuild &build, PanelView &view, Wake wake)
    : build_(build), view_(view),
      speed_({build.exchangeOperations, build.exchangeReads, build.exchangeWaits}),
      lines_(std::make_unique<LineThread>(std::move(wake)))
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

// The window before it is shown: COM2 open and its bus idle. Both
// transactions of the six-port build are done and shown too on a fast port;
// on a port known to be slow by then they follow on the line thread while
// the window shows, as every later move does.
void Panel::FormCreate()
{
    for (int n = 1; n <= build_.ports; ++n)
        view_.setPortTip(n, PortTip(n));
    setStatus({});
    auto how = std::make_shared<Opened>();
    onLines([this, how] { *how = openPort(2); },
            [this, how] {
                opened(*how);
                showOpenResult(false);
            });
    check(2); // already checked: nothing fires
    finishLines();
    if (build_.moveSliderAtStart) {
        view_.setPosition(127); // from 0: the change event runs the handler once
        if (slowPort()) {
            // Both on the wire, whatever the user does before they end.
            sendPosition(127);
            sendPosition(127);
        } else {
            ScrollBarPositionChange(127); // (the view's setPosition does not fire it)
            ScrollBarPositionChange(127); // and once more, directly
        }
    }
    settle();
}

// On a fast port each position is sent as it comes, and shown before the
// handler returns. On a slow one a position that comes while a transaction
// is on the wire waits for it, and a later one takes its place: the chip
// follows the hand, and the last position is always sent.
void Panel::ScrollBarPositionChange(int position)
{
    if (goesOn() && onWire_ > 0) {
        waiting_ = position;
        return;
    }
    sendPosition(position);
    settle();
}

// Both views turn the wheel by this one rule, the one a Qt scroll bar
// follows: a notch is 120, whole small steps move, the rest waits for the
// next turn the same way.
void Panel::sliderWheel(int position, int towardEnd, int linesPerNotch, bool byPage)
{
    const layout::Slider &slider = layout().slider;
    const double notches = towardEnd / 120.0;
    int steps = 0;
    if (byPage) {
        steps = std::clamp(int(notches * slider.largeStep), -slider.largeStep, slider.largeStep);
        wheelSteps_ = 0;
    } else {
        if (wheelSteps_ * notches < 0)
            wheelSteps_ = 0; // turned back
        wheelSteps_ += notches * linesPerNotch * slider.smallStep;
        steps = std::clamp(int(wheelSteps_), -slider.largeStep, slider.largeStep);
        wheelSteps_ -= int(wheelSteps_);
        if (steps == 0) {
            // Less than a step: kept, unless the slider is at that end.
            if ((wheelSteps_ > 0 && position >= slider.maximum) || (wheelSteps_ < 0 && position <= slider.minimum))
                wheelSteps_ = 0;
            return;
        }
    }
    const int moved = std::clamp(position + steps, slider.minimum, slider.maximum);
    if (moved == position) {
        wheelSteps_ = 0;
        return;
    }
    view_.setPosition(moved);
    ScrollBarPositionChange(moved);
}

// Closes the port once what the user asked before has reached it: the
// window goes first, so that nobody waits on a window that stopped
// answering.
void Panel::FormClose()
{
    view_.hideWindow();
    finishLines();
    onLines([] { CLOSECOM(); }, [] {});
    finishLines();
}

void Panel::portButtonClicked(int n)
{
    const bool wasChecked = n == checked_;
    check(n);
    if (!wasChecked || !port_.open)
        RadioButtonNClick(n);
}

// The keyboard of the platform the window comes from: the Windows dialog
// manager moves within a group of auto radio buttons with the arrow keys,
// Down and Right to the next button, Up and Left to the one before,
// wrapping around at the group's ends (GetNextDlgGroupItem goes from the
// last control of a group to its first and back), and clicks the button
// it lands on unless it is checked already. So Up on COM1 checks the last
// port and opens it, Down on the last checks COM1: both views do that.
int Panel::portArrow(int n, bool back)
{
    const int ports = build_.ports;
    const int to = (n - 1 + (back ? ports - 1 : 1)) % ports + 1;
    if (to != checked_)
        portButtonClicked(to);
    return to;
}

void Panel::check(int n)
{
    checked_ = n;
    view_.checkPort(n);
}

// Another port, or the checked one again: close the open one, open this one
// and bring its bus to idle. No transaction: the chip there keeps its wiper
// and the labels their texts.
void Panel::RadioButtonNClick(int n)
{
    sendWaitingPosition(); // moved before the click: meant for the port open then
    auto how = std::make_shared<Opened>();
    onLines(
        [this, n, how] {
            CLOSECOM();
            *how = openPort(n);
        },
        [this, how] {
            opened(*how);
            showOpenResult(true);
        });
    check(n); // already checked
    settle();
}

// On the line thread: opens port N as at start-up (OPENCOM, TXD(1) in the
// six-port build, the bus to idle), and tells what a line operation costs
// there: what the simulated bus is told to take, or what the bus going idle
// took (a few line operations: microseconds on a built-in port,
// milliseconds on a USB adapter).
Panel::Opened Panel::openPort(int n) const
{
    std::chrono::steady_clock::duration idle{};
    OpenPortAtStart(build_, n, &idle);
    // The bus port N last simulated stays behind once the port opens a real
    // device: only a port open on "sim" now is told its speed by it.
    const bool simulated = portlines::isOpen() && portlines::isSimDevice(portlines::device());
    if (const sim::Bus *bus = simulated ? portlines::simBusOn(n) : nullptr)
        return {std::chrono::microseconds(bus->options().latencyMicroseconds)};
    return {idle / build_.idleOperations};
}

// The speed of the port just opened, from what its exchanges will cost. A
// slow port is then slow from its first move (potpanel4 runs no transaction
// at start), and the panel never waits on it. A machine busy enough to
// stretch the bus going idle only makes the first move go its slow way.
void Panel::opened(const Opened &how)
{
    speed_.opened(how.perOperation, port_.readDelay);
}

Panel::PortState Panel::PortState::now()
{
    return {portlines::isOpen(),
            portlines::portNumber(),
            portlines::portAndDevice(portlines::Language::French),
            portlines::lastError(portlines::Language::French),
            portlines::describeDevice(portlines::device(), portlines::Language::French),
            portlines::fastPathUsed(),
            std::chrono::microseconds(portlines::isOpen() ? portlines::profile().readDelayUs : 0)};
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
    const bool afterDetection = detecting_ > 0;
    lines_->post([this, &bus, position, afterDetection]() -> LineThread::Then {
        // The port it goes to: a click may have checked another button
        // since, whose port opens after this.
        const int port = portlines::portNumber();
        const bool wasOpen = portlines::isOpen();
        const WiperResult result = SetWiperChecked(bus, position);
        // Under the profile it ran with, here: the next job may change it.
        std::string cause = isConfirmed(result, position) ? std::string() : whyNotConfirmed(result, position).fr;
        return [this, position, port, result, cause = std::move(cause), wasOpen, afterDetection,
                state = PortState::now()] {
            port_ = state;
            transactionDone(position, port, result, cause, wasOpen, afterDetection);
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
void Panel::transactionDone(int position, int port, const WiperResult &result, const std::string &cause,
                            bool wasOpen, bool afterDetection)
{
    --onWire_;
    // The exchange alone: the checks after a failed one wait on purpose.
    speed_.exchanged(result.exchangeTime);
    showConfirme(std::to_string(result.confirmed));
    valuesFrom_ = port;
    showTransactionResult(position, result, cause, wasOpen, afterDetection);
    if (onWire_ == 0)
        sendWaitingPosition();
}

bool Panel::slowPort() const
{
    return speed_.slow();
}

// The panel goes on without waiting for the wire: on a slow port, and while
// a detection runs on any port.
bool Panel::goesOn() const
{
    return slowPort() || detecting_ > 0;
}

// On a fast port the panel waits for what it just asked, as if the handler
// had run it: the labels and the status line tell it when the handler
// returns. On a slow port it goes on, and the outcome is shown when it comes.
void Panel::settle()
{
    if (!goesOn())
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

// A transaction asked while a detection ran says nothing where all went
// well: the detection's outcome stays until the next move.
void Panel::showTransactionResult(int position, const WiperResult &result, const std::string &cause, bool wasOpen,
                                  bool afterDetection)
{
    if (wasOpen && !port_.open)
        link_ = Link::Lost;
    if (!port_.open) {
        setStatus(link_ == Link::Lost ? texts::portLost(port_.error) : texts::cannotOpen(port_.error, texts::notRead()));
    } else if (!cause.empty()) {
        setStatus(texts::notConfirmed(port_.where, cause, !result.chipAnswered() || result.dataLineLow), cause);
    } else if (!afterDetection) {
        setStatus({});
    }
}

// While a detection runs its status stays until its outcome comes: what
// the jobs before it tell then is outdated by it.
void Panel::setStatus(const std::string &text, const std::string &cause)
{
    if (detecting_ > 0)
        return;
    status_ = {text, cause, text.empty() ? std::string() : port_.device,
               text.empty() && port_.open && port_.fast ? texts::runsFast(port_.where) : std::string()};
    view_.setStatus(status_);
}

DeviceMenu Panel::deviceMenu(int n) const
{
    return DeviceMenuOf(n, checked_ == n);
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
    // After what the user asked before; it takes longer than a frame on
    // any port (a tenth of a second for CTS to settle at least), so the
    // panel goes on, and the outcome is shown when it comes.
    sendWaitingPosition();
    setStatus(texts::detecting(whereFor(n)));
    ++detecting_;
    auto busy = std::make_shared<Busy>(view_);
    struct Outcome {
        std::string where; // the port it ran on, as it stood then
        bool wasOpen = false;
        Detection found;
        bool saved = false;
        portlines::Cause why;
    };
    auto outcome = std::make_shared<Outcome>();
    onLines(
        [this, n, outcome] {
            outcome->where = portlines::portAndDevice(portlines::Language::French);
            outcome->wasOpen = portlines::isOpen();
            outcome->found = DetectInterface(build_.bus);
            if (outcome->found.outcome == Detection::Outcome::Found)
                outcome->saved = portlines::saveProfile(n, outcome->found.profile, outcome->why);
        },
        [this, n, outcome, busy] {
            --detecting_;
            if (outcome->found.outcome == Detection::Outcome::Found)
                speed_.profileChanged(port_.readDelay);
            showDetection(n, outcome->where, outcome->wasOpen, outcome->found, outcome->saved, outcome->why.fr);
        });
}

// "COM3 (/dev/ttyUSB0)": port N and the device it opens, as the messages
// name them, before the line thread has opened it.
std::string Panel::whereFor(int n) const
{
    return "COM" + std::to_string(n) + " ("
        + portlines::describeDevice(portlines::deviceFor(n), portlines::Language::French) + ")";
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
    // Behind what is on the wire, as a click on a port is: the map changes
    // once the wire is free, and the window does not wait for it.
    sendWaitingPosition();
    const bool checked = checked_ == n;
    struct Outcome {
        bool saved = false;
        portlines::Cause why;
        std::optional<Opened> reopened;
    };
    auto outcome = std::make_shared<Outcome>();
    onLines(
        [this, n, device, checked, outcome] {
            outcome->saved = device ? portlines::saveDevice(n, *device, outcome->why)
                                    : portlines::forgetDevice(n, outcome->why);
            if (outcome->saved && checked
                && portlines::chooseDevice(n).source != portlines::DeviceSource::Environment) {
                CLOSECOM();
                outcome->reopened = openPort(n);
            }
        },
        [this, n, outcome] {
            if (!outcome->saved) {
                setStatus(texts::notSaved(outcome->why.fr));
                return;
            }
            view_.setPortTip(n, PortTip(n));
            if (outcome->reopened) {
                opened(*outcome->reopened);
                showOpenResult(true);
            }
        });
    settle();
}
