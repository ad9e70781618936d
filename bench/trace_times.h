#pragma once
// What the timing benchmarks read from a trace of the program (--speaker=trace:FILE), and how they
// run it: the times of its port writes, and the wall time of a whole run.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace humtone::bench {

struct TraceTimes {
    std::vector<double> onsets_ms;  // each count written (the control word starts it)
    double first_ms = NAN;          // the first port write: the tune's start
    double end_ms = NAN;            // the last write to port 0x61
};

inline TraceTimes ReadTraceTimes(const QString& path) {
    std::ifstream file(path.toStdString());
    TraceTimes trace;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        long long us = 0;
        std::string op, port;
        if (line.empty() || line[0] == '#' || !(fields >> us >> op >> port) || op != "out") continue;
        const double ms = static_cast<double>(us) / 1000.0;
        if (std::isnan(trace.first_ms)) trace.first_ms = ms;
        if (port == "0x43") trace.onsets_ms.push_back(ms);
        if (port == "0x61") trace.end_ms = ms;
    }
    return trace;
}

// Runs the program to its end, its output passed through; the wall time it took in ms, or a negative
// number when it failed.
inline double RunTimed(const QString& program, const QStringList& args) {
    QElapsedTimer clock;
    clock.start();
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    const bool ok = p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return ok ? static_cast<double>(clock.nsecsElapsed()) / 1e6 : -1;
}

}  // namespace humtone::bench
