#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class TFlash;
}

// The splash window shown while the database connection is being opened: a
// borderless 306 x 206 picture window, centred on the screen, with the status
// line lbView (white, over the picture), the title Label1 (fuchsia) and the
// program icon. Its controls are the children named Image1, lbView, Label1 and
// Image2. It takes no input and does nothing after creation: its creation
// handler copies StatusText into lbView, and it is not updated again.
class TFlash : public QWidget
{
    Q_OBJECT

public:
    // Loads the layout (frmFlash.ui) and the pictures, then runs FormCreate.
    // Throws ZentorError when a picture resource cannot be decoded.
    explicit TFlash(QWidget *parent = nullptr);
    ~TFlash() override;

    // Shows the window, brings it to the front and paints it synchronously, so
    // that it is on the screen before the caller blocks (the program handles no
    // events while it connects). Handles only the window system's events needed
    // for that (mapping, exposure, painting), never user input, and waits at
    // most about a second for the window to be exposed.
    void showNow();

private:
    // Creation handler: the status line shows the current StatusText.
    void FormCreate();

    std::unique_ptr<Ui::TFlash> ui;
};
