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

// `text` with its middle replaced by "…" so that `keep` of its characters
// stay (at least one at each end where it has two).
std::wstring middleShortened(const std::wstring &text, std::size_t keep)
{
    if (keep >= text.size())
        return text;
    const std::size_t head = (keep + 1) / 2, tail = keep - head;
    return text.substr(0, head) + L"\u2026" + text.substr(text.size() - tail);
}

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
    int checkedPort() const override;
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
    void moveSlider(int position);
    void portCommand(int n);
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
    int checked_ = 0;            // the port button checked, as last shown or clicked
    HWND focusBefore_ = nullptr; // the focus when the window was last deactivated
    std::wstring statusText_;    // the whole status text, before any shortening
    std::wstring statusTip_;     // its tooltip while it is empty (Status::tip)
    std::wstring confirmeTip_;
    std::wstring tip_;           // what the tooltip shows now
    HCURSOR cursorBefore_ = nullptr;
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
    if (!font)
        font = CreateFontW(-px(f.pixels), 0, 0, 0, f.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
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

// The status text whole where it fits; where it does not, the device named
// in it shortened in its middle first, to no fewer than
// Status::kLeastDeviceChars characters, then what follows the cause, so
// that the cause shows whole, then what follows the device, then the text
// itself in its middle: its end, which says what to do, always shows. The
// tooltip and a copy get the whole text.
void Form::setStatus(const Status &status)
{
    statusText_ = wide(status.text);
    statusTip_ = wide(status.tip);
    RECT room;
    GetClientRect(status_, &room);
    HDC dc = GetDC(status_);
    HGDIOBJ before = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(status_, WM_GETFONT, 0, 0)));
    const auto fits = [&](const std::wstring &shown) {
        RECT needed{0, 0, room.right, 0};
        DrawTextW(dc, shown.c_str(), int(shown.size()), &needed,
                  DT_CALCRECT | DT_WORDBREAK | DT_CENTER | DT_NOPREFIX | DT_EDITCONTROL);
        return needed.right <= room.right && needed.bottom <= room.bottom;
    };
    // `shown` with `part` in it shortened as little as needed, keeping at
    // least `least` of its characters (those when nothing fits).
    const auto shortened = [&](const std::wstring &shown, const std::wstring &part, std::size_t least = 2) {
        const std::size_t at = shown.find(part);
        const auto with = [&](std::size_t keep) {
            return shown.substr(0, at) + middleShortened(part, keep) + shown.substr(at + part.size());
        };
        least = std::min(least, part.size());
        std::size_t low = least, high = part.size(), best = least;
        while (low <= high) {
            const std::size_t keep = (low + high) / 2;
            if (fits(with(keep)))
                best = keep, low = keep + 1;
            else
                high = keep - 1;
        }
        return with(best);
    };
    std::wstring shown = statusText_;
    const std::wstring device = wide(status.device), cause = wide(status.cause);
    std::wstring deviceShown; // the device as it stands in `shown`
    if (!device.empty() && shown.find(device) != std::wstring::npos) {
        deviceShown = device;
        if (!fits(shown)) {
            shown = shortened(shown, device, std::size_t(Status::kLeastDeviceChars));
            const std::size_t at = statusText_.find(device);
            deviceShown = shown.substr(at, shown.size() - (statusText_.size() - device.size()));
        }
    }
    const std::size_t causeAt = cause.empty() ? std::wstring::npos : shown.rfind(cause);
    if (!fits(shown) && causeAt != std::wstring::npos && causeAt + cause.size() < shown.size())
        shown = shortened(shown, shown.substr(causeAt + cause.size()));
    const std::size_t deviceAt = deviceShown.empty() ? std::wstring::npos : shown.find(deviceShown);
    if (!fits(shown) && deviceAt != std::wstring::npos && deviceAt + deviceShown.size() < shown.size())
        shown = shortened(shown, shown.substr(deviceAt + deviceShown.size()));
    if (!fits(shown))
        shown = shortened(shown, shown);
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

int Form::checkedPort() const
{
    for (std::size_t i = 1; i < ports_.size(); ++i)
        if (ports_[i] && SendMessageW(ports_[i], BM_GETCHECK, 0, 0) == BST_CHECKED)
            return int(i);
    return 0;
}

void Form::setBusy(bool busy)
{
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

// Tab reaches the port group on its checked button only.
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

// A port button was clicked, or checked from the keyboard (Space, an arrow
// within the group): the button has already checked itself.
void Form::portCommand(int n)
{
    const bool wasChecked = n == checked_;
    checked_ = n;
    keepTabStopOnChecked();
    panel_.portButtonClicked(n, wasChecked);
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
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(w) == IDOK) {
            const HWND edit = GetDlgItem(dialog, kTypedDevice);
            std::wstring text(std::size_t(GetWindowTextLengthW(edit)) + 1, L'\0');
            text.resize(std::size_t(GetWindowTextW(edit, text.data(), int(text.size()))));
            const std::string typed = utf8(text);
            const std::string problem = OtherDeviceProblem(typed);
            if (!problem.empty()) {
                SetDlgItemTextW(dialog, kTypedProblem, wide(problem).c_str());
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
        if (IsWindow(form_) && IsDialogMessageW(form_, &message))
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
