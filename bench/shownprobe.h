#pragma once

// When a window counts as shown, for the start-up benchmarks: it has been
// exposed and its first paint is done. The probe watches the window's paint
// events and, once the first has been handled, reports the time to a
// callback from the event loop.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace BenchClock {

// CLOCK_MONOTONIC in nanoseconds, the clock the harness (bench_process)
// reads just before it starts the program.
inline std::int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Where the measurement starts: the harness's time of starting this process
// (ZENTOR_BENCH_T0_NS), or, run by hand, the time this function first ran.
inline std::int64_t startNs()
{
    static const std::int64_t t0 = [] {
        const char *v = std::getenv("ZENTOR_BENCH_T0_NS");
        return v && *v ? std::int64_t(std::strtoll(v, nullptr, 10)) : nowNs();
    }();
    return t0;
}

// With --phases, prints the time since the previous step as "<name>_ms=...".
class Phases
{
public:
    explicit Phases(bool on) : m_on(on), m_mark(startNs()) {}
    void operator()(const char *name)
    {
        if (!m_on)
            return;
        const std::int64_t now = nowNs();
        std::printf("%s_ms=%.3f\n", name, double(now - m_mark) / 1e6);
        m_mark = now;
    }

private:
    bool m_on;
    std::int64_t m_mark;
};

} // namespace BenchClock

namespace BenchMemory {

// Resident memory of this process by what it maps, largest first, as
// "rss_kib=<KiB> <file or [heap]/[anon]>" lines: where the peak comes from.
inline void printResidentByMapping(int top = 15)
{
    FILE *f = std::fopen("/proc/self/smaps", "r");
    if (!f)
        return;
    std::map<std::string, long> byName;
    std::string current;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long lo = 0, hi = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) == 3 && std::strchr(line, ':')) {
            const char *path = std::strchr(line, '/');
            const char *bracket = std::strchr(line, '[');
            current = path      ? std::string(path, std::strcspn(path, "\n"))
                      : bracket ? std::string(bracket, std::strcspn(bracket, "\n"))
                                : std::string("[anon]");
            continue;
        }
        long kb = 0;
        if (std::sscanf(line, "Rss: %ld kB", &kb) == 1)
            byName[current] += kb;
    }
    std::fclose(f);
    std::vector<std::pair<long, std::string>> sorted;
    long total = 0;
    for (const auto &[name, kb] : byName) {
        sorted.emplace_back(kb, name);
        total += kb;
    }
    std::sort(sorted.rbegin(), sorted.rend());
    std::printf("rss_total_kib=%ld\n", total);
    for (int i = 0; i < top && i < int(sorted.size()); ++i)
        std::printf("rss_kib=%ld %s\n", sorted[size_t(i)].first, sorted[size_t(i)].second.c_str());
}

} // namespace BenchMemory

class ShownProbe : public QObject
{
public:
    ShownProbe(QWidget *window, std::function<void()> shown) : m_window(window), m_shown(std::move(shown))
    {
        window->installEventFilter(this);
        // A window that never shows (or a lookup that never ends) fails the
        // run instead of leaving the harness waiting.
        QTimer::singleShot(60000, this, [] {
            std::fprintf(stderr, "bench: no window shown within 60 s\n");
            std::fflush(nullptr);
            std::_Exit(3);
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // The paint itself runs after this filter: report from the loop.
            QTimer::singleShot(0, this, [this] { m_shown(); });
        }
        return false;
    }

private:
    QWidget *m_window;
    std::function<void()> m_shown;
    bool m_seen = false;
};

// The Enters of the start-up benchmarks (bench_startup, bench_floor_startup
// --find), one after another from the event loop, each given to `enter`,
// which presses it and returns its milliseconds from the key to the window
// painted again; then `done`.
//
// `first` (found_ms) comes `idleMs` after the window is shown. With `again`,
// the same barcode follows at once (at_once_ms: caches hot, the labels keep
// their texts); then, `idleMs` apart, the barcode `between` (between_ms: a
// record not shown before) and the first barcode once more (later_ms). The later Enter
// is thus one a person makes: the window waited for a key in between, as it
// did before the first, and shows a record's texts in place of another's,
// as the first does in place of the empty ones.
class EnterSeries : public QObject
{
public:
    struct Plan {
        QString first, between;
        bool again = false;
        int idleMs = 0;
    };

    EnterSeries(Plan plan, std::function<double(const QString &)> enter, std::function<void()> done)
        : m_plan(std::move(plan)), m_enter(std::move(enter)), m_done(std::move(done))
    {}

    // Called once the window is shown.
    void start()
    {
        after([this] { first(); });
    }

private:
    void after(const std::function<void()> &step)
    {
        if (m_plan.idleMs > 0)
            QTimer::singleShot(m_plan.idleMs, this, step);
        else
            step();
    }
    void first()
    {
        std::printf("found_ms=%.3f\n", m_enter(m_plan.first));
        if (!m_plan.again)
            return m_done();
        std::printf("at_once_ms=%.3f\n", m_enter(m_plan.first));
        if (m_plan.between.isEmpty())
            return after([this] { later(); });
        after([this] {
            std::printf("between_ms=%.3f\n", m_enter(m_plan.between));
            after([this] { later(); });
        });
    }
    void later()
    {
        std::printf("later_ms=%.3f\n", m_enter(m_plan.first));
        m_done();
    }

    Plan m_plan;
    std::function<double(const QString &)> m_enter;
    std::function<void()> m_done;
};
