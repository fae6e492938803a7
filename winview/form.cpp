#include "form.h"

#include "device_menu.h"
#include "layout.h"
#include "panel.h"
#include "panel_view.h"
#include "resources.h"
#include "texts.h"

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace winview {

namespace {

std::wstring wide(const std::string &text)
{
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size);
    return out;
}

std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

COLORREF colour(layout::Colour c) { return RGB(c.red, c.green, c.blue); }

// Control identifiers: clear of IDOK and IDCANCEL, which the dialog
// keyboard sends for Enter and Escape.
constexpr int kFirstId = 100;
// The line thread has an outcome for the panel (Panel::Wake).
constexpr UINT kDeliver = WM_APP + 1;

const wchar_t kFormClass[] = L"TForm1";
const wchar_t kApplicationClass[] = L"TApplication";

class Form final : public PanelView {
public:
    explicit Form(const PanelBuild &build);
    ~Form() override;
    Form(const Form &) = delete;
    Form &operator=(const Form &) = delete;

    bool create(HINSTANCE instance);
    int run();

    // PanelView
    void setCommande(const std::string &text) override { SetWindowTextW(commande_, wide(text).c_str()); }
    void setConfirme(const std::string &text, const std::string &tooltip) override;
    void setPosition(int position) override { moveSlider(position); }
    void checkPort(int n) override;
    void setPortTip(int, const std::string &) override {} // asked for when it shows (portTip)
    void setStatus(const Status &status) override;
    void setBusy(bool busy) override;
    void hideWindow() override;

private:
    static LRESULT CALLBACK formProc(HWND window, UINT message, WPARAM w, LPARAM l);
    static LRESULT CALLBACK applicationProc(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT handle(UINT message, WPARAM w, LPARAM l);

    int px(int value) const { return MulDiv(value, dpi_, 96); }
    HFONT font(const layout::Font &font);
    HBRUSH brush(layout::Colour paper);
    SIZE textSize(HFONT font, const std::wstring &text) const;
    HWND makeControl(const layout::Control &control, HINSTANCE instance, int id);
    void addTip(HWND control);
    void slide(WPARAM request);
    bool wheel(int towardEnd, WPARAM keys, POINT at);
    void moveSlider(int position);
    void portCommand(int n);
    bool portArrow(const MSG &message);
    void keepTabStopOnChecked();
    int portOf(HWND control) const;
    void showPortMenu(int n, POINT at);
    std::optional<std::string> askOtherDevice(int n);
    void showStatusMenu(POINT at);
    void tooltipText(NMTTDISPINFOW *info);
    static INT_PTR CALLBACK otherDeviceProc(HWND dialog, UINT message, WPARAM w, LPARAM l);

    int dpi_ = 96;
    HWND application_ = nullptr; // the taskbar's button, titled after the executable
    HWND form_ = nullptr;
    HWND slider_ = nullptr;
    HWND commande_ = nullptr;
    HWND confirme_ = nullptr;
    HWND status_ = nullptr;
    HWND tooltip_ = nullptr;
    std::array<HWND, 7> ports_{}; // RadioButtonN at N
    std::map<HWND, const layout::Control *> controls_;
    std::map<std::tuple<std::string, int, bool>, HFONT> fonts_;
    std::map<COLORREF, HBRUSH> brushes_;
    int checked_ = 0;            // the port button checked, as the panel last told it
    HWND focusBefore_ = nullptr; // the focus when the window was last deactivated
    std::wstring statusText_;    // the whole status text, before any shortening
    std::wstring statusTip_;     // its tooltip while it is empty (Status::tip)
    std::wstring confirmeTip_;
    std::wstring tip_;           // what the tooltip shows now
    HCURSOR cursorBefore_ = nullptr;
    bool busy_ = false;          // the wait cursor, over the whole window
    // Last: it calls this view from FormCreate() on, and wakes form_.
    Panel panel_;
};

Form::Form(const PanelBuild &build)
    : panel_(build, *this, [this] { PostMessageW(form_, kDeliver, 0, 0); })
{
}

Form::~Form()
{
    for (const auto &[key, font] : fonts_)
        DeleteObject(font);
    for (const auto &[key, brush] : brushes_)
        DeleteObject(brush);
}

HFONT Form::font(const layout::Font &f)
{
    HFONT &font = fonts_[{f.family, f.pixels, f.bold}];
    // A small bold font unsmoothed, as small regular text is drawn: Wine
    // smooths Arial's bold at 13 pixels into grey strokes no heavier than
    // the regular ones.
    const DWORD quality = f.bold && f.pixels < 20 ? NONANTIALIASED_QUALITY : DEFAULT_QUALITY;
    if (!font)
        font = CreateFontW(-px(f.pixels), 0, 0, 0, f.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, quality, DEFAULT_PITCH | FF_SWISS,
                           wide(f.family).c_str());
    return font;
}

HBRUSH Form::brush(layout::Colour paper)
{
    HBRUSH &brush = brushes_[colour(paper)];
    if (!brush)
        brush = CreateSolidBrush(colour(paper));
    return brush;
}

SIZE Form::textSize(HFONT font, const std::wstring &text) const
{
    HDC dc = GetDC(form_);
    HGDIOBJ before = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
    SelectObject(dc, before);
    ReleaseDC(form_, dc);
    return size;
}

bool Form::create(HINSTANCE instance)
{
    const layout::Layout &layout = panel_.layout();
    HDC screen = GetDC(nullptr);
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);

    const auto icon = [instance](int metric) {
        return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, GetSystemMetrics(metric),
                                             GetSystemMetrics(metric), LR_DEFAULTCOLOR));
    };
    WNDCLASSEXW formClass{sizeof formClass};
    formClass.lpfnWndProc = formProc;
    formClass.hInstance = instance;
    formClass.hIcon = icon(SM_CXICON);
    formClass.hIconSm = icon(SM_CXSMICON);
    formClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    formClass.hbrBackground = brush(layout.background);
    formClass.lpszClassName = kFormClass;
    WNDCLASSEXW applicationClass = formClass;
    applicationClass.lpfnWndProc = applicationProc;
    applicationClass.hbrBackground = nullptr;
    applicationClass.lpszClassName = kApplicationClass;
    if (!RegisterClassExW(&formClass) || !RegisterClassExW(&applicationClass))
        return false;

    // The taskbar shows the application's title, not the caption: the
    // button belongs to a window of no size that owns the form.
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring title = ApplicationTitle(std::wstring(path, length < MAX_PATH ? length : 0));
    if (title.empty())
        title = ApplicationTitle(wide(panel_.build().program));
    application_ = CreateWindowExW(0, kApplicationClass, title.c_str(),
                                   WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                                   GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                                   nullptr, nullptr, instance, this);
    if (!application_)
        return false;

    // The designed place where the whole window is on the work area there;
    // else moved just enough, or to its top left corner.
    RECT room;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &room, 0);
    const int width = px(layout.outer.width), height = px(layout.outer.height);
    const int left = std::max<int>(room.left, std::min<int>(px(layout.outer.left), room.right - width));
    const int top = std::max<int>(room.top, std::min<int>(px(layout.outer.top), room.bottom - height));
    form_ = CreateWindowExW(WS_EX_CONTROLPARENT, kFormClass, wide(layout.caption).c_str(),
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, left, top, width, height, application_, nullptr,
                            instance, this);
    if (!form_)
        return false;
    SendMessageW(form_, WM_SETFONT, WPARAM(font(layout.font)), FALSE);

    INITCOMMONCONTROLSEX common{sizeof common, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&common);
    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, form_, nullptr, instance,
                               nullptr);
    SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, px(600));

    int id = kFirstId;
    for (const layout::Control &control : layout.controls)
        makeControl(control, instance, id++);
    makeControl(layout.status, instance, id++);
    keepTabStopOnChecked();
    focusBefore_ = slider_;
    SetFocus(slider_);

    panel_.FormCreate();
    return true;
}

// The control as the layout has it. A caption never wraps: where its text
// is wider than its place in this system's fonts (a few pixels wider than
// the designed ones, or rounded up when scaled) it grows, to the right when
// it is left-aligned (sized to its text), about its centre when centred.
HWND Form::makeControl(const layout::Control &control, HINSTANCE instance, int id)
{
    using layout::Kind;
    DWORD style = WS_CHILD | WS_VISIBLE;
    const wchar_t *kind = L"STATIC";
    const bool centred = control.hAlign == layout::HAlign::Centre;
    switch (control.kind) {
    case Kind::ScrollBar:
        kind = L"SCROLLBAR";
        style |= SBS_HORZ | WS_TABSTOP | WS_GROUP;
        break;
    case Kind::RadioButton:
        // One group, opened by RadioButton1 and closed by the next control
        // (every other control opens a group of its own).
        kind = L"BUTTON";
        style |= BS_AUTORADIOBUTTON | (control.port == 1 ? WS_GROUP : 0);
        break;
    case Kind::Label:
        // SS_NOTIFY: the status line's and LabelConfirme's tooltips see the
        // mouse.
        style |= SS_NOPREFIX | WS_GROUP | SS_NOTIFY
            | (centred ? SS_CENTER : control.wordWrap ? SS_LEFT : SS_LEFTNOWORDWRAP);
        break;
    }
    int left = px(control.place.left), width = px(control.place.width);
    const int height = px(control.place.height);
    HFONT controlFont = control.font.family.empty() ? nullptr : font(control.font);
    const std::wstring text = wide(control.text);
    if (control.kind == Kind::Label && !control.wordWrap && !text.empty()) {
        const int needed = int(textSize(controlFont, text).cx) + 2;
        if (needed > width) {
            if (centred)
                left = std::max(0, left - (needed - width + 1) / 2);
            width = needed;
        }
    }
    HWND hwnd = CreateWindowExW(0, kind, text.c_str(), style, left, px(control.place.top), width, height, form_,
                                reinterpret_cast<HMENU>(INT_PTR(id)), instance, nullptr);
    if (controlFont)
        SendMessageW(hwnd, WM_SETFONT, WPARAM(controlFont), FALSE);
    controls_[hwnd] = &control;
    if (control.kind == Kind::ScrollBar) {
        slider_ = hwnd;
        const layout::Slider &slider = panel_.layout().slider;
        SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, slider.minimum, slider.maximum, 0,
                        slider.position, 0};
        SetScrollInfo(slider_, SB_CTL, &info, TRUE);
    } else if (control.kind == Kind::RadioButton) {
        ports_[std::size_t(control.port)] = hwnd;
        SendMessageW(hwnd, BM_SETCHECK, control.checked ? BST_CHECKED : BST_UNCHECKED, 0);
        if (control.checked)
            checked_ = control.port;
        addTip(hwnd);
    } else if (&control == &panel_.layout().status) {
        status_ = hwnd;
        addTip(hwnd);
    } else if (control.name == "LabelCommande") {
        commande_ = hwnd;
    } else if (control.name == "LabelConfirme") {
        confirme_ = hwnd;
        addTip(hwnd);
    }
    return hwnd;
}

// A tooltip whose text is asked for when it shows (tooltipText).
void Form::addTip(HWND control)
{
    TOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE; // what comctl32 5 takes too
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = form_;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void Form::setConfirme(const std::string &text, const std::string &tooltip)
{
    SetWindowTextW(confirme_, wide(text).c_str());
    confirmeTip_ = wide(tooltip);
}

// The status text as the panel shortens it to this line's room
// (ShortenedStatus): whole where it fits. The tooltip and a copy get the
// whole text.
void Form::setStatus(const Status &status)
{
    statusText_ = wide(status.text);
    statusTip_ = wide(status.tip);
    RECT room;
    GetClientRect(status_, &room);
    HDC dc = GetDC(status_);
    HGDIOBJ before = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(status_, WM_GETFONT, 0, 0)));
    const std::wstring shown = wide(ShortenedStatus(status, [&](const std::string &candidate) {
        const std::wstring text = wide(candidate);
        RECT needed{0, 0, room.right, 0};
        DrawTextW(dc, text.c_str(), int(text.size()), &needed,
                  DT_CALCRECT | DT_WORDBREAK | DT_CENTER | DT_NOPREFIX | DT_EDITCONTROL);
        return needed.right <= room.right && needed.bottom <= room.bottom;
    }));
    SelectObject(dc, before);
    ReleaseDC(status_, dc);
    SetWindowTextW(status_, shown.c_str());
}

void Form::checkPort(int n)
{
    checked_ = n;
    for (std::size_t i = 1; i < ports_.size(); ++i)
        if (ports_[i])
            SendMessageW(ports_[i], BM_SETCHECK, int(i) == n ? BST_CHECKED : BST_UNCHECKED, 0);
    keepTabStopOnChecked();
}

void Form::setBusy(bool busy)
{
    busy_ = busy; // kept by WM_SETCURSOR as the mouse moves
    if (busy) {
        RedrawWindow(form_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        cursorBefore_ = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    } else {
        SetCursor(cursorBefore_ ? cursorBefore_ : LoadCursorW(nullptr, IDC_ARROW));
    }
}

// Closing: the window leaves the screen at once, its taskbar button with
// it, while the panel finishes what is on the wire.
void Form::hideWindow()
{
    ShowWindow(form_, SW_HIDE);
    ShowWindow(application_, SW_HIDE);
}

// Tab reaches the port group on its checked button only. The button with
// the focus is drawn whole again once the check has moved: under Wine the
// button an arrow key checks has the focus but showed no focus mark (Tab
// to it does show one).
void Form::keepTabStopOnChecked()
{
    for (std::size_t i = 1; i < ports_.size(); ++i) {
        if (!ports_[i])
            continue;
        const LONG_PTR style = GetWindowLongPtrW(ports_[i], GWL_STYLE);
        const LONG_PTR wanted = int(i) == checked_ ? style | WS_TABSTOP : style & ~LONG_PTR(WS_TABSTOP);
        if (wanted != style)
            SetWindowLongPtrW(ports_[i], GWL_STYLE, wanted);
    }
    if (const int n = portOf(GetFocus()))
        InvalidateRect(ports_[std::size_t(n)], nullptr, TRUE);
}

int Form::portOf(HWND control) const
{
    for (std::size_t i = 1; i < ports_.size(); ++i)
        if (control && ports_[i] == control)
            return int(i);
    return 0;
}

// The thumb to `position`. Where the slider has the focus, the thumb's
// blinking (a caret the scroll bar made at its focus) moves with it.
void Form::moveSlider(int position)
{
    SetScrollPos(slider_, SB_CTL, position, TRUE);
    if (GetFocus() != slider_)
        return;
    SCROLLBARINFO bar{sizeof bar};
    if (GetScrollBarInfo(slider_, OBJID_CLIENT, &bar))
        SetCaretPos(bar.xyThumbTop + 1, 1);
}

// The slider: a small step for an arrow, a large one for the trough or a
// page key, Home and End to the ends, every position while the thumb is
// dragged. A request that leaves the position where it is (the end of a
// scroll, a step past an end) fires nothing.
void Form::slide(WPARAM request)
{
    const layout::Slider &slider = panel_.layout().slider;
    SCROLLINFO info{sizeof info, SIF_POS | SIF_TRACKPOS};
    GetScrollInfo(slider_, SB_CTL, &info);
    int position = info.nPos;
    switch (LOWORD(request)) {
    case SB_LINELEFT: position -= slider.smallStep; break;
    case SB_LINERIGHT: position += slider.smallStep; break;
    case SB_PAGELEFT: position -= slider.largeStep; break;
    case SB_PAGERIGHT: position += slider.largeStep; break;
    case SB_LEFT: position = slider.minimum; break;
    case SB_RIGHT: position = slider.maximum; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: position = info.nTrackPos; break;
    default: return; // SB_ENDSCROLL
    }
    position = std::clamp(position, slider.minimum, slider.maximum);
    if (position == info.nPos)
        return;
    moveSlider(position);
    panel_.ScrollBarPositionChange(position);
}

// The wheel turned `towardEnd` toward 255 with the mouse at `at` (screen):
// false where it is not over the slider.
bool Form::wheel(int towardEnd, WPARAM keys, POINT at)
{
    RECT bar;
    if (!GetWindowRect(slider_, &bar) || !PtInRect(&bar, at))
        return false;
    UINT lines = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    const bool byPage = lines == WHEEL_PAGESCROLL || (keys & (MK_CONTROL | MK_SHIFT));
    panel_.sliderWheel(GetScrollPos(slider_, SB_CTL), towardEnd, byPage ? 0 : int(lines), byPage);
    return true;
}

// A port button was clicked, or pressed with Space: the panel owns the
// check, and tells it back (checkPort), whatever the button did itself.
void Form::portCommand(int n)
{
    panel_.portButtonClicked(n);
}

// An arrow key on a port button, before the dialog keyboard sees it: the
// panel decides where it goes (it wraps at the group's ends, as the dialog
// manager does) and checks it; the focus follows.
bool Form::portArrow(const MSG &message)
{
    const int n = message.message == WM_KEYDOWN ? portOf(message.hwnd) : 0;
    const WPARAM key = message.wParam;
    if (!n || (key != VK_LEFT && key != VK_RIGHT && key != VK_UP && key != VK_DOWN))
        return false;
    SetFocus(ports_[std::size_t(panel_.portArrow(n, key == VK_LEFT || key == VK_UP))]);
    return true;
}

void Form::showPortMenu(int n, POINT at)
{
    const DeviceMenu menu = panel_.deviceMenu(n);
    HMENU popup = CreatePopupMenu();
    std::vector<std::wstring> texts(menu.items.size());
    for (std::size_t i = 0; i < menu.items.size(); ++i) {
        const MenuItem &item = menu.items[i];
        texts[i] = wide(item.text);
        MENUITEMINFOW entry{sizeof entry};
        entry.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_STRING;
        entry.wID = UINT(i + 1);
        if (item.kind == MenuItem::Kind::Separator) {
            entry.fMask = MIIM_FTYPE | MIIM_ID;
            entry.fType = MFT_SEPARATOR;
        } else {
            entry.fType = item.kind == MenuItem::Kind::Choice ? MFT_RADIOCHECK : MFT_STRING;
            entry.fState = (item.checked ? MFS_CHECKED : 0u)
                | (item.enabled && item.kind != MenuItem::Kind::Note ? MFS_ENABLED : MFS_GRAYED);
            entry.dwTypeData = texts[i].data();
        }
        InsertMenuItemW(popup, UINT(i), TRUE, &entry);
    }
    const UINT chosen = UINT(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN,
                                            at.x, at.y, 0, form_, nullptr));
    DestroyMenu(popup);
    if (chosen == 0 || chosen > menu.items.size())
        return;
    const MenuItem &item = menu.items[chosen - 1];
    if (item.does == MenuItem::Does::OtherDevice) {
        if (const auto typed = askOtherDevice(n))
            panel_.menuChosen(n, item, *typed);
        return;
    }
    panel_.menuChosen(n, item);
}

struct OtherDeviceDialog {
    OtherDevicePrompt prompt;
    std::string device;
};

// `dialog` over the middle of its owner, moved just enough to be whole on
// the work area of the owner's screen (to its top left corner where it is
// larger).
void placeOverOwner(HWND dialog)
{
    RECT owner, box;
    GetWindowRect(GetWindow(dialog, GW_OWNER), &owner);
    GetWindowRect(dialog, &box);
    const int width = box.right - box.left, height = box.bottom - box.top;
    MONITORINFO screen{sizeof screen};
    GetMonitorInfoW(MonitorFromRect(&owner, MONITOR_DEFAULTTONEAREST), &screen);
    const RECT &room = screen.rcWork;
    const int left = std::max<int>(room.left, std::min<int>((owner.left + owner.right - width) / 2, room.right - width));
    const int top = std::max<int>(room.top, std::min<int>((owner.top + owner.bottom - height) / 2, room.bottom - height));
    SetWindowPos(dialog, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The dialog's message, wrapped to its width by its read-only edit (a
// word longer than a line breaks too), whole: the message, the buttons
// below it and the dialog grow to its height, as far as the work area
// allows; then the dialog is placed over the window again.
void showProblem(HWND dialog, const std::wstring &problem)
{
    const HWND text = GetDlgItem(dialog, kTypedProblem);
    SetWindowTextW(text, problem.c_str());
    RECT place;
    GetWindowRect(text, &place);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&place), 2);
    HDC dc = GetDC(text);
    HGDIOBJ before = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, before);
    ReleaseDC(text, dc);
    const int needed = int(SendMessageW(text, EM_GETLINECOUNT, 0, 0)) * metrics.tmHeight;
    RECT box;
    GetWindowRect(dialog, &box);
    MONITORINFO screen{sizeof screen};
    GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &screen);
    const int room = (screen.rcWork.bottom - screen.rcWork.top) - (box.bottom - box.top);
    const int grow = std::min<int>(std::max<int>(0, needed - (place.bottom - place.top)), std::max(0, room));
    if (grow == 0)
        return;
    SetWindowPos(text, nullptr, 0, 0, place.right - place.left, place.bottom - place.top + grow,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (const int id : {IDOK, IDCANCEL}) {
        const HWND button = GetDlgItem(dialog, id);
        RECT at;
        GetWindowRect(button, &at);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&at), 2);
        SetWindowPos(button, nullptr, at.left, at.top + grow, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SetWindowPos(dialog, nullptr, 0, 0, box.right - box.left, box.bottom - box.top + grow,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    placeOverOwner(dialog);
}

// A single-line edit pastes only the first line of what it is given: a
// device pasted over a line break would be taken cut short, and another
// device saved. Here the whole text goes in, and the check refuses it,
// saying why, as in the Linux window.
LRESULT CALLBACK pasteWhole(HWND edit, UINT message, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR)
{
    if (message != WM_PASTE || !IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(edit))
        return DefSubclassProc(edit, message, w, l);
    std::wstring text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto *chars = static_cast<const wchar_t *>(GlobalLock(data))) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
    return 0;
}

INT_PTR CALLBACK Form::otherDeviceProc(HWND dialog, UINT message, WPARAM w, LPARAM l)
{
    auto *asked = reinterpret_cast<OtherDeviceDialog *>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        asked = reinterpret_cast<OtherDeviceDialog *>(l);
        SetWindowLongPtrW(dialog, DWLP_USER, l);
        SetWindowTextW(dialog, wide(asked->prompt.title).c_str());
        SetDlgItemTextW(dialog, kTypedPrompt, wide(asked->prompt.label).c_str());
        SetDlgItemTextW(dialog, kTypedDevice, wide(asked->prompt.initial).c_str());
        SetDlgItemTextW(dialog, IDOK, wide(asked->prompt.ok).c_str());
        SetDlgItemTextW(dialog, IDCANCEL, wide(asked->prompt.cancel).c_str());
        SendDlgItemMessageW(dialog, kTypedDevice, EM_SETSEL, 0, -1); // typing replaces it
        placeOverOwner(dialog);
        SetWindowSubclass(GetDlgItem(dialog, kTypedDevice), pasteWhole, 0, 0);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(w) == IDOK) {
            const HWND edit = GetDlgItem(dialog, kTypedDevice);
            std::wstring text(std::size_t(GetWindowTextLengthW(edit)) + 1, L'\0');
            text.resize(std::size_t(GetWindowTextW(edit, text.data(), int(text.size()))));
            const std::string typed = utf8(text);
            const std::string problem = OtherDeviceProblem(typed);
            if (!problem.empty()) {
                showProblem(dialog, wide(problem));
                return TRUE;
            }
            asked->device = typed;
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(w) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

// "Autre périphérique…": the device typed in, once it exists; nothing when
// the dialog is cancelled.
std::optional<std::string> Form::askOtherDevice(int n)
{
    OtherDeviceDialog asked{OtherDevicePromptFor(n), {}};
    const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kTypedDialogId), form_,
                                           otherDeviceProc, reinterpret_cast<LPARAM>(&asked));
    if (result != IDOK)
        return std::nullopt;
    return asked.device;
}

// The status line's menu: copies the whole text.
void Form::showStatusMenu(POINT at)
{
    HMENU popup = CreatePopupMenu();
    AppendMenuW(popup, MF_STRING | (statusText_.empty() ? MF_GRAYED : 0u), 1, wide(texts::kCopy).c_str());
    const UINT chosen = UINT(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, form_, nullptr));
    DestroyMenu(popup);
    if (chosen != 1 || !OpenClipboard(form_))
        return;
    EmptyClipboard();
    const std::size_t bytes = (statusText_.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void *into = GlobalLock(copy)) {
            CopyMemory(into, statusText_.c_str(), bytes);
            GlobalUnlock(copy);
            if (!SetClipboardData(CF_UNICODETEXT, copy))
                GlobalFree(copy);
        } else {
            GlobalFree(copy);
        }
    }
    CloseClipboard();
}

void Form::tooltipText(NMTTDISPINFOW *info)
{
    const HWND control = reinterpret_cast<HWND>(info->hdr.idFrom);
    if (const int n = portOf(control))
        tip_ = wide(panel_.portTip(n));
    else if (control == confirme_)
        tip_ = confirmeTip_;
    else
        tip_ = statusText_.empty() ? statusTip_ : statusText_;
    info->lpszText = tip_.data();
    info->hinst = nullptr;
}

LRESULT CALLBACK Form::applicationProc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW *>(l)->lpCreateParams));
    auto *form = reinterpret_cast<Form *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_ACTIVATE: // the taskbar's button activates the form
        if (LOWORD(w) != WA_INACTIVE && form && form->form_ && IsWindowEnabled(form->form_)) {
            SetActiveWindow(form->form_);
            return 0;
        }
        break;
    case WM_CLOSE: // "Close window" on the taskbar's button
        if (form && form->form_) {
            PostMessageW(form->form_, WM_CLOSE, 0, 0);
            return 0;
        }
        break;
    }
    return DefWindowProcW(window, message, w, l);
}

LRESULT CALLBACK Form::formProc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_NCCREATE) {
        auto *form = static_cast<Form *>(reinterpret_cast<CREATESTRUCTW *>(l)->lpCreateParams);
        form->form_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto *form = reinterpret_cast<Form *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!form || form->form_ != window)
        return DefWindowProcW(window, message, w, l);
    return form->handle(message, w, l);
}

LRESULT Form::handle(UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case kDeliver:
        panel_.deliver();
        return 0;
    case WM_CTLCOLORSTATIC: {
        const auto found = controls_.find(reinterpret_cast<HWND>(l));
        if (found == controls_.end())
            break;
        HDC dc = reinterpret_cast<HDC>(w);
        SetTextColor(dc, colour(found->second->ink));
        SetBkColor(dc, colour(found->second->paper));
        SetBkMode(dc, OPAQUE);
        return reinterpret_cast<LRESULT>(brush(found->second->paper));
    }
    case WM_SETCURSOR:
        // Every control asks its parent first: while the window is busy
        // none puts its own cursor back as the mouse moves.
        if (busy_) {
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            return TRUE;
        }
        break;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
        // Whichever control it came to, it moves the slider when the mouse
        // is over the slider, as in the Qt window, by the panel's rule.
        if (wheel(message == WM_MOUSEWHEEL ? -GET_WHEEL_DELTA_WPARAM(w) : GET_WHEEL_DELTA_WPARAM(w),
                  GET_KEYSTATE_WPARAM(w), {GET_X_LPARAM(l), GET_Y_LPARAM(l)}))
            return 0;
        break;
    case WM_HSCROLL:
        if (reinterpret_cast<HWND>(l) == slider_) {
            slide(w);
            return 0;
        }
        break;
    case WM_COMMAND:
        if (HIWORD(w) == BN_CLICKED) {
            if (const int n = portOf(reinterpret_cast<HWND>(l))) {
                portCommand(n);
                return 0;
            }
        }
        return 0; // Enter and Escape (IDOK, IDCANCEL) do nothing here
    case WM_CONTEXTMENU: {
        // A right click, Shift+F10 or the Menu key; from the keyboard
        // (-1) the menu opens below the control.
        const HWND control = reinterpret_cast<HWND>(w);
        POINT at{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
        if (l == -1) {
            RECT r;
            GetWindowRect(control, &r);
            at = {r.left, r.bottom};
        }
        if (const int n = portOf(control)) {
            showPortMenu(n, at);
            return 0;
        }
        if (control == status_) {
            showStatusMenu(at);
            return 0;
        }
        break;
    }
    case WM_NOTIFY: {
        auto *header = reinterpret_cast<NMHDR *>(l);
        if (header->hwndFrom == tooltip_ && header->code == TTN_GETDISPINFOW) {
            tooltipText(reinterpret_cast<NMTTDISPINFOW *>(l));
            return 0;
        }
        break;
    }
    case WM_ACTIVATE:
        // The keyboard focus goes back where it was when the window is
        // activated again.
        if (LOWORD(w) == WA_INACTIVE) {
            const HWND focus = GetFocus();
            if (focus && IsChild(form_, focus))
                focusBefore_ = focus;
        } else if (focusBefore_ && IsWindow(focusBefore_)) {
            SetFocus(focusBefore_);
        }
        return 0;
    case WM_SYSCOMMAND:
        // Minimised with its taskbar button, which belongs to the
        // application's window.
        if ((w & 0xFFF0) == SC_MINIMIZE) {
            ShowWindow(application_, SW_MINIMIZE);
            return 0;
        }
        break;
    case WM_CLOSE:
        panel_.FormClose();
        DestroyWindow(form_);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(form_, message, w, l);
}

int Form::run()
{
    ShowWindow(application_, SW_SHOWNOACTIVATE);
    ShowWindow(form_, SW_SHOWNORMAL);
    UpdateWindow(form_);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsWindow(form_) && (portArrow(message) || IsDialogMessageW(form_, &message)))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    DestroyWindow(application_);
    return int(message.wParam);
}

} // namespace

std::wstring ApplicationTitle(const std::wstring &executablePath)
{
    std::wstring name = executablePath.substr(executablePath.find_last_of(L"\\/") + 1);
    if (name.size() >= 4 && CompareStringOrdinal(name.c_str() + name.size() - 4, 4, L".exe", 4, TRUE) == CSTR_EQUAL)
        name.resize(name.size() - 4);
    if (name.empty())
        return name;
    CharUpperBuffW(name.data(), 1);
    if (name.size() > 1)
        CharLowerBuffW(name.data() + 1, DWORD(name.size() - 1));
    return name;
}

int RunWindow(const PanelBuild &build)
{
    SetProcessDPIAware(); // sizes are scaled from 96 dpi here, not stretched by the system
    Form form(build);
    if (!form.create(GetModuleHandleW(nullptr))) {
        MessageBoxW(nullptr, L"La fenêtre n'a pas pu être créée.", wide(build.program).c_str(), MB_ICONERROR);
        return 1;
    }
    return form.run();
}

} // namespace winview
