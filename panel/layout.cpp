/*
 * Builds a panel window's controls as plain data, one Layout per PanelBuild. LayoutOf makes it on
 * the first request: make turns each name in the build's field list into a control through
 * controlNamed, then sets the status line apart from that list. Later calls return the same
 * object, so pointers from find and portButton stay good.
 */
#include "layout.h"

#include "builds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace layout {

namespace {

Font arial(int pixels, bool bold = false)
{
    return {"Arial", pixels, bold};
}

Font msSansSerif(int pixels)
{
    return {"MS Sans Serif", pixels, false};
}

// "RadioButtonN" gives N; anything else 0.
int portNumberIn(std::string_view name)
{
    // Exactly one character may follow the prefix, so "RadioButton12" gives 0, not 1.
    constexpr std::string_view prefix = "RadioButton";
    if (name.size() != prefix.size() + 1 || name.substr(0, prefix.size()) != prefix)
        return 0;
    const char digit = name.back();
    return digit >= '1' && digit <= '6' ? digit - '0' : 0;
}

Control controlNamed(std::string_view name, const PanelBuild &build)
{
    const std::string n(name);
    if (name == "LabelCommande")
        return {n, Kind::Label, {304, 88, 73, 33}, "0", arial(29, true), kRed, kWhite, HAlign::Centre, VAlign::Bottom};
    if (name == "LabelConfirme")
        return {n, Kind::Label, {640, 88, 73, 34}, "?", arial(29, true), kGreen, kWhite, HAlign::Centre, VAlign::Top};
    if (name == "Label1") // sized to its text: this is the size Arial 19 gives it
        return {n, Kind::Label, {320, 200, 379, 22}, "Réglage de la position du curseur de 0 à 255", arial(19),
                kWhite, kNavy, HAlign::Left, VAlign::Top};
    if (name == "Label2")
        return {n, Kind::Label, {264, 72, 153, 17}, "Position  commandée", arial(13, true), kRed, kWhite,
                HAlign::Centre, VAlign::Top};
    if (name == "Label3")
        return {n, Kind::Label, {608, 72, 137, 17}, "Position confirmée", arial(13, true), kGreen, kWhite,
                HAlign::Centre, VAlign::Top};
    if (name == "Label4")
        return {n, Kind::Label, {8, build.portTitleTop, 145, 25}, "Sélection du port série (COM)", msSansSerif(11),
                kWhite, kNavy, HAlign::Centre, VAlign::Top};
    if (name == "ScrollBarPosition") {
        Control bar{n, Kind::ScrollBar, {296, 160, 425, 25}};
        bar.tabOrder = 0;
        return bar;
    }
    // The build's own count narrows the 1 to 6 accepted by portNumberIn: with 4 ports,
    // "RadioButton5" falls through to the abort.
    if (const int port = portNumberIn(name); port >= 1 && port <= build.ports) {
        // Buttons are 24 pixels apart: port 3 sits at firstPortTop + 48.
        Control button{n, Kind::RadioButton, {48, build.firstPortTop + 24 * (port - 1), 65, 17},
                       "COM" + std::to_string(port), msSansSerif(11), kWhite, kNavy};
        button.port = port;
        button.checked = port == 2;
        // Tab order follows the port number, after the scroll bar's 0.
        button.tabOrder = port;
        return button;
    }
    // A listed name with no case above stops the program, rather than give a window that lacks a
    // control.
    std::fprintf(stderr, "%s: no control named %s in the layout\n", build.program, n.c_str());
    std::abort();
}

Layout make(const PanelBuild &build)
{
    Layout layout;
    layout.caption = "   Potentiomètre numérique 10k (DS1803)";
    layout.outer = {189, 167, 815, 328};
    layout.background = kNavy;
    layout.font = msSansSerif(11);
    for (const char *name : build.fields)
        layout.controls.push_back(controlNamed(name, build));
    // Not in `controls`, so a loop over them misses it; find compares its name last.
    layout.status = {"LabelEtat", Kind::Label, {16, 236, 783, 48}, "", arial(13), kWhite, kNavy,
                     HAlign::Centre, VAlign::Top};
    layout.status.wordWrap = true;
    return layout;
}

} // namespace

const Control *Layout::find(std::string_view name) const
{
    for (const Control &control : controls)
        if (control.name == name)
            return &control;
    return name == status.name ? &status : nullptr;
}

const Control *Layout::portButton(int n) const
{
    for (const Control &control : controls)
        if (control.kind == Kind::RadioButton && control.port == n)
            return &control;
    return nullptr;
}

const Layout &LayoutOf(const PanelBuild &build)
{
    static std::mutex mutex;
    // Keyed by address, so a copied PanelBuild gets a Layout of its own. Inserting into a std::map
    // moves no element, which keeps references already returned valid.
    static std::map<const PanelBuild *, Layout> made;
    // Held while make runs too, so two threads asking at once share one Layout.
    const std::lock_guard lock(mutex);
    auto it = made.find(&build);
    if (it == made.end())
        it = made.emplace(&build, make(build)).first;
    return it->second;
}

} // namespace layout
