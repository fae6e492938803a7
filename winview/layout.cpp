/*
 * Turns a build's list of control names into a complete window layout. LayoutFor walks the names
 * in order, places the slider and the port buttons itself and looks up every other name in
 * labelNamed. The order of the names becomes the creation and tab order, with the status line
 * added last. Between builds, only Label4 and the port buttons change position.
 */
#include "layout.h"

#include <cstring>
#include <stdexcept>

namespace winview {

namespace {

Place labelNamed(const std::string &name, const PanelBuild &build)
{
    using K = Place::Kind;
    using A = Place::Align;
    if (name == "LabelCommande")
        return {name, K::Label, 304, 88, 73, 33, "0", "Arial", 29, true, kRed, kWhite};
    if (name == "LabelConfirme")
        return {name, K::Label, 640, 88, 73, 34, "?", "Arial", 29, true, kGreen, kWhite};
    if (name == "Label1")
        return {name, K::Label, 320, 200, 379, 22, "Réglage de la position du curseur de 0 à 255", "Arial", 19,
                false, kWhite, kNavy, A::Left, true};
    if (name == "Label2")
        return {name, K::Label, 264, 72, 153, 17, "Position  commandée", "Arial", 13, true, kRed, kWhite};
    if (name == "Label3")
        return {name, K::Label, 608, 72, 137, 17, "Position confirmée", "Arial", 13, true, kGreen, kWhite};
    if (name == "Label4")
        return {name, K::Label, 8, build.portTitleTop, 145, 25, "Sélection du port série (COM)", "MS Sans Serif",
                11, false, kWhite, kNavy};
    // A name in build.fields that matches no branch ends the layout here, so a new label needs its
    // own branch above.
    throw std::logic_error("no control named " + name);
}

} // namespace

Layout LayoutFor(const PanelBuild &build)
{
    Layout layout{"   Potentiomètre numérique 10k (DS1803)", 189, 167, 815, 328, "MS Sans Serif", 11, {}};
    for (const char *field : build.fields) {
        const std::string name = field;
        if (name == "ScrollBarPosition") {
            layout.controls.push_back({name, Place::Kind::Slider, 296, 160, 425, 25, "", "", 0});
        } else if (name.rfind("RadioButton", 0) == 0) {
            // The port number is the last character alone, so names must end in a single digit
            // from 1 to 9. RadioButton3 gives n = 3, captioned COM3 and placed 48 pixels below
            // firstPortTop.
            const int n = name.back() - '0';
            layout.controls.push_back({name, Place::Kind::PortButton, 48, build.firstPortTop + 24 * (n - 1), 65, 17,
                                       "COM" + std::to_string(n), "MS Sans Serif", 11, false, kWhite, kNavy,
                                       Place::Align::Left, false, n});
        } else {
            layout.controls.push_back(labelNamed(name, build));
        }
    }
    // Below Label1: why the last thing done did not work; empty while all is
    // well.
    layout.controls.push_back({"LabelEtat", Place::Kind::Status, 16, 236, 783, 48, "", "Arial", 13, false, kWhite,
                               kNavy});
    return layout;
}

} // namespace winview
