/*
 * Runs the program under test, or a shell script, to its end and gathers exit status and both
 * output streams. It also moves whole files in and out of byte arrays, and turns the text of a
 * port trace into records that tests can query.
 */
#include "support/program_run.h"

#include <QFile>
#include <QProcess>
#include <QtGlobal>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/audio/pc_ports.h"

namespace humtone::testing {
namespace {

ProgramRun Finish(QProcess& p) {
    ProgramRun ran;
    // A timeout or a crash returns the untouched defaults, without any output gathered so far.
    if (!p.waitForFinished(kRunBoundMs) || p.exitStatus() != QProcess::NormalExit) return ran;
    ran.status = p.exitCode();
    ran.out = p.readAllStandardOutput();
    ran.err = QString::fromUtf8(p.readAllStandardError());
    return ran;
}

}  // namespace

QString ProgramUnderTest() {
    return qEnvironmentVariable("HUMTONE_BINARY");
}

ProgramRun RunProgram(const QStringList& args, const QByteArray& input) {
    QProcess p;
    p.start(ProgramUnderTest(), args);
    p.write(input);
    // Closing the channel gives the child end of file on its standard input; a reader would
    // otherwise wait until the time bound.
    p.closeWriteChannel();
    return Finish(p);
}

ProgramRun RunShell(const QString& script, const QStringList& args) {
    QProcess p;
    // The second "sh" becomes $0, so args start at $1.
    p.start("sh", QStringList{"-c", script, "sh"} + args);
    p.closeWriteChannel();
    return Finish(p);
}

QByteArray ReadFileBytes(const QString& path) {
    QFile f(path);
    // A file that cannot be opened and an empty one both give an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteFileBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

bool TraceLine::speakerOn() const {
    return isOut() && port == audio::kSystemControl &&
           audio::SystemControlPort(static_cast<std::uint8_t>(value)).speakerOn();
}

std::vector<TraceLine> ParseTrace(const std::string& text) {
    std::vector<TraceLine> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        long long us = 0;
        std::string op, port, value;
        // Comments, blank lines and lines with fewer than four readable fields are skipped.
        if (line.empty() || line[0] == '#' || !(fields >> us >> op >> port >> value)) continue;
        // Port and value are read as hexadecimal with or without a prefix: "61" and "0x61" both
        // give 97.
        lines.push_back({us, op, std::stoi(port, nullptr, 16), std::stoi(value, nullptr, 16)});
    }
    return lines;
}

std::vector<TraceLine> ReadTraceFile(const QString& path) {
    std::ifstream file(path.toStdString());
    return ParseTrace(std::string(std::istreambuf_iterator<char>(file), {}));
}

}  // namespace humtone::testing
