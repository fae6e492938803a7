#include "form.h"

#include "behaviour.h"
#include "layout.h"
#include "resources.h"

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
#include <map>
#include <optional>
#include <vector>

namespace winview {

namespace {

std::wstring wide(const std::string &text)
{
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size);
    return out;
}

std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

COLORREF colour(Rgb c) { return RGB(c.red, c.green, c.blue); }

// Control identifiers: clear of IDOK and IDCANCEL, which the dialog
// keyboard sends for Enter and Escape.
constexpr int kFirstId = 100;

const wchar_t kFormClass[] = L"TForm1";
const wchar_t kApplicationClass[] = L"TApplication";

class Form final : public WindowView {
public:
    explicit Form(const PanelBuild &build);
    ~Form() override;
    Form(const Form &) = delete;
    Form &operator=(const Form &) = delete;

    bool create(HINSTANCE instance);
    int run();

    // WindowView
    void showCommanded(const std::string &text) override { SetWindowTextW(commande_, wide(text).c_str()); }
    void showConfirmed(const std::string &text) override { SetWindowTextW(confirme_, wide(text).c_str()); }
    void showStatus(const std::string &text) override;
    void checkPort(int n) override;
    void setPosition(int position) override;
    void busy(bool on) override;

private:
    static LRESULT CALLBACK formProc(HWND window, UINT message, WPARAM w, LPARAM l);
    static LRESULT CALLBACK applicationProc(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT handle(UINT message, WPARAM w, LPARAM l);

    int px(int value) const { return MulDiv(value, dpi_, 96); }
    HFONT font(const std::string &face, int pixels, bool bold);
    HBRUSH brush(Rgb paper);
    HWND makeControl(const Place &place, HINSTANCE instance, int id);
    void slide(WPARAM request);
    void portCommand(int n);
    void keepTabStopOnChecked();
    void moveSlider(int position);
    int portOf(HWND control) const;
    void showPortMenu(int n, POINT at);
    std::optional<std::string> askTypedDevice(int n);
    void tooltipText(NMTTDISPINFOW *info);
    static INT_PTR CALLBACK typedProc(HWND dialog, UINT message, WPARAM w, LPARAM l);

    const PanelBuild &build_;
    const Layout layout_;
    Behaviour behaviour_;
    int dpi_ = 96;
    HWND application_ = nullptr; // the taskbar's button, titled after the executable
    HWND form_ = nullptr;
    HWND slider_ = nullptr;
    HWND commande_ = nullptr;
    HWND confirme_ = nullptr;
    HWND status_ = nullptr;
    HWND tooltip_ = nullptr;
    std::array<HWND, 7> ports_{}; // RadioButtonN at N
    std::map<HWND, const Place *> places_;
    std::map<std::tuple<std::string, int, bool>, HFONT> fonts_;
    std::map<COLORREF, HBRUSH> brushes_;
    int checked_ = 2;
    HWND focusBefore_ = nullptr; // the focus when the window was last deactivated
    std::wstring status_text_;
    std::wstring tip_; // what the tooltip shows now
    HCURSOR cursorBefore_ = nullptr;
};

Form::Form(const PanelBuild &build) : build_(build), layout_(LayoutFor(build)), behaviour_(build, *this) {}

Form::~Form()
{
    for (const auto &[key, font] : fonts_)
        DeleteObject(font);
    for (const auto &[key, brush] : brushes_)
        DeleteObject(brush);
}

HFONT Form::font(const std::string &face, int pixels, bool bold)
{
    HFONT &font = fonts_[{face, pixels, bold}];
    if (!font)
        font = CreateFontW(-px(pixels), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                           wide(face).c_str());
    return font;
}

HBRUSH Form::brush(Rgb paper)
{
    HBRUSH &brush = brushes_[colour(paper)];
    if (!brush)
        brush = CreateSolidBrush(colour(paper));
    return brush;
}

bool Form::create(HINSTANCE instance)
{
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
    formClass.hbrBackground = brush(kNavy);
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
        title = ApplicationTitle(wide(build_.program));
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
    const int width = px(layout_.width), height = px(layout_.height);
    int left = px(layout_.left), top = px(layout_.top);
    left = std::max<int>(room.left, std::min<int>(left, room.right - width));
    top = std::max<int>(room.top, std::min<int>(top, room.bottom - height));
    form_ = CreateWindowExW(WS_EX_CONTROLPARENT, kFormClass, wide(layout_.caption).c_str(),
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, left, top, width, height, application_, nullptr,
                            instance, this);
    if (!form_)
        return false;
    SendMessageW(form_, WM_SETFONT, WPARAM(font(layout_.face, layout_.pixels, false)), FALSE);

    INITCOMMONCONTROLSEX common{sizeof common, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&common);
    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, form_, nullptr, instance,
                               nullptr);
    SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, px(600));

    int id = kFirstId;
    for (const Place &place : layout_.controls)
        makeControl(place, instance, id++);
    keepTabStopOnChecked();
    focusBefore_ = slider_;
    SetFocus(slider_);

    behaviour_.start();
    return true;
}

HWND Form::makeControl(const Place &place, HINSTANCE instance, int id)
{
    using K = Place::Kind;
    DWORD style = WS_CHILD | WS_VISIBLE;
    const wchar_t *kind = L"STATIC";
    switch (place.kind) {
    case K::Slider:
        kind = L"SCROLLBAR";
        style |= SBS_HORZ | WS_TABSTOP | WS_GROUP;
        break;
    case K::PortButton:
        // One group, opened by RadioButton1 and closed by the next control
        // (every other control opens a group of its own).
        kind = L"BUTTON";
        style |= BS_AUTORADIOBUTTON | (place.port == 1 ? WS_GROUP : 0);
        break;
    case K::Label:
        style |= SS_NOPREFIX | WS_GROUP | (place.align == Place::Align::Centre ? SS_CENTER : SS_LEFTNOWORDWRAP);
        break;
    case K::Status:
        style |= SS_NOPREFIX | WS_GROUP | SS_CENTER | SS_NOTIFY; // SS_NOTIFY: the tooltip sees the mouse
        break;
    }
    int left = px(place.left), width = px(place.width), height = px(place.height);
    HFONT controlFont = place.face.empty() ? nullptr : font(place.face, place.pixels, place.bold);
    const std::wstring text = wide(place.text);
    if (place.kind == K::Label && !text.empty()) {
        // A caption never wraps: one sized to its text is as wide as the
        // text in this system's font; a centred one whose text is wider
        // than its place (a font wider than the designed one, or a scaled
        // font's rounding) grows about its centre.
        HDC dc = GetDC(form_);
        HGDIOBJ before = SelectObject(dc, controlFont);
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
        SelectObject(dc, before);
        ReleaseDC(form_, dc);
        if (place.sizedToText) {
            width = int(size.cx) + 1;
            height = std::max<int>(height, size.cy);
        } else if (size.cx + 2 > width) {
            left = std::max<int>(0, left - (size.cx + 2 - width + 1) / 2);
            width = int(size.cx) + 2;
        }
    }
    HWND control = CreateWindowExW(0, kind, text.c_str(), style, left, px(place.top), width, height, form_,
                                   reinterpret_cast<HMENU>(INT_PTR(id)), instance, nullptr);
    if (controlFont)
        SendMessageW(control, WM_SETFONT, WPARAM(controlFont), FALSE);
    places_[control] = &place;
    if (place.kind == K::Slider) {
        slider_ = control;
        SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0, 255, 0, 0, 0};
        SetScrollInfo(slider_, SB_CTL, &info, TRUE);
    } else if (place.kind == K::PortButton) {
        ports_[place.port] = control;
        SendMessageW(control, BM_SETCHECK, place.port == checked_ ? BST_CHECKED : BST_UNCHECKED, 0);
    } else if (place.kind == K::Status) {
        status_ = control;
    } else if (place.name == "LabelCommande") {
        commande_ = control;
    } else if (place.name == "LabelConfirme") {
        confirme_ = control;
    }
    if (place.kind == K::PortButton || place.kind == K::Status) {
        TOOLINFOW tool{};
        tool.cbSize = TTTOOLINFOW_V2_SIZE; // what comctl32 5 takes too
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = form_;
        tool.uId = reinterpret_cast<UINT_PTR>(control);
        tool.lpszText = LPSTR_TEXTCALLBACKW;
        SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    return control;
}

void Form::showStatus(const std::string &text)
{
    status_text_ = wide(text);
    SetWindowTextW(status_, status_text_.c_str());
}

void Form::checkPort(int n)
{
    checked_ = n;
    for (int i = 1; i < int(ports_.size()); ++i)
        if (ports_[i])
            SendMessageW(ports_[i], BM_SETCHECK, i == n ? BST_CHECKED : BST_UNCHECKED, 0);
    keepTabStopOnChecked();
}

void Form::setPosition(int position) { moveSlider(position); }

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

void Form::busy(bool on)
{
    if (on)
        cursorBefore_ = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    else
        SetCursor(cursorBefore_ ? cursorBefore_ : LoadCursorW(nullptr, IDC_ARROW));
}

// Tab reaches the port group on its checked button only.
void Form::keepTabStopOnChecked()
{
    for (int i = 1; i < int(ports_.size()); ++i) {
        if (!ports_[i])
            continue;
        const LONG_PTR style = GetWindowLongPtrW(ports_[i], GWL_STYLE);
        const LONG_PTR wanted = i == checked_ ? style | WS_TABSTOP : style & ~LONG_PTR(WS_TABSTOP);
        if (wanted != style)
            SetWindowLongPtrW(ports_[i], GWL_STYLE, wanted);
    }
}

int Form::portOf(HWND control) const
{
    for (int i = 1; i < int(ports_.size()); ++i)
        if (control && ports_[i] == control)
            return i;
    return 0;
}

// The slider: 1 for an arrow, 10 for the trough or a page key, Home and End
// to the ends, every position while the thumb is dragged. A request that
// leaves the position where it is (the end of a scroll, a step past an
// end) fires nothing.
void Form::slide(WPARAM request)
{
    SCROLLINFO info{sizeof info, SIF_POS | SIF_TRACKPOS | SIF_RANGE};
    GetScrollInfo(slider_, SB_CTL, &info);
    int position = info.nPos;
    switch (LOWORD(request)) {
    case SB_LINELEFT: position -= 1; break;
    case SB_LINERIGHT: position += 1; break;
    case SB_PAGELEFT: position -= 10; break;
    case SB_PAGERIGHT: position += 10; break;
    case SB_LEFT: position = info.nMin; break;
    case SB_RIGHT: position = info.nMax; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: position = info.nTrackPos; break;
    default: return; // SB_ENDSCROLL
    }
    position = std::clamp(position, info.nMin, info.nMax);
    if (position == info.nPos)
        return;
    moveSlider(position);
    behaviour_.positionChanged(position);
}

// A port button was clicked, or checked from the keyboard (Space, an arrow
// within the group): the button has already checked itself.
void Form::portCommand(int n)
{
    const bool wasChecked = n == checked_;
    checked_ = n;
    keepTabStopOnChecked();
    behaviour_.portClicked(n, wasChecked);
}

void Form::showPortMenu(int n, POINT at)
{
    const std::vector<MenuEntry> entries = behaviour_.portMenu(n, n == checked_);
    HMENU menu = CreatePopupMenu();
    std::vector<std::wstring> texts(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MenuEntry &entry = entries[i];
        texts[i] = wide(entry.text);
        MENUITEMINFOW item{sizeof item};
        item.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_STRING;
        item.wID = UINT(i + 1);
        if (entry.kind == MenuEntry::Kind::Separator) {
            item.fMask = MIIM_FTYPE | MIIM_ID;
            item.fType = MFT_SEPARATOR;
        } else {
            item.fType = entry.kind == MenuEntry::Kind::Choice ? MFT_RADIOCHECK : MFT_STRING;
            item.fState = (entry.checked ? MFS_CHECKED : 0u)
                | (entry.enabled && entry.kind != MenuEntry::Kind::Note ? MFS_ENABLED : MFS_GRAYED);
            item.dwTypeData = texts[i].data();
        }
        InsertMenuItemW(menu, UINT(i), TRUE, &item);
    }
    const UINT chosen = UINT(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN,
                                            at.x, at.y, 0, form_, nullptr));
    DestroyMenu(menu);
    if (chosen == 0 || chosen > entries.size())
        return;
    const MenuEntry &entry = entries[chosen - 1];
    if (entry.kind == MenuEntry::Kind::Detect) {
        behaviour_.detect(n);
        return;
    }
    switch (entry.device) {
    case MenuEntry::Device::Path:
        behaviour_.deviceChosen(n, entry.path);
        break;
    case MenuEntry::Device::Default:
        behaviour_.deviceChosen(n, std::nullopt);
        break;
    case MenuEntry::Device::Typed:
        if (const auto typed = askTypedDevice(n))
            behaviour_.deviceChosen(n, *typed);
        break;
    }
}

struct TypedDialog {
    Behaviour *behaviour;
    int port;
    std::string device;
};

INT_PTR CALLBACK Form::typedProc(HWND dialog, UINT message, WPARAM w, LPARAM l)
{
    auto *typed = reinterpret_cast<TypedDialog *>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        typed = reinterpret_cast<TypedDialog *>(l);
        SetWindowLongPtrW(dialog, DWLP_USER, l);
        SetWindowTextW(dialog, wide(typed->behaviour->typedTitle(typed->port)).c_str());
        SetDlgItemTextW(dialog, kTypedPrompt, wide(typed->behaviour->typedPrompt()).c_str());
        SetDlgItemTextW(dialog, kTypedDevice, wide(typed->behaviour->typedStart(typed->port)).c_str());
        SetDlgItemTextW(dialog, IDCANCEL, L"Annuler");
        SendDlgItemMessageW(dialog, kTypedDevice, EM_SETSEL, 0, -1); // typing replaces it
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(w) == IDOK) {
            const HWND edit = GetDlgItem(dialog, kTypedDevice);
            std::wstring text(std::size_t(GetWindowTextLengthW(edit)) + 1, L'\0');
            text.resize(std::size_t(GetWindowTextW(edit, text.data(), int(text.size()))));
            const auto first = text.find_first_not_of(L" \t");
            const auto last = text.find_last_not_of(L" \t");
            const std::string device = first == std::wstring::npos ? "" : utf8(text.substr(first, last - first + 1));
            const std::string problem = typed->behaviour->typedProblem(device);
            if (!problem.empty()) {
                SetDlgItemTextW(dialog, kTypedProblem, wide(problem).c_str());
                return TRUE;
            }
            typed->device = device;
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

std::optional<std::string> Form::askTypedDevice(int n)
{
    TypedDialog typed{&behaviour_, n, {}};
    const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kTypedDialogId), form_,
                                           typedProc, reinterpret_cast<LPARAM>(&typed));
    if (result != IDOK)
        return std::nullopt;
    return typed.device;
}

void Form::tooltipText(NMTTDISPINFOW *info)
{
    const HWND control = reinterpret_cast<HWND>(info->hdr.idFrom);
    if (const int n = portOf(control))
        tip_ = wide(behaviour_.portTip(n));
    else
        tip_ = status_text_;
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
    case WM_CTLCOLORSTATIC: {
        const auto found = places_.find(reinterpret_cast<HWND>(l));
        if (found == places_.end())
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
        const HWND control = reinterpret_cast<HWND>(w);
        const int n = portOf(control);
        if (!n)
            break;
        POINT at{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
        if (l == -1) { // Shift+F10 or the Menu key: below the button
            RECT r;
            GetWindowRect(control, &r);
            at = {r.left, r.bottom};
        }
        showPortMenu(n, at);
        return 0;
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
        behaviour_.close();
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
