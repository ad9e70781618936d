// Tunes from files through humtone play, one real tune in each form:
// - a MIDI file of a little over three minutes: the Ode to Joy of app/data/examples/ (melody and
//   bass, two tracks) six times under six tempos, as abc2midi writes it;
// - a ringtone (Für Elise, RTTTL), three times over.
// For each, the time a render to WAV takes, and, played live on the trace device, its end and its
// onsets against their exact times (the MIDI file's from midicsv's reading of its tempo map in
// integers). Prints figures; asserts nothing. Takes the tunes' length, about four minutes.
// Needs abc2midi and midicsv (scripts/deps.sh test).
//
//   bench_tune_files [path/to/humtone] [source dir]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/midi_file.h"
#include "engine/one_voice.h"
#include "engine/rtttl.h"
#include "engine/tune.h"
#include "support/midi_tools.h"
#include "trace_times.h"

namespace {

using humtone::Module1::Tune;
using humtone::Module1::TuneEvent;

constexpr const char* kRingtone =
    "Elise:d=8,o=5,b=125:e6,d#6,e6,d#6,e6,b,d6,c6,4a.,c,e,a,4b.,e,g#,b,4c6.,e,e6,d#6,e6,d#6,e6,b,d6,c6,4a.,c,"
    "e,"
    "a,4b.,d,c6,b,2a";

using humtone::bench::ReadTraceTimes;
using humtone::bench::TraceTimes;

// Runs the program to its end; the wall time it took in ms, or a negative number when it failed.
double Run(const QString& program, const QStringList& args) {
    return humtone::bench::RunTimed(program, args);
}

void Report(const char* name, const TraceTimes& trace, const std::vector<double>& exact_onsets_ms,
            double exact_ms) {
    if (trace.onsets_ms.size() != exact_onsets_ms.size() || trace.onsets_ms.empty()) {
        std::printf("%-9s the trace has %zu notes, the tune %zu\n", name, trace.onsets_ms.size(),
                    exact_onsets_ms.size());
        return;
    }
    double worst = 0, sum = 0;
    for (std::size_t i = 0; i < exact_onsets_ms.size(); ++i) {
        const double error = trace.onsets_ms[i] - trace.first_ms - exact_onsets_ms[i];
        worst = std::max(worst, std::abs(error));
        sum += error;
    }
    const double length = trace.end_ms - trace.first_ms;
    std::printf("%-9s live: end %11.3f ms (exact %.3f): %+7.3f ms; onsets: mean %+7.3f ms, worst %7.3f ms\n",
                name, length, exact_ms, length - exact_ms, sum / static_cast<double>(exact_onsets_ms.size()),
                worst);
}

// The times the player writes a count: each note's start, in ms.
std::vector<double> NoteOnsetsMs(const Tune& tune) {
    std::vector<double> onsets;
    for (const TuneEvent& e : tune.events) {
        if (!e.isRest()) onsets.push_back(static_cast<double>(e.start.ns()) / 1e6);
    }
    return onsets;
}

std::string SixTemposAbc(const std::string& abc) {
    const std::size_t v1 = abc.find("V:1\n");
    const std::size_t v2 = abc.find("V:2\n");
    std::string melody = abc.substr(v1 + 4, v2 - v1 - 4);
    std::string bass = abc.substr(v2 + 4);
    for (std::string* part : {&melody, &bass}) {
        const std::size_t end = part->rfind("|]");
        if (end != std::string::npos) part->replace(end, 2, "|");
    }
    std::string out = abc.substr(0, v1) + "V:1\n";
    for (const int tempo : {120, 132, 108, 144, 96, 126})
        out += "[Q:1/4=" + std::to_string(tempo) + "]" + melody;
    out += "V:2\n";
    for (int i = 0; i < 6; ++i) out += bass;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString program =
        argc > 1 ? QString(argv[1]) : QCoreApplication::applicationDirPath() + "/../humtone";
    const QString source = argc > 2 ? QString(argv[2]) : QString(HUMTONE_BENCH_SOURCE_DIR);
    QTemporaryDir dir;

    QFile abc_file(source + "/app/data/examples/ode-to-joy.abc");
    if (!abc_file.open(QIODevice::ReadOnly)) {
        std::printf("no %s\n", qPrintable(abc_file.fileName()));
        return 1;
    }
    const auto midi = humtone::testing::MidiFromAbc(SixTemposAbc(abc_file.readAll().toStdString()));
    const auto back = midi ? humtone::testing::ReadBack(*midi) : std::nullopt;
    if (!midi || !back) {
        std::printf("abc2midi and midicsv are needed (scripts/deps.sh test)\n");
        return 1;
    }
    const QString midi_path = dir.filePath("ode.mid");
    std::ofstream(midi_path.toStdString(), std::ios::binary) << *midi;
    const humtone::testing::ExactTimes exact = humtone::testing::TimesFromTempoMap(*back);
    const double exact_end_ms =
        static_cast<double>(exact.end) / static_cast<double>(exact.ticks_per_quarter) / 1000.0;
    const auto song = humtone::Module1::ReadMidiFile(*midi).song;
    const auto voice = humtone::Module1::ReduceToOneVoice(*song, {}, [](int) { return true; });
    if (!voice.tune) {
        std::printf("the MIDI file: %s\n", voice.error.c_str());
        return 1;
    }
    std::printf(
        "MIDI file (abc2midi): %zu notes in %d tracks, %zu played, %.3f s exactly (midicsv: %.3f s)\n",
        song->notes.size(), song->tracks, NoteOnsetsMs(*voice.tune).size(),
        static_cast<double>(voice.tune->total.ns()) / 1e9, exact_end_ms / 1000);

    const std::string once = kRingtone;
    const std::string notes = once.substr(once.find(':', once.find(':') + 1) + 1);
    const std::string ringtone = once + "," + notes + "," + notes;
    const auto parsed = humtone::Module1::ParseRtttl(ringtone);
    if (!parsed.tune) {
        std::printf("the ringtone: %s\n", humtone::Module1::DescribeTuneError(parsed.error).c_str());
        return 1;
    }
    std::printf("ringtone (RTTTL): %zu notes, %.3f s exactly\n", NoteOnsetsMs(*parsed.tune).size(),
                static_cast<double>(parsed.tune->total.ns()) / 1e9);

    const double midi_render_ms =
        Run(program, {"play", "--file=" + midi_path, "--output=" + dir.filePath("m.wav")});
    const double ringtone_render_ms =
        Run(program, {"play", QString::fromStdString(ringtone), "--output=" + dir.filePath("r.wav")});
    std::printf("MIDI file render to WAV: %.0f ms; ringtone render to WAV: %.0f ms\n", midi_render_ms,
                ringtone_render_ms);

    const QString midi_trace = dir.filePath("midi.txt");
    const QString ringtone_trace = dir.filePath("ringtone.txt");
    if (Run(program, {"play", "--file=" + midi_path, "--speaker=trace:" + midi_trace}) < 0) return 1;
    Report("MIDI", ReadTraceTimes(midi_trace), NoteOnsetsMs(*voice.tune), exact_end_ms);
    if (Run(program, {"play", QString::fromStdString(ringtone), "--speaker=trace:" + ringtone_trace}) < 0)
        return 1;
    Report("ringtone", ReadTraceTimes(ringtone_trace), NoteOnsetsMs(*parsed.tune),
           static_cast<double>(parsed.tune->total.ns()) / 1e6);
    return 0;
}
