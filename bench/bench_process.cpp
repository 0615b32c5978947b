// Whole-process figures: starts each program many times, in turns, and
// reports the time to its window shown (as the program itself measures it
// from the moment it was started here) and its peak memory: the maximum
// resident set size that the kernel reports through wait4(), the figure that
// /usr/bin/time -v prints as "Maximum resident set size".
//
//   bench_process [--summary=FILE] [--tsv=FILE] [--log=FILE] [--pause=MS] RUNS NAME=[+VAR=VALUE,...]PROGRAM[,ARG...] ...
//
// Each NAME=PROGRAM,ARG,... runs PROGRAM with those arguments (commas stand
// for blanks, so a command needs no quoting); +VAR=VALUE items before the
// program set environment variables for it alone. The programs print key=value
// lines (shown_ms, found_ms, later_ms, at_once_ms, window, grid_rows, and any other *_ms as the
// time of a step, reported as a median); a run whose program fails or prints
// no shown_ms counts as an error. The programs' stderr goes to --log (default
// /dev/null). Each start waits --pause milliseconds first (default 100), so
// that no program is timed while the kernel still tidies up after the one
// before it. --tsv writes one line per program for bench/run.sh's summary:
// name, shown median ms, found median ms, later median ms, max RSS median
// KiB, runs, at-once median ms (an empty field where a program printed no
// such figure).

#include "benchstats.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct Program {
    std::string name;
    std::vector<std::string> argv;
    std::vector<std::string> env; // VAR=VALUE, for this program only
    std::vector<double> shownMs, foundMs, laterMs, atOnceMs, maxRssKb;
    std::string window, gridRows;
    std::vector<std::pair<std::string, std::vector<double>>> steps; // other *_ms keys, in order
    int failures = 0;
};

std::int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string g_log = "/dev/null";
// How long the machine is left alone before each start: the kernel frees the
// memory of a program that has just ended (tens of MiB after a large record)
// after it has been waited for, and would take that time from the next
// program's start-up, always the same one in the same place of the list.
int g_pauseMs = 100;

void runOnce(Program &p)
{
    usleep(useconds_t(g_pauseMs) * 1000);
    int out[2];
    if (pipe(out) != 0) {
        ++p.failures;
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, g_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addclose(&fa, out[0]);

    std::vector<char *> args;
    for (std::string &a : p.argv)
        args.push_back(a.data());
    args.push_back(nullptr);

    std::vector<std::string> envStore;
    const auto overridden = [&p](const char *e) {
        if (std::strncmp(e, "ZENTOR_BENCH_T0_NS=", 19) == 0)
            return true;
        for (const std::string &own : p.env)
            if (std::strncmp(e, own.c_str(), own.find('=') + 1) == 0)
                return true;
        return false;
    };
    for (char **e = environ; *e; ++e)
        if (!overridden(*e))
            envStore.emplace_back(*e);
    for (const std::string &own : p.env)
        envStore.push_back(own);
    envStore.emplace_back();
    std::vector<char *> env;
    for (std::string &e : envStore)
        env.push_back(e.data());
    env.push_back(nullptr);

    pid_t pid = 0;
    const std::int64_t t0 = nowNs();
    envStore.back() = "ZENTOR_BENCH_T0_NS=" + std::to_string(t0);
    env[env.size() - 2] = envStore.back().data();
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        std::fprintf(stderr, "bench_process: cannot start %s: %s\n", args[0], std::strerror(rc));
        ++p.failures;
        return;
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);

    std::map<std::string, std::string> kv;
    std::vector<std::string> order;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            const std::string key = line.substr(0, eq);
            if (!kv.count(key))
                order.push_back(key);
            kv[key] = line.substr(eq + 1);
        }
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !kv.count("shown_ms")) {
        std::fprintf(stderr, "bench_process: %s failed (status %d)\n%s", p.name.c_str(), status, text.c_str());
        ++p.failures;
        return;
    }
    p.shownMs.push_back(std::atof(kv["shown_ms"].c_str()));
    if (kv.count("found_ms"))
        p.foundMs.push_back(std::atof(kv["found_ms"].c_str()));
    if (kv.count("later_ms"))
        p.laterMs.push_back(std::atof(kv["later_ms"].c_str()));
    if (kv.count("at_once_ms"))
        p.atOnceMs.push_back(std::atof(kv["at_once_ms"].c_str()));
    p.maxRssKb.push_back(double(ru.ru_maxrss));
    p.window = kv["window"];
    p.gridRows = kv["grid_rows"];
    for (const std::string &key : order) {
        if (key == "shown_ms" || key == "found_ms" || key == "later_ms" || key == "at_once_ms" || key.size() < 4
            || key.compare(key.size() - 3, 3, "_ms") != 0)
            continue;
        auto it = std::find_if(p.steps.begin(), p.steps.end(), [&](const auto &s) { return s.first == key; });
        if (it == p.steps.end())
            it = p.steps.insert(p.steps.end(), {key, {}});
        it->second.push_back(std::atof(kv[key].c_str()));
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::string summaryFile, tsvFile;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (std::strncmp(argv[i], "--summary=", 10) == 0)
            summaryFile = argv[i] + 10;
        else if (std::strncmp(argv[i], "--tsv=", 6) == 0)
            tsvFile = argv[i] + 6;
        else if (std::strncmp(argv[i], "--log=", 6) == 0)
            g_log = argv[i] + 6;
        else if (std::strncmp(argv[i], "--pause=", 8) == 0)
            g_pauseMs = std::atoi(argv[i] + 8);
    }
    if (argc - i < 2) {
        std::fprintf(stderr, "usage: %s [--summary=FILE] RUNS NAME=PROGRAM[,ARG...] ...\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[i++]);
    std::vector<Program> programs;
    for (; i < argc; ++i) {
        const std::string given = argv[i];
        const size_t eq = given.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "bench_process: %s is not NAME=PROGRAM\n", argv[i]);
            return 2;
        }
        Program p;
        p.name = given.substr(0, eq);
        std::string rest = given.substr(eq + 1);
        size_t s = 0;
        while (true) {
            const size_t c = rest.find(',', s);
            const std::string item = rest.substr(s, c == std::string::npos ? std::string::npos : c - s);
            if (p.argv.empty() && !item.empty() && item[0] == '+' && item.find('=') != std::string::npos)
                p.env.push_back(item.substr(1));
            else
                p.argv.push_back(item);
            if (c == std::string::npos)
                break;
            s = c + 1;
        }
        programs.push_back(std::move(p));
    }
    // One unmeasured round fills the file-system caches for every program.
    for (Program &p : programs) {
        Program warm = p;
        runOnce(warm);
    }
    for (int r = 0; r < runs; ++r)
        for (Program &p : programs)
            runOnce(p);

    std::string table = "| program | window | shown median ms | shown p90 ms | after Enter median ms | max RSS median "
                        "KiB | max RSS max KiB | runs |\n"
                        "|---|---|---:|---:|---:|---:|---:|---:|\n";
    char line[512];
    int failures = 0;
    for (const Program &p : programs) {
        failures += p.failures;
        std::snprintf(line, sizeof line, "| %s | %s%s | %.1f | %.1f | %s | %.0f | %.0f | %zu%s |\n", p.name.c_str(),
                      p.window.c_str(), p.gridRows.empty() ? "" : (", " + p.gridRows + " grid rows").c_str(),
                      percentile(p.shownMs, 0.5), percentile(p.shownMs, 0.9),
                      p.foundMs.empty() ? "–" : std::to_string(percentile(p.foundMs, 0.5)).substr(0, 6).c_str(),
                      percentile(p.maxRssKb, 0.5),
                      p.maxRssKb.empty() ? 0.0 : *std::max_element(p.maxRssKb.begin(), p.maxRssKb.end()),
                      p.shownMs.size(), p.failures ? (" (" + std::to_string(p.failures) + " failed)").c_str() : "");
        table += line;
    }
    for (const Program &p : programs) {
        if (p.steps.empty())
            continue;
        table += "\nSteps of " + p.name + " (median ms):\n\n| step | median ms |\n|---|---:|\n";
        for (const auto &[key, values] : p.steps) {
            std::snprintf(line, sizeof line, "| %s | %.1f |\n", key.substr(0, key.size() - 3).c_str(),
                          percentile(values, 0.5));
            table += line;
        }
    }
    std::printf("%s", table.c_str());
    if (!summaryFile.empty()) {
        if (FILE *f = std::fopen(summaryFile.c_str(), "w")) {
            std::fputs(table.c_str(), f);
            std::fclose(f);
        }
    }
    if (!tsvFile.empty()) {
        if (FILE *f = std::fopen(tsvFile.c_str(), "w")) {
            const auto median = [](const std::vector<double> &v) {
                return v.empty() ? std::string() : std::to_string(percentile(v, 0.5));
            };
            for (const Program &p : programs)
                std::fprintf(f, "%s\t%s\t%s\t%s\t%s\t%zu\t%s\n", p.name.c_str(), median(p.shownMs).c_str(),
                             median(p.foundMs).c_str(), median(p.laterMs).c_str(), median(p.maxRssKb).c_str(),
                             p.shownMs.size(), median(p.atOnceMs).c_str());
            std::fclose(f);
        }
    }
    return failures ? 1 : 0;
}
