// The command line against its peers, in one run on one machine, as a user meets it (whole processes
// from start to exit):
// - rendering `sweep 37 32000 100 10` (320 steps, 3.2 s of sound) and `sweep 37 32000 10 10` (3,197
//   steps, 32 s) to WAV: how many times faster than real time, beside `sox -n out.wav synth 32 square
//   1000`;
// - the strongest alias of a rendered 4.4 kHz and 10 kHz tone (Kaiser window, beta 20, over the
//   steady middle of 3 s), beside SoX's square wave of the same frequency;
// - the gap between consecutive -n tones of a beep chain, from the trace, beyond the delay asked for.
// Prints figures; asserts nothing.
//
//   bench_render_and_beep [path/to/humtone]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/audio/pc_ports.h"
#include "support/audio_analysis.h"

namespace {

constexpr double kSweepSeconds = 32.0;
constexpr double kKaiserBeta = 20.0;

// Wall time of one process from start to exit, in seconds; negative when it failed.
double TimeRun(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) return -1;
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The samples of a mono WAV file, 32-bit float or 16-bit, by its chunks.
std::vector<float> ReadWav(const QString& path) {
    std::ifstream file(path.toStdString(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    std::vector<float> samples;
    int format = 0, bits = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = u32(at + 4);
        if (id == "fmt ") {
            format = static_cast<int>(u32(at + 8) & 0xffff);
            bits = static_cast<int>(u32(at + 22) & 0xffff);
        }
        if (id == "data") {
            const std::size_t end = std::min<std::size_t>(bytes.size(), at + 8 + size);
            for (std::size_t i = at + 8; i + bits / 8 <= end; i += bits / 8) {
                if (format == 3 || (format == 0xfffe && bits == 32)) {
                    float v = 0;
                    std::memcpy(&v, bytes.data() + i, 4);
                    samples.push_back(v);
                } else {
                    std::int16_t v = 0;
                    std::memcpy(&v, bytes.data() + i, 2);
                    samples.push_back(v / 32768.0f);
                }
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

// The strongest bin that is neither DC nor within the window's main lobe of a harmonic, in dB
// relative to the fundamental, over a power-of-two run from the middle of the samples.
double StrongestAliasDb(const std::vector<float>& samples, double f0_hz, double rate_hz) {
    std::size_t n = 1;
    while (n * 2 <= samples.size() / 2) n *= 2;
    const std::size_t first = (samples.size() - n) / 2;
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double r = 2.0 * i / (n - 1) - 1.0;
        a[i] = samples[first + i] * std::cyl_bessel_i(0.0, kKaiserBeta * std::sqrt(std::max(0.0, 1 - r * r)));
    }
    humtone::testing::Fft(a);
    const double bin_hz = rate_hz / n;
    const double lobe = 10 * bin_hz;  // beta 20's main lobe is about +-6.5 bins wide
    double fundamental = 0, alias = 1e-300;
    for (std::size_t k = 0; k <= n / 2; ++k) {
        const double f = k * bin_hz;
        const double m = std::abs(a[k]);
        if (std::fabs(f - f0_hz) <= lobe) fundamental = std::max(fundamental, m);
        const double h = std::round(f / f0_hz);
        const bool harmonic = h >= 1 && std::fabs(f - h * f0_hz) <= lobe;
        if (f > lobe && !harmonic) alias = std::max(alias, m);
    }
    return 20.0 * std::log10(alias / fundamental);
}

struct Gate {
    double on_ms;
    double off_ms;
};

std::vector<Gate> GatesFromTrace(const QString& path) {
    std::ifstream in(path.toStdString());
    std::vector<Gate> gates;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long long us = 0;
        std::string op, port, value;
        if (!(fields >> us >> op >> port >> value) || op != "out" || port != "0x61") continue;
        const bool on =
            humtone::audio::SystemControlPort(static_cast<std::uint8_t>(std::stoi(value, nullptr, 16)))
                .speakerOn();
        if (on) gates.push_back({us / 1000.0, NAN});
        if (!on && !gates.empty() && std::isnan(gates.back().off_ms)) gates.back().off_ms = us / 1000.0;
    }
    return gates;
}

// Gaps from each tone's end to the next one's start, less the delay asked for.
void BeepChainGaps(const QString& humtone, const QTemporaryDir& dir, double delay_ms, const char* option) {
    QStringList args{"beep"};
    constexpr int kTones = 40;
    for (int i = 0; i < kTones; ++i) {
        if (i > 0) args << "-n";
        args << "-f" << QString::number(500 + 25 * i) << "-l"
             << "20";
        if (delay_ms > 0) args << option << QString::number(delay_ms);
    }
    const QString trace = dir.filePath("chain.txt");
    args << "--speaker=trace:" + trace;
    if (TimeRun(humtone, args) < 0) {
        std::printf("beep chain: the run failed\n");
        return;
    }
    const auto gates = GatesFromTrace(trace);
    std::vector<double> beyond, lengths;
    for (std::size_t i = 0; i + 1 < gates.size(); ++i)
        beyond.push_back(gates[i + 1].on_ms - gates[i].off_ms - delay_ms);
    for (const Gate& g : gates) lengths.push_back(g.off_ms - g.on_ms - 20);
    std::printf(
        "beep chain of %zu tones of 20 ms, %s %.0f ms: gap beyond the delay median %.3f ms, max %.3f ms; "
        "tone length beyond 20 ms median %.3f ms, max %.3f ms\n",
        gates.size(), option, delay_ms, Median(beyond), *std::max_element(beyond.begin(), beyond.end()),
        Median(lengths), *std::max_element(lengths.begin(), lengths.end()));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString humtone =
        argc > 1 ? QString(argv[1]) : QCoreApplication::applicationDirPath() + "/../humtone";
    const QString sox = QStandardPaths::findExecutable("sox");
    QTemporaryDir dir;

    // STEP is the third number: 100 Hz steps give 320 steps (3.2 s); 10 Hz steps give the 3,197 steps
    // and 32 s. Both are timed; the sound's length is read from the file.
    std::printf("Rendering to WAV (wall time of the whole process, best of 3):\n");
    for (const char* step : {"100", "10"}) {
        const QString out = dir.filePath("sweep.wav");
        double best = 1e9;
        for (int i = 0; i < 3; ++i)
            best = std::min(best, TimeRun(humtone, {"sweep", "37", "32000", step, "10", "--output=" + out}));
        const double seconds = static_cast<double>(ReadWav(out).size()) / 48000;
        std::printf(
            "  humtone sweep 37 32000 %-3s 10 --output: %6.2f s of sound in %.3f s, %.0fx real time\n", step,
            seconds, best, seconds / best);
    }
    if (!sox.isEmpty()) {
        double best = 1e9;
        for (int i = 0; i < 3; ++i)
            best = std::min(best,
                            TimeRun(sox, {"-n", dir.filePath("sox.wav"), "synth", "32", "square", "1000"}));
        std::printf("  sox -n out.wav synth 32 square 1000:    %6.2f s of sound in %.3f s, %.0fx real time\n",
                    kSweepSeconds, best, kSweepSeconds / best);
    }

    std::printf("Strongest alias, Kaiser beta %.0f over the steady middle of 3 s, 48 kHz float:\n",
                kKaiserBeta);
    for (const double freq_hz : {4400.0, 10000.0}) {
        const QString name = dir.filePath("tone.wav");
        TimeRun(humtone, {"tone", QString::number(freq_hz), "3000", "--output=" + name});
        // The tone plays the chip's count: 1193280 / Hz rounded, on the 1193182 Hz input.
        const double count = std::nearbyint(1193280.0 / freq_hz);
        const double played_hz = 1193182.0 / count;
        auto samples = ReadWav(name);
        samples.resize(std::min<std::size_t>(samples.size(), 3 * 48000));
        std::printf("  %5.0f Hz  humtone: %7.1f dB", freq_hz, StrongestAliasDb(samples, played_hz, 48000));
        const QString s16 = dir.filePath("tone16.wav");
        TimeRun(humtone, {"tone", QString::number(freq_hz), "3000", "--format=s16", "--output=" + s16});
        auto samples16 = ReadWav(s16);
        samples16.resize(std::min<std::size_t>(samples16.size(), 3 * 48000));
        std::printf(" (16-bit: %.1f dB)", StrongestAliasDb(samples16, played_hz, 48000));
        if (!sox.isEmpty()) {
            const QString peer = dir.filePath("sox_tone.wav");
            TimeRun(sox, {"-n", "-e", "floating-point", "-b", "32", "-r", "48000", peer, "synth", "3",
                          "square", QString::number(freq_hz)});
            std::printf("   sox synth square: %7.1f dB", StrongestAliasDb(ReadWav(peer), freq_hz, 48000));
        }
        std::printf("\n");
    }

    BeepChainGaps(humtone, dir, 0, "-d");
    BeepChainGaps(humtone, dir, 10, "-D");
    return 0;
}
