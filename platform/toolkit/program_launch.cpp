#include "platform/toolkit/program_launch.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <string>
#include <vector>

#include "platform/system/program_start.h"

namespace humtone::platform {
namespace {

// The file `program` names: as given when it holds a slash, otherwise the first match on PATH.
QString Resolve(const QString& program) {
    if (program.contains(u'/')) return program;
    return QStandardPaths::findExecutable(program);
}

StartResult CheckRunnable(const QString& file) {
    const QFileInfo info(file);
    if (!info.exists()) return StartResult::NotFound;
    if (!info.isFile() || !info.isExecutable()) return StartResult::NotExecutable;
    return StartResult::Started;
}

}  // namespace

StartResult StartProgram(const QString& command) {
    // A zero character would silently cut the name short at exec time.
    if (command.trimmed().isEmpty() || command.contains(QChar(u'\0'))) return StartResult::NoProgram;

    QString program;
    QStringList arguments;
    if (QFileInfo(command).isFile()) {
        program = command;  // the text is a file's whole name, blanks included
    } else {
        arguments = QProcess::splitCommand(command);
        if (arguments.isEmpty()) return StartResult::NoProgram;
        program = arguments.takeFirst();
    }

    const QString file = Resolve(program);
    if (file.isEmpty()) return StartResult::NotFound;
    if (const StartResult check = CheckRunnable(file); check != StartResult::Started) return check;

    std::vector<std::string> argv_text{QFile::encodeName(file).toStdString()};
    for (const QString& a : arguments) argv_text.push_back(QFile::encodeName(a).toStdString());
    return StartDetached(argv_text) ? StartResult::Started : StartResult::Failed;
}

bool IsOrdinaryFile(const QString& path) {
    if (path.isEmpty() || path.contains(QChar(u'\0'))) return false;
    const QFileInfo info(path);
    return info.isFile() && !info.fileName().startsWith(u'.');
}

}  // namespace humtone::platform
