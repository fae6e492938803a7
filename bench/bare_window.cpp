// The reference of bench/wine_first_paint.py: a bare Win32 window with the
// controls of potpanel6.exe (a scroll bar, six radio buttons, seven
// labels) in the same places, fonts and colours, and nothing else: no line
// library, no port, no map, no tooltip, no menu.
#ifndef UNICODE
#define UNICODE
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// Made in WinMain before the window class is registered, then handed out by proc as control
// backgrounds. They must last as long as the window, which paints with them each time.
HBRUSH navy, white;
HWND valueLabels[2];

// Place and size are in pixels of the form's client area; pixels is the font height. onWhite picks
// a white background instead of navy.
struct Label {
    const wchar_t *text;
    int left, top, width, height, pixels;
    bool bold, onWhite;
    COLORREF ink;
};

// The order matters: proc finds a label's colours by its index, which is the same here and in
// labels.
const Label kLabels[] = {
    {L"127", 304, 88, 73, 33, 29, true, true, RGB(255, 0, 0)},
    {L"127", 640, 88, 73, 34, 29, true, true, RGB(0, 128, 0)},
    {L"R\u00e9glage de la position du curseur de 0 \u00e0 255", 320, 200, 386, 22, 19, false, false,
     RGB(255, 255, 255)},
    {L"Position  command\u00e9e", 264, 72, 153, 17, 13, true, true, RGB(255, 0, 0)},
    {L"Position confirm\u00e9e", 608, 72, 137, 17, 13, true, true, RGB(0, 128, 0)},
    {L"S\u00e9lection du port s\u00e9rie (COM)", 8, 64, 145, 25, 11, false, false, RGB(255, 255, 255)},
    {L"", 16, 236, 783, 48, 13, false, false, RGB(255, 255, 255)},
};
// Sized from kLabels, so a new row there needs no change here. An entry is null until WinMain has
// created its control.
HWND labels[sizeof kLabels / sizeof *kLabels];

HFONT font(const wchar_t *face, int pixels, bool bold)
{
    // The negative height asks for the height of the characters; a positive one would include the
    // internal leading and give smaller letters.
    return CreateFontW(-pixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, face);
}

LRESULT CALLBACK proc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    // Sent by a control about to draw itself: w carries its device context, l its window handle.
    // The brush returned fills its background.
    case WM_CTLCOLORSTATIC:
        for (int i = 0; i < int(sizeof labels / sizeof *labels); ++i)
            if (labels[i] == reinterpret_cast<HWND>(l)) {
                SetTextColor(reinterpret_cast<HDC>(w), kLabels[i].ink);
                // The colour behind the letters must match the brush returned below, or the text
                // would stand in a box of another colour.
                SetBkColor(reinterpret_cast<HDC>(w), kLabels[i].onWhite ? RGB(255, 255, 255) : RGB(0, 0, 128));
                return reinterpret_cast<LRESULT>(kLabels[i].onWhite ? white : navy);
            }
        // Radio buttons ask through this message too, and aren't in labels: they get white on
        // navy.
        SetTextColor(reinterpret_cast<HDC>(w), RGB(255, 255, 255));
        SetBkColor(reinterpret_cast<HDC>(w), RGB(0, 0, 128));
        return reinterpret_cast<LRESULT>(navy);
    // Posts WM_QUIT, on which GetMessageW returns 0 and the loop in WinMain ends.
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // Has to come before the first window is made; otherwise Windows may scale the window on a
    // high-DPI screen.
    SetProcessDPIAware();
    navy = CreateSolidBrush(RGB(0, 0, 128));
    white = CreateSolidBrush(RGB(255, 255, 255));
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = navy;
    windowClass.lpszClassName = L"BareWindow";
    RegisterClassW(&windowClass);
    // Created without WS_VISIBLE, so the controls are all in place before the form first shows.
    // The size 815 by 328 includes the frame and title bar.
    HWND form = CreateWindowExW(WS_EX_CONTROLPARENT, L"BareWindow", L"   Bare window (DS1803)",
                                WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 189, 167, 815, 328, nullptr, nullptr,
                                instance, nullptr);
    HWND slider = CreateWindowExW(0, L"SCROLLBAR", nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP | SBS_HORZ,
                                  296, 160, 425, 25, form, nullptr, instance, nullptr);
    // In order: range 0 to 255, page 0, position 127. With a page of 0 the thumb can reach 255
    // itself.
    SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 255, 0, 127, 0};
    SetScrollInfo(slider, SB_CTL, &info, TRUE);
    for (int i = 0; i < int(sizeof labels / sizeof *labels); ++i) {
        const Label &l = kLabels[i];
        labels[i] = CreateWindowExW(0, L"STATIC", l.text, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_NOPREFIX | SS_CENTER,
                                    l.left, l.top, l.width, l.height, form, nullptr, instance, nullptr);
        SendMessageW(labels[i], WM_SETFONT,
                     WPARAM(font(l.pixels == 11 ? L"MS Sans Serif" : L"Arial", l.pixels, l.bold)), FALSE);
    }
    const HFONT ports = font(L"MS Sans Serif", 11, false);
    for (int n = 1; n <= 6; ++n) {
        wchar_t text[] = L"COM0";
        text[3] = wchar_t(L'0' + n);
        // The tops go from 88 for COM1 to 88 + 24 * 5 = 208 for COM6. WS_GROUP on the first alone
        // makes the six one group, in which checking one clears the others; the tab stop is on
        // COM2, the one checked.
        HWND button = CreateWindowExW(0, L"BUTTON", text,
                                      WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON | (n == 1 ? WS_GROUP : 0)
                                          | (n == 2 ? WS_TABSTOP : 0),
                                      48, 88 + 24 * (n - 1), 65, 17, form, nullptr, instance, nullptr);
        SendMessageW(button, WM_SETFONT, WPARAM(ports), FALSE);
        if (n == 2)
            SendMessageW(button, BM_SETCHECK, BST_CHECKED, 0);
    }
    SetFocus(slider);
    ShowWindow(form, SW_SHOWNORMAL);
    // Paints at once, without waiting for the message loop.
    UpdateWindow(form);
    MSG message;
    // The test is > 0 because GetMessageW returns -1 on an error, which would otherwise count as
    // true.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Handles Tab and the arrow keys between controls. A message it has processed must not be
        // dispatched again.
        if (IsDialogMessageW(form, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
