// Unit1: the program's one window, TForm1, with its four handlers, and the
// program start. Both builds run this code; what differs between them comes
// from their PanelBuild.
#pragma once

#include "builds.h"
#include "detect.h"
#include "wiper.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace look {
class FocusMark;
}
class LineThread;
class QButtonGroup;
class QLabel;
class QRadioButton;
class QScrollBar;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Builds the window from its layout, binds the handlers and runs
    // FormCreate. The window is not shown.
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

    void FormCreate();
    void ScrollBarPositionChange();
    void FormClose();
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void RadioButton4Click();
    void RadioButton5Click();
    void RadioButton6Click();

    // RadioButtonN, or null where the build has no such button.
    QRadioButton *portButton(int n) const;

    // The whole status text; the status line may show the device name in it
    // shortened in the middle.
    QString statusText() const { return status_; }

    // Window caption and outer size (frame included) and place, as laid out.
    static const QString kCaption;
    static constexpr QRect kOuterGeometry{189, 167, 815, 328};

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createField(const char *name);
    void bindHandler(const char *name);
    void bindPortButton(int n, void (TForm1::*handler)());
    QRadioButton *&portButtonField(int n);
    void portButtonClick(int n);
    void fitOuterSize();
    QPoint placeOnScreen() const;
    void keepTabStopOnChecked();
    void focusChanged(QWidget *now);

    // The port as the line library told it after the last job on the line
    // thread: read there, shown here.
    struct PortState {
        bool open = false;
        int number = 0; // N of the port last opened
        QString where;  // "COM2 (/dev/ttyUSB0)"
        QString error;  // the line library's last error, in French
        QString device; // the device, as the messages name it
        static PortState now(); // on the line thread, or while it is idle
    };

    void onLines(std::function<void()> work, std::function<void()> then);
    void sendPosition(int position);
    void sendWaitingPosition();
    void transactionDone(int position, int port, const WiperResult &result, bool wasOpen);
    bool slowPort() const;
    void settle();
    void finishLines();

    void showOpenResult(bool portChanged);
    void learnSpeedFromIdle(std::chrono::steady_clock::duration idle);
    void showTransactionResult(int position, const WiperResult &result, bool wasOpen);
    void setStatus(const QString &text, const QString &cause = {});
    void copyStatus(const QPoint &at);

    void showPortMenu(int n, const QPoint &at, QWidget *focusBefore);
    void detectInterface(int n);
    void showDetection(int n, const QString &where, bool wasOpen, const Detection &found, bool saved,
                       const portlines::Cause &why);
    void choosePortDevice(int n, const std::optional<std::string> &device);

    // How the checked port stands, as the status line tells it.
    enum class Link { Open, OpenFailed, Lost };

    const PanelBuild &build_;
    std::unique_ptr<LineThread> lines_; // every line operation of the window runs there
    PortState port_;
    int onWire_ = 0;              // transactions posted whose outcome is not shown yet
    std::optional<int> waiting_;  // on a slow port: the position to send once the wire is free
    int slowInARow_ = 0;          // transactions in a row that took longer than a frame
    QButtonGroup *ports_ = nullptr;
    look::FocusMark *focusMark_ = nullptr; // frame round the control with the keyboard focus
    bool pressedWasChecked_ = false; // state of the button being clicked, at its press
    QMargins fittedFrame_;           // frame the client size was last fitted to
    Link link_ = Link::Open;
    int valuesFrom_ = 0;             // port the values shown were written to, 0 before any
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
