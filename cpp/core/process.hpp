// Child processes: start a program without a shell, capture its output, bound its run time.
//
//   process::Child git = process::Child::start({"git", "log", "-n5"}, "/repo");
//   process::Capture c = git.wait({.timeout = std::chrono::seconds(30)});
//   // c.ending == Ending::exited, c.status == 0, c.out holds the log
//
// The child inherits standard input and the environment; standard output and
// standard error each go through a pipe of their own, drained together so a
// child that fills one of them never stalls. No child outlives its Child: it
// leads a process group of its own, and on a time-out, an interrupt, an error
// or destruction the whole group is killed (helpers the child started too)
// and the child reaped. Being in another group, it does not get the Ctrl-C of
// a terminal: the caller's interrupt check stands for it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
#error "process.cpp starts children with POSIX calls; there is no Windows start path"
#endif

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

struct WaitOptions {
    // Longest run, counted from start(); nullopt waits for ever.
    std::optional<std::chrono::nanoseconds> timeout;
    // Asked about every `check_every` (and after a signal interrupted the
    // wait); returning true kills the child and ends the wait with
    // Ending::interrupted.
    std::function<bool()> interrupted;
    std::chrono::milliseconds check_every{50};
};

class Child {
public:
    // Starts argv[0], looked up on the program search path, with argv[1..]
    // passed unchanged, in `cwd` (empty: the caller's directory). Reads the
    // environment, so callers serialise it with whatever changes it.
    // Throws StartError when the program cannot be run (posix_spawn's error),
    // std::system_error when a system call around it fails (pipe's EMFILE when
    // no descriptors are left, say); nothing stays open either way.
    static Child start(const std::vector<std::string>& argv, const std::string& cwd);

    Child(Child&&) noexcept;
    Child& operator=(Child&&) = delete;
    ~Child();  // kills and reaps a child that was not waited for

    // Drains both pipes until the child exits, the time runs out or the
    // caller interrupts; the child is reaped in every case. Call once.
    // Throws std::system_error when polling, reading or reaping fails.
    Capture wait(const WaitOptions& options);

private:
    struct State;
    explicit Child(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace dq::process
