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
//   bench_startup --find BARCODE --again
//                                 then the same barcode looked up a second
//                                 time, Enter to painted again (later_ms): the
//                                 first Enter after start against a later one
//   bench_startup --find BARCODE --idle MS ...
//                                 the first Enter MS milliseconds after the
//                                 window is shown, the event loop running
//                                 meanwhile, as it does before a person's
//                                 first key; without it the Enter comes in
//                                 the same pass of the loop as the first paint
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

int main(int argc, char **argv)
{
    BenchClock::startNs();
    QString barcode;
    bool phases = false, memory = false, again = false;
    int idleMs = 0;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--find" && i + 1 < argc)
            barcode = QString::fromLocal8Bit(argv[++i]);
        else if (QByteArray(argv[i]) == "--idle" && i + 1 < argc)
            idleMs = QByteArray(argv[++i]).toInt();
        else if (QByteArray(argv[i]) == "--phases")
            phases = true;
        else if (QByteArray(argv[i]) == "--memory")
            memory = true;
        else if (QByteArray(argv[i]) == "--again")
            again = true;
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
    const auto lookUp = [&] {
        if (!barcode.isEmpty()) {
            if (!program.ZentorMain) {
                rc = 1;
            } else {
                auto *edCode = w->findChild<QLineEdit *>(QStringLiteral("edCode"));
                auto *grid = w->findChild<QTableView *>(QStringLiteral("dbgTiaoMa"));
                const auto enter = [&] {
                    edCode->setText(barcode);
                    edCode->setFocus();
                    const std::int64_t t0 = BenchClock::nowNs();
                    QTest::keyClick(edCode, Qt::Key_Return);
                    QCoreApplication::sendPostedEvents();
                    QCoreApplication::processEvents();
                    w->repaint();
                    return double(BenchClock::nowNs() - t0) / 1e6;
                };
                std::printf("found_ms=%.3f\n", enter());
                if (again)
                    std::printf("later_ms=%.3f\n", enter());
                std::printf("grid_rows=%d\n", grid->model()->rowCount());
            }
        }
        if (memory)
            BenchMemory::printResidentByMapping();
        std::fflush(stdout);
        QCoreApplication::exit(rc);
    };
    ShownProbe probe(w, [&] {
        const double shownMs = double(BenchClock::nowNs() - BenchClock::startNs()) / 1e6;
        phase("shown_and_painted");
        std::printf("window=%s\nshown_ms=%.3f\n", program.ZentorMain ? "main" : "dialog", shownMs);
        if (idleMs > 0 && !barcode.isEmpty())
            QTimer::singleShot(idleMs, lookUp);
        else
            lookUp();
    });
    w->show();
    w->raise();
    w->activateWindow();
    rc = app.exec();
    program.finish();
    return rc;
}
