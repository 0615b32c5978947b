// The floor of the start-up figures: the plainest program that shows what the
// tool's start-up shows. A QApplication, the tool's font substitutes, one
// plain ODBC connection to the same data source, and the main window's own
// layout with its fonts (floorwindow.h), shown; out once it has been painted.
// Timed and ended as bench_startup is.
//
//   bench_floor_startup DSN [USER_VAR PASSWORD_VAR]               start-up only
//   bench_floor_startup DSN [USER_VAR PASSWORD_VAR] --find CODE   then the barcode
//                                    typed, Enter pressed and the window painted
//   bench_floor_startup DSN [USER_VAR PASSWORD_VAR] --find CODE --again [--between OTHER]
//                                    and the same barcode looked up again, at
//                                    once and after OTHER, as bench_startup does
//   bench_floor_startup DSN [USER_VAR PASSWORD_VAR] --find CODE --idle MS
//                                    each Enter MS milliseconds after the last
//                                    event, as bench_startup --idle
//   bench_floor_startup DSN [USER_VAR PASSWORD_VAR] --memory      where the
//                                    resident memory is
//   bench_floor_startup DSN [USER_VAR PASSWORD_VAR] --phases      the steps of
//                                    the start-up one by one, each timed, as
//                                    bench_startup --phases
//
// The login is read from the environment variables named USER_VAR and
// PASSWORD_VAR; without them it is the tool's fallback login (sa, no password).

#include "forms/fonts.h"

#include "floorwindow.h"
#include "shownprobe.h"

#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    BenchClock::startNs();
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: %s DSN [USER_VAR PASSWORD_VAR] [--find BARCODE [--again [--between OTHER]] [--idle MS]] [--memory] "
            "[--phases]\n",
            argv[0]);
        return 2;
    }
    EnterSeries::Plan plan;
    bool memory = false, phases = false;
    std::vector<const char *> login;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--find") == 0 && i + 1 < argc)
            plan.first = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--between") == 0 && i + 1 < argc)
            plan.between = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--idle") == 0 && i + 1 < argc)
            plan.idleMs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--memory") == 0)
            memory = true;
        else if (std::strcmp(argv[i], "--again") == 0)
            plan.again = true;
        else if (std::strcmp(argv[i], "--phases") == 0)
            phases = true;
        else
            login.push_back(argv[i]);
    }
    BenchClock::Phases phase(phases);
    phase("process_to_main");
    const auto fromEnvironment = [](const char *name) {
        const char *v = std::getenv(name);
        return std::string(v ? v : "");
    };
    // Braced, as the tool writes them, when they hold what the string's
    // syntax would take for its own.
    const auto braced = [](const std::string &v) {
        if (v.find_first_of(";{}=") == std::string::npos && (v.empty() || (v.front() != ' ' && v.back() != ' ')))
            return v;
        std::string out = "{";
        for (char c : v)
            out += c == '}' ? std::string("}}") : std::string(1, c);
        return out + "}";
    };
    const std::string user = login.size() >= 1 ? fromEnvironment(login[0]) : std::string("sa");
    const std::string password = login.size() >= 2 ? fromEnvironment(login[1]) : std::string();
    const std::string connection = "DSN=" + braced(argv[1]) + ";UID=" + braced(user) + ";PWD=" + braced(password);
    int qargc = 1;
    QApplication app(qargc, argv);
    phase("application");
    InstallFontSubstitutes();
    phase("application_set_up");
    Floor::Connection db(connection);
    phase("connect");
    Floor::Window w(db, nullptr);
    phase("main_window_created");

    const auto finish = [&] {
        if (memory)
            BenchMemory::printResidentByMapping();
        std::fflush(stdout);
        QCoreApplication::exit(0);
    };
    const auto enter = [&](const QString &code) {
        w.edCode()->setText(code);
        w.edCode()->setFocus();
        const std::int64_t t0 = BenchClock::nowNs();
        QTest::keyClick(w.edCode(), Qt::Key_Return);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        w.repaint();
        return double(BenchClock::nowNs() - t0) / 1e6;
    };
    EnterSeries enters(plan, enter, [&] {
        std::printf("grid_rows=%d\n", w.grid()->model()->rowCount());
        finish();
    });
    ShownProbe probe(&w, [&] {
        phase("shown_and_painted");
        std::printf("window=floor\nshown_ms=%.3f\n", double(BenchClock::nowNs() - BenchClock::startNs()) / 1e6);
        if (plan.first.isEmpty())
            return finish();
        enters.start();
    });
    w.show();
    w.raise();
    w.activateWindow();
    return app.exec();
}
