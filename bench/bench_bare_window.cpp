// The yardstick for the start-up figures: a Qt Widgets program that opens one
// empty window of the main window's size (518 x 342) and nothing else, timed
// and ended the same way as bench_startup. --memory: where its resident
// memory is once the window is shown; --phases: its steps timed.

#include "shownprobe.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

int main(int argc, char **argv)
{
    const bool memory = argc > 1 && std::strcmp(argv[1], "--memory") == 0;
    const bool phases = argc > 1 && std::strcmp(argv[1], "--phases") == 0;
    BenchClock::Phases phase(phases);
    phase("process_to_main");
    int qargc = 1;
    QApplication app(qargc, argv);
    phase("application");
    QWidget w;
    w.setFixedSize(518, 342);
    ShownProbe probe(&w, [&] {
        phase("shown_and_painted");
        std::printf("window=bare\nshown_ms=%.3f\n", double(BenchClock::nowNs() - BenchClock::startNs()) / 1e6);
        if (memory)
            BenchMemory::printResidentByMapping();
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    w.show();
    return app.exec();
}
