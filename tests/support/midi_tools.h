#pragma once
// MIDI files for the tests, made at test time by tools nobody here wrote: csvmidi (package midicsv)
// from a CSV text of every event, abc2midi (package abcmidi) from an ABC tune; and midicsv to read a
// file back independently of the program. Header-only, so that the benchmarks can use it too. Each
// returns nothing when its tool is missing or fails: the caller skips.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace humtone::testing {

// A text of tests/tunes/ in the source tree (HUMTONE_SOURCE_DIR), or nothing.
inline std::optional<std::string> TuneText(const QString& name) {
    QFile file(qEnvironmentVariable("HUMTONE_SOURCE_DIR") + "/tests/tunes/" + name);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

inline bool HaveTool(const char* name) {
    return !QStandardPaths::findExecutable(name).isEmpty();
}

// The tool's standard output, or nothing when it is missing or fails.
inline std::optional<std::string> RunTool(const QString& name, const QStringList& args,
                                          const std::string& input = {}) {
    if (QStandardPaths::findExecutable(name).isEmpty()) return std::nullopt;
    QProcess p;
    p.start(name, args);
    if (!p.waitForStarted()) return std::nullopt;
    p.write(input.data(), static_cast<qint64>(input.size()));
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        return std::nullopt;
    }
    const QByteArray out = p.readAllStandardOutput();
    return std::string(out.constData(), static_cast<std::size_t>(out.size()));
}

// csvmidi: writes running status unless told to expand it.
inline std::optional<std::string> MidiFromCsv(const std::string& csv, bool expand_running_status = false) {
    return RunTool("csvmidi", expand_running_status ? QStringList{"-x"} : QStringList{}, csv);
}

inline std::optional<std::string> MidiFromAbc(const std::string& abc) {
    if (!HaveTool("abc2midi")) return std::nullopt;
    QTemporaryDir dir;
    const QString in = dir.filePath("tune.abc");
    const QString out = dir.filePath("tune.mid");
    {
        QFile file(in);
        if (!file.open(QIODevice::WriteOnly)) return std::nullopt;
        file.write(abc.data(), static_cast<qint64>(abc.size()));
    }
    if (!RunTool("abc2midi", {in, "-o", out})) return std::nullopt;
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// One record of midicsv's text: track, absolute tick, type and the fields after it.
struct CsvRecord {
    int track = 0;
    std::int64_t tick = 0;
    std::string type;
    std::vector<std::int64_t> numbers;  // the numeric fields after the type (text fields left out)
};

inline std::vector<CsvRecord> ParseCsv(const std::string& csv) {
    std::vector<CsvRecord> records;
    std::istringstream in(csv);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) {
            const auto first = cell.find_first_not_of(" \t\r");
            const auto last = cell.find_last_not_of(" \t\r");
            fields.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
        }
        if (fields.size() < 3) continue;
        CsvRecord record;
        try {
            record.track = std::stoi(fields[0]);
            record.tick = std::stoll(fields[1]);
        } catch (...) {
            continue;
        }
        record.type = fields[2];
        for (std::size_t i = 3; i < fields.size(); ++i) {
            try {
                std::size_t used = 0;
                const std::int64_t value = std::stoll(fields[i], &used);
                if (used == fields[i].size()) record.numbers.push_back(value);
            } catch (...) {
            }
        }
        records.push_back(record);
    }
    return records;
}

// midicsv's reading of a file, independent of the program's reader.
inline std::optional<std::vector<CsvRecord>> ReadBack(const std::string& midi) {
    const std::optional<std::string> csv = RunTool("midicsv", {}, midi);
    if (!csv) return std::nullopt;
    return ParseCsv(*csv);
}

// Each note-on's time and the latest End_track of a track with notes, in microseconds times ticks per quarter
// note (the tempo map summed in integers): what midicsv, not the program, reads in the file.
struct ExactTimes {
    std::int64_t ticks_per_quarter = 0;
    std::vector<std::int64_t> onsets;  // numerators over ticks_per_quarter * 1e6 seconds
    std::int64_t end = 0;
};

inline ExactTimes TimesFromTempoMap(const std::vector<CsvRecord>& records) {
    ExactTimes exact;
    std::vector<std::pair<std::int64_t, std::int64_t>> tempi{{0, 500000}};
    std::vector<std::int64_t> ons;
    std::int64_t last_tick = 0;
    std::vector<std::pair<int, std::int64_t>> track_ends;
    std::vector<int> with_notes;
    for (const CsvRecord& r : records) {
        if (r.type == "Header") exact.ticks_per_quarter = r.numbers.at(2);
        if (r.type == "Tempo") tempi.emplace_back(r.tick, r.numbers.at(0));
        if (r.type == "Note_on_c" && r.numbers.at(2) > 0) ons.push_back(r.tick);
        if (r.type == "End_track") track_ends.emplace_back(r.track, r.tick);
        if (r.type == "Note_on_c") with_notes.push_back(r.track);
    }
    // The tune lasts until the end of the latest track that holds notes.
    for (const auto& [track, tick] : track_ends) {
        if (std::find(with_notes.begin(), with_notes.end(), track) != with_notes.end()) {
            last_tick = std::max(last_tick, tick);
        }
    }
    std::stable_sort(tempi.begin(), tempi.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto at = [&tempi](std::int64_t tick) {
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < tempi.size() && tempi[i].first < tick; ++i) {
            const std::int64_t until = i + 1 < tempi.size() ? std::min(tempi[i + 1].first, tick) : tick;
            sum += (until - tempi[i].first) * tempi[i].second;
        }
        return sum;
    };
    std::sort(ons.begin(), ons.end());
    for (const std::int64_t tick : ons) exact.onsets.push_back(at(tick));
    exact.end = at(last_tick);
    return exact;
}

}  // namespace humtone::testing
