// Unit1: the program's one window, TForm1, as a Qt view of the panel, and
// the program start. The window's behaviour (its four handlers, the port
// menus' choices, the line thread, the status texts) is the panel's
// (panel/panel.h); here are the controls, built from the panel's layout,
// their wiring to the panel, the keys, the focus, the placement, the theme,
// the screen reader's names and the painting.
#pragma once

#include "builds.h"
#include "panel_view.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace look {
class FocusMark;
}
class Panel;
class QButtonGroup;
class QLabel;
class QRadioButton;
class QScrollBar;

class TForm1 : public QWidget, private PanelView {
    Q_OBJECT

public:
    // Builds the window from its layout, binds the handlers and runs the
    // panel's FormCreate. The window is not shown.
    explicit TForm1(const PanelBuild &build, QWidget *parent = nullptr);
    ~TForm1() override;

    // The controls, by the names of the layout (each is its objectName too).
    // Port buttons beyond the build's count stay null.
    QScrollBar *ScrollBarPosition = nullptr;
    QLabel *LabelCommande = nullptr;
    QLabel *LabelConfirme = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QRadioButton *RadioButton1 = nullptr;
    QRadioButton *RadioButton2 = nullptr;
    QRadioButton *RadioButton3 = nullptr;
    QRadioButton *RadioButton4 = nullptr;
    QRadioButton *RadioButton5 = nullptr;
    QRadioButton *RadioButton6 = nullptr;
    // Below Label1: why the last thing done did not work, or that nothing has
    // been written to the port just chosen; empty while all is well. Not part
    // of the original layout.
    QLabel *LabelEtat = nullptr;

    // The behaviour the window shows.
    Panel &panel() { return *panel_; }

    // RadioButtonN, or null where the build has no such button.
    QRadioButton *portButton(int n) const;

    // The whole status text; the status line may show the device name in it
    // shortened in the middle.
    QString statusText() const { return status_; }

    // Window caption and outer size (frame included) and place, as laid out.
    static QString caption();
    static QRect outerGeometry();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    // The panel's outcomes, in answer to the line thread's wake.
    void deliverPanel();

private:
    // PanelView
    void setCommande(const std::string &text) override;
    void setConfirme(const std::string &text, const std::string &tooltip) override;
    void setPosition(int position) override;
    void checkPort(int n) override;
    void setPortTip(int n, const std::string &tip) override;
    void setStatus(const Status &status) override;
    void setBusy(bool busy) override;
    void hideWindow() override;

    void createField(const char *name);
    void bindHandler(const char *name);
    void bindPortButton(int n);
    QRadioButton *&portButtonField(int n);
    void fitOuterSize();
    QPoint placeOnScreen() const;
    void keepTabStopOnChecked();
    void focusChanged(QWidget *now);
    void copyStatus(const QPoint &at);
    void showPortMenu(int n, const QPoint &at, QWidget *focusBefore);

    const PanelBuild &build_;
    std::unique_ptr<Panel> panel_;
    QButtonGroup *ports_ = nullptr;
    look::FocusMark *focusMark_ = nullptr; // frame round the control with the keyboard focus
    QMargins fittedFrame_;           // frame the client size was last fitted to
    QString status_;                 // the whole status text, before any shortening
    // Where the keyboard focus was before a mouse press on a port button,
    // to go back there once the menu that press opened has closed.
    QPointer<QWidget> focusBefore_;  // before the last change of focus
    bool focusFromPress_ = false;    // a port button just took the focus from a mouse press
    QPointer<QWidget> focusAtPress_; // before the last press on a port button
    QPointer<QWidget> pressedButton_;
};

// The application's title, as a taskbar shows it: the executable's file name
// without folder and ".exe", first letter upper case, the rest lower case.
QString ApplicationTitle(const QString &executablePath);

// Qt's own texts (a scroll bar's menu, standard buttons) in French, as the
// window's: qtbase_fr from Qt's translations folder. False where it is not
// there; the window then runs with those texts in English.
bool LoadQtFrench();

// The program: application, main window (FormCreate runs), message loop.
int RunPanel(const PanelBuild &build, int argc, char *argv[]);
