// The tool's start-up, up to its main window shown: the steps of RunZentor
// (app/Zentor.cpp) before its event loop, then the loop until the main
// window has been exposed and painted, and out. Prints how long that took
// from the moment the harness started the process (bench_process), and
// which window came up.
//
//   bench_startup                 start-up only
//   bench_startup --find BARCODE  then the barcode typed and Enter pressed, the
//                                 window painted again with the record and its
//                                 copies (peak memory with a large record on screen)
//   bench_startup --find BARCODE --again [--between OTHER]
//                                 then the same barcode looked up again at
//                                 once (at_once_ms), and, after OTHER, once
//                                 more (later_ms): the first Enter after start
//                                 against a later one (EnterSeries, shownprobe.h)
//   bench_startup --find BARCODE --idle MS ...
//                                 each Enter MS milliseconds after the window
//                                 is shown or the Enter before it, the event
//                                 loop running meanwhile, as it does before a
//                                 person's key; without it the first Enter
//                                 comes in the same pass of the loop as the
//                                 first paint
//   bench_startup --phases        the start-up's steps one by one, each timed
//                                 (start() is then done as its two steps)
//   bench_startup --memory        where the resident memory is once the window is shown

#include "app/Zentor.h"
#include "app/appsetup.h"
#include "app/dmLibData.h"
#include "app/zentorapplication.h"
#include "common/unGlobal.h"
#include "common/zentorerror.h"
#include "forms/artwork.h"
#include "forms/fonts.h"
#include "forms/frmZentorMain.h"

#include "shownprobe.h"

#include <QIcon>
#include <QLineEdit>
#include <QPixmap>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <utility>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS
#endif

int main(int argc, char **argv)
{
    BenchClock::startNs();
    EnterSeries::Plan plan;
    bool phases = false, memory = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--find" && i + 1 < argc)
            plan.first = QString::fromLocal8Bit(argv[++i]);
        else if (QByteArray(argv[i]) == "--between" && i + 1 < argc)
            plan.between = QString::fromLocal8Bit(argv[++i]);
        else if (QByteArray(argv[i]) == "--idle" && i + 1 < argc)
            plan.idleMs = QByteArray(argv[++i]).toInt();
        else if (QByteArray(argv[i]) == "--phases")
            phases = true;
        else if (QByteArray(argv[i]) == "--memory")
            memory = true;
        else if (QByteArray(argv[i]) == "--again")
            plan.again = true;
    }
    BenchClock::Phases phase(phases);
    phase("process_to_main");

    // As RunZentor does it.
    StatusText.clear();
    int qargc = 1;
    ZentorApplication app(qargc, argv);
    phase("application");
    SetUpApplication(app);
    phase("application_set_up");
    Zentor program;
    if (phases) {
        // Zentor::start() on the way that succeeds: the data module, then the
        // main window.
        program.LibDM = std::make_unique<TLibDM>();
        phase("data_module_splash_connect");
        program.ZentorMain = std::make_unique<TZentorMain>();
        phase("main_window_created");
    } else {
        program.start();
    }
    QWidget *w = program.mainWindow();

    int rc = 0;
    // The Enters, then out.
    const auto finish = [&] {
        if (memory)
            BenchMemory::printResidentByMapping();
        std::fflush(stdout);
        QCoreApplication::exit(rc);
    };
    bool firstEnter = true;
    const auto enter = [&](const QString &code) {
        // Whether the warm-up the first paint queued had run by the first
        // Enter (it has to, long before a person's first key).
        if (std::exchange(firstEnter, false))
            std::printf("warmed_up=%d\n", int(program.ZentorMain->warmedUp()));
        auto *edCode = w->findChild<QLineEdit *>(QStringLiteral("edCode"));
        edCode->setText(code);
        edCode->setFocus();
        const std::int64_t t0 = BenchClock::nowNs();
        // Under valgrind --tool=callgrind --collect-atstart=no the Enters
        // alone are counted, each in a file of its own.
        CALLGRIND_TOGGLE_COLLECT;
        QTest::keyClick(edCode, Qt::Key_Return);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        w->repaint();
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS;
        return double(BenchClock::nowNs() - t0) / 1e6;
    };
    EnterSeries enters(plan, enter, [&] {
        std::printf("grid_rows=%d\n", w->findChild<QTableView *>(QStringLiteral("dbgTiaoMa"))->model()->rowCount());
        finish();
    });
    ShownProbe probe(w, [&] {
        const double shownMs = double(BenchClock::nowNs() - BenchClock::startNs()) / 1e6;
        phase("shown_and_painted");
        std::printf("window=%s\nshown_ms=%.3f\n", program.ZentorMain ? "main" : "dialog", shownMs);
        if (plan.first.isEmpty())
            return finish();
        if (!program.ZentorMain) {
            rc = 1;
            return finish();
        }
        enters.start();
    });
    w->show();
    w->raise();
    w->activateWindow();
    rc = app.exec();
    program.finish();
    return rc;
}
