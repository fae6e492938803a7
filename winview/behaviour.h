// What the window does when the user acts, and what it shows: the view
// calls in here and shows what it is told through WindowView.
#pragma once

#include "builds.h"

#include <optional>
#include <string>
#include <vector>

namespace winview {

// What the behaviour asks of the window.
class WindowView {
public:
    virtual ~WindowView() = default;
    virtual void showCommanded(const std::string &text) = 0;
    virtual void showConfirmed(const std::string &text) = 0;
    virtual void showStatus(const std::string &text) = 0;
    virtual void checkPort(int n) = 0;        // silently: no click follows
    virtual void setPosition(int position) = 0; // silently
    virtual void busy(bool on) = 0;           // a wait cursor while the wire is held
};

// One line of a port's menu.
struct MenuEntry {
    enum class Kind { Note, Choice, Separator, Detect };
    Kind kind;
    std::string text;
    bool checked = false;
    bool enabled = true;
    // What choosing it does: a device, the default name (no device), or
    // another device the user types in.
    enum class Device { Path, Default, Typed } device = Device::Path;
    std::string path;
};

class Behaviour {
public:
    Behaviour(const PanelBuild &build, WindowView &view);

    void start();                  // the window is built, not yet shown
    void positionChanged(int position);
    void portClicked(int n, bool wasChecked);
    void close();

    std::string portTip(int n) const;
    std::vector<MenuEntry> portMenu(int n, bool checked) const;
    void deviceChosen(int n, const std::optional<std::string> &device);
    void detect(int n);

    // The typed-device dialog: its title, prompt, starting text, and why a
    // text typed in is refused (empty when it is taken).
    std::string typedTitle(int n) const;
    std::string typedPrompt() const;
    std::string typedStart(int n) const;
    std::string typedProblem(const std::string &device) const;

private:
    void send(int position);
    void showOpen();

    const PanelBuild &build_;
    WindowView &view_;
    int checked_ = 2;
};

} // namespace winview
