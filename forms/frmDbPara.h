#pragma once

#include <QDialog>

#include <memory>

class QKeyEvent;

namespace Ui {
class TDbPara;
}

// The connection-parameters dialog. The program runs with it instead of the
// main window when the database connection could not be opened at start. It
// explains in red what to check and, after "修改数据库连接参数", shows the
// connection profile (data-source name, login user name and password) and saves
// it to the registry. However it is left (save, cancel, close box) it closes,
// which ends the program; a saved profile takes effect at the next start.
//
// The profile's three values live only in the three edit boxes between the
// creation and the save; the dialog keeps no other state.
class TDbPara : public QDialog
{
    Q_OBJECT
public:
    explicit TDbPara(QWidget *parent = nullptr);
    ~TDbPara() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Sets the caption and fills the boxes from the profile. Errors (a value
    // that is not text, a login that is not a digit form) pass out; the
    // constructor reports them and the dialog is created all the same.
    void FormCreate();
    // Sees every key pressed in the dialog before the focused control does.
    // Answers whether the key has been used up.
    bool FormKeyPress(QObject *target, QKeyEvent *key);
    // Saves the profile, then closes. A character that code page 936 can't
    // hold is refused with a message before anything is written, and the
    // dialog stays open. Registry errors pass out to the general error report
    // (the clicked handler's ReportErrors) and the dialog stays open.
    void btOkClick();
    void btExitClick();
    // Shows the profile boxes; the window grows downwards, once.
    void btModClick();

    std::unique_ptr<Ui::TDbPara> ui;
};
