#pragma once
// Where a rendered file goes, all or nothing.
//
// - A regular file, or a name that does not exist yet, is written to a temporary file beside it
//   (".NAME.XXXXXX" in the same folder, so that the rename cannot cross file systems) and renamed
//   over it only once every byte is written, flushed, synced and closed. The new file gets the mode
//   and, where this user may set it, the owner of the file it replaces; a new name gets the mode any
//   new file would (0666 less the umask). A run that fails leaves the target as it was.
// - A symbolic link is followed to the file it names (through any chain of links, relative or
//   absolute), and that file is replaced as above: the link stays a link, to the new file.
// - Anything else (a device such as /dev/null, a FIFO, a terminal) and "-" (standard output, which
//   may be a pipe, a terminal or a file the shell opened) are written in place: never removed,
//   renamed or truncated here.

#include <cstdio>
#include <memory>
#include <string>

namespace humtone::ports {

class OutputFile {
  public:
    struct OpenResult {
        std::unique_ptr<OutputFile> file;  // null when the target cannot be written
        std::string problem;               // one sentence, when file is null
    };
    static OpenResult Open(const std::string& path);
    // Whether Open(path) would write in place ("-", a device, a FIFO) rather than through a
    // temporary file, which a writer may seek in.
    static bool WritesInPlace(const std::string& path);

    ~OutputFile();  // discards what is not committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() const { return stream_; }

    // Flushes and closes the stream and, for a temporary file, puts it in the target's place. Empty
    // on success, else one sentence; on failure the temporary file is gone and the target untouched.
    std::string commit();

    // Closes and removes the temporary file, if any; the target stays as it was. Safe to call again.
    void discard();

    // The temporary file, for a signal handler to unlink (async-signal-safe) when the program ends at
    // once; null when writing in place. Valid while this object lives.
    const char* temporaryPath() const { return temporary_.empty() ? nullptr : temporary_.c_str(); }

  private:
    OutputFile() = default;

    std::string target_;     // the name given, for messages
    std::string final_;      // the file the rename replaces (the link's target for a link)
    std::string temporary_;  // empty when writing in place
    std::FILE* stream_ = nullptr;
    bool owns_stream_ = false;  // false for standard output
};

}  // namespace humtone::ports
