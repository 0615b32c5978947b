#pragma once

class QApplication;

// Sets the application up as the program runs it: local time read from the
// zone file once (ReadTimeZoneOnce), its name, title, display
// name and desktop entry, the
// font substitutes for the Chinese fonts the windows ask for, Qt's own
// Chinese translations (the standard buttons read 是/否/确定), detectable key
// repeat on X11 and the program icon. The program, the window tests and the
// start-up benchmark all start from this.
void SetUpApplication(QApplication &app);
