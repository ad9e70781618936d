// A tune of a little over three minutes (Beethoven's "Ode to Joy", seven times, at 144 quarter
// notes per minute, where no note lasts a whole number of milliseconds) played live on the trace
// device, twice, as a user runs it:
// - `humtone play TUNE`: each note's onset and the tune's end against their exact times;
// - the same notes as a `humtone beep -f .. -l .. -D .. -n ...` chain, each tone and pause rounded to
//   the millisecond and timed from the end of the one before.
// Prints figures; asserts nothing. Takes twice the tune's length.
//
//   bench_play_timing [path/to/humtone] [repeats]

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/tune.h"
#include "trace_times.h"

namespace {

using humtone::Module1::TuneEvent;

// Ode to Joy, the sixteen bars of its theme.
constexpr const char* kTheme =
    "E E F G G F E D C C D E E. D8 D2 "
    "E E F G G F E D C C D E D. C8 C2 "
    "D D E C D E8 F8 E C D E8 F8 E D C D < G2 > "
    "E E F G G F E D C C D E D. C8 C2 ";

using humtone::bench::ReadTraceTimes;
using humtone::bench::TraceTimes;

bool Run(const QString& program, const QStringList& args) {
    return humtone::bench::RunTimed(program, args) >= 0;
}

std::string Decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

void Report(const char* name, const TraceTimes& trace, const std::vector<double>& exact_onsets_ms,
            double exact_ms) {
    if (trace.onsets_ms.size() != exact_onsets_ms.size() || trace.onsets_ms.empty()) {
        std::printf("%-6s the trace has %zu notes, the tune %zu\n", name, trace.onsets_ms.size(),
                    exact_onsets_ms.size());
        return;
    }
    const double origin = trace.onsets_ms.front();
    double worst = 0, sum = 0;
    for (std::size_t i = 0; i < exact_onsets_ms.size(); ++i) {
        const double error = trace.onsets_ms[i] - origin - exact_onsets_ms[i];
        worst = std::max(worst, std::abs(error));
        sum += error;
    }
    const double length = trace.end_ms - origin;
    std::printf(
        "%-6s end %12.3f ms (exact %.3f): %+8.3f ms; onsets: mean %+7.3f ms, worst %7.3f ms, "
        "last %+8.3f ms\n",
        name, length, exact_ms, length - exact_ms, sum / static_cast<double>(exact_onsets_ms.size()), worst,
        trace.onsets_ms.back() - origin - exact_onsets_ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString program =
        argc > 1 ? QString(argv[1]) : QCoreApplication::applicationDirPath() + "/../humtone";
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    std::string tune = "T144 L4 O3 MN ";
    for (int i = 0; i < repeats; ++i) tune += kTheme;
    const auto parsed = humtone::Module1::ParseTune(tune);
    if (!parsed.tune) {
        std::printf("the bench's tune: %s\n", humtone::Module1::DescribeTuneError(parsed.error).c_str());
        return 1;
    }
    const double exact_ms = static_cast<double>(parsed.tune->total.ns()) / 1e6;
    std::vector<double> exact_onsets_ms;
    QStringList beep{"beep"};
    for (const TuneEvent& e : parsed.tune->events) {
        if (e.isRest()) continue;  // the theme has none
        exact_onsets_ms.push_back(static_cast<double>(e.start.ns()) / 1e6);
        const double length_ms = static_cast<double>(e.length.ns()) / 1e6;
        const double sounding_ms = static_cast<double>(e.sounding.ns()) / 1e6;
        if (beep.size() > 1) beep << "-n";
        beep << "-f" << QString::fromStdString(Decimal(humtone::Module1::NoteFrequencyHz(e.note))) << "-l"
             << QString::fromStdString(Decimal(sounding_ms)) << "-D"
             << QString::fromStdString(Decimal(length_ms - sounding_ms));
    }
    std::printf("%zu notes, %.3f s exactly; played live on the trace device, one after the other\n",
                exact_onsets_ms.size(), exact_ms / 1000);
    QTemporaryDir dir;
    const QString play_trace = dir.filePath("play.txt");
    const QString beep_trace = dir.filePath("beep.txt");
    if (!Run(program, {"play", QString::fromStdString(tune), "--speaker=trace:" + play_trace})) {
        std::printf("humtone play failed\n");
        return 1;
    }
    Report("play", ReadTraceTimes(play_trace), exact_onsets_ms, exact_ms);
    if (!Run(program, beep + QStringList{"--speaker=trace:" + beep_trace})) {
        std::printf("humtone beep failed\n");
        return 1;
    }
    Report("beep", ReadTraceTimes(beep_trace), exact_onsets_ms, exact_ms);
    return 0;
}
