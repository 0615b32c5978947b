#pragma once

#include <QWidget>
#include <memory>

class TLibDM;
class TZentorMain;
class TDbPara;

// The program block: creates the data module (which opens the connection),
// then exactly one window: the main window when the connection opened, the
// connection-parameters dialog otherwise.
class Zentor
{
public:
    Zentor();
    virtual ~Zentor(); // the window first, then the data module and its connection

    // Creates the data module and the window. A failure of the data module or
    // of the main window is dropped silently and leads to the dialog (after a
    // failed main window the data module stays until finish()); a failure to
    // create the dialog passes out.
    void start();

    // The window the program runs with.
    QWidget *mainWindow() const;

    // Destroys the window, then the data module.
    void finish();

    std::unique_ptr<TLibDM> LibDM;
    std::unique_ptr<TZentorMain> ZentorMain;
    std::unique_ptr<TDbPara> DbPara;

protected:
    // Creates the main window, once the connection is open.
    virtual std::unique_ptr<TZentorMain> makeMainWindow();
};

// The entry point's work: returns the exit code (0 after the window closed,
// 1 when not even the dialog could be created). The arguments after the
// program name are ignored.
int RunZentor(int argc, char **argv);
