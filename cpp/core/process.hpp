// Child processes: start a program without a shell, capture its output, bound its run time.
//
//   process::Options opt;  opt.cwd = "/repo";  opt.timeout = std::chrono::seconds(30);
//   process::Capture c = process::run({"git", "log", "-n5"}, opt);
//   // c.ending == Ending::exited, c.status == 0, c.out holds the log
//
// The child inherits standard input and the environment; standard output and
// standard error each go through a pipe of their own, drained together so a
// child that fills one of them never stalls. No child outlives run(): on a
// time-out, an interrupt or an error the child is killed and reaped first.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dq::process {

// The program could not be started; `error_number` is the errno the system
// gave (ENOENT for a program not on the search path or a missing directory).
class StartError : public std::runtime_error {
public:
    explicit StartError(int error_number);
    int error_number;
};

enum class Ending { exited, timed_out, interrupted };

struct Capture {
    Ending ending = Ending::exited;
    // Exit code, or minus the signal number when a signal ended the child
    // (the host's convention). Meaningful only when ending == exited.
    int status = 0;
    std::string out;  // empty unless ending == exited
    std::string err;  // empty unless ending == exited
};

struct Options {
    std::string cwd;  // empty: the caller's working directory
    // Longest run from start to exit; nullopt waits for ever.
    std::optional<std::chrono::nanoseconds> timeout;
    // Asked about every `check_every` (and after a signal interrupted the
    // wait) without any lock held; returning true kills the child and ends
    // run() with Ending::interrupted.
    std::function<bool()> interrupted;
    std::chrono::milliseconds check_every{50};
};

// Runs argv[0], looked up on the program search path, with the arguments
// argv[1..] passed unchanged. Throws StartError when the child cannot be
// started and std::system_error when reading its pipes fails.
Capture run(const std::vector<std::string>& argv, const Options& options);

}  // namespace dq::process
