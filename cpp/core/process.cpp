// Starting, draining, timing out and reaping one child process (POSIX).
#include "core/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dq::process {

namespace {

using Clock = std::chrono::steady_clock;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

[[noreturn]] void fail(const char* call, int code = errno) {
    throw std::system_error(code, std::generic_category(), call);
}

// A pipe whose ends are close-on-exec and numbered 3 or above, so that the
// dup2 onto 1 and 2 in the child never lands on one of its own ends (a host
// started with a closed standard stream would otherwise get them there).
void make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
#if defined(__linux__)
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
#else
    if (::pipe(fds) != 0) fail("pipe");
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    for (int fd : fds) {
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) fail("fcntl");
    }
#endif
    for (Fd* end : {&read_end, &write_end}) {
        if (end->get() >= 3) continue;
        int fd = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
        if (fd < 0) fail("fcntl");
        end->reset(fd);
    }
}

// Owns a started child's id: kills and reaps it unless it was reaped already.
class Pid {
public:
    explicit Pid(pid_t pid) : pid_(pid) {}
    Pid(const Pid&) = delete;
    Pid& operator=(const Pid&) = delete;
    ~Pid() {
        if (pid_ > 0) kill_and_reap();
    }

    // True once the child has exited; its status is then in `status`.
    bool try_reap(int& status) {
        if (pid_ <= 0) throw std::logic_error("child already reaped");
        int raw = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &raw, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == 0) return false;
        if (r < 0 && errno != ECHILD) fail("waitpid");
        pid_ = -1;
        if (r < 0) {  // reaped elsewhere (SIGCHLD ignored, say): nothing to report
            status = 0;
            return true;
        }
        status = WIFSIGNALED(raw) ? -WTERMSIG(raw) : WEXITSTATUS(raw);
        return true;
    }

    bool running() const { return pid_ > 0; }

    // The child leads a process group of its own: the group goes with it,
    // helpers it started included. Signalled before the child is reaped, so
    // that the group's id cannot have passed to another process yet.
    // Never with pid_ <= 0: kill(-1) would signal every process we may.
    void kill_and_reap() {
        if (pid_ <= 0) return;
        if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_;
};

// The posix_spawn setup calls return their error instead of setting errno.
void check(int rc, const char* call) {
    if (rc != 0) fail(call, rc);
}

class SpawnSetup {
public:
    SpawnSetup() {
        check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions");
        if (int rc = posix_spawnattr_init(&attr); rc != 0) {
            posix_spawn_file_actions_destroy(&actions);
            fail("posix_spawnattr", rc);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd, int out_fd, int err_fd) {
    SpawnSetup setup;
    check(posix_spawn_file_actions_adddup2(&setup.actions, out_fd, STDOUT_FILENO), "posix_spawn_file_actions");
    check(posix_spawn_file_actions_adddup2(&setup.actions, err_fd, STDERR_FILENO), "posix_spawn_file_actions");
    if (!cwd.empty()) {
        check(posix_spawn_file_actions_addchdir_np(&setup.actions, cwd.c_str()), "posix_spawn_file_actions");
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors the host opened without close-on-exec stay out of the child.
    check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3), "posix_spawn_file_actions");
#endif
    // The host ignores SIGPIPE for itself; the child gets the default back,
    // as the host's own process module does.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    check(posix_spawnattr_setsigdefault(&setup.attr, &defaults), "posix_spawnattr");
    // A process group of its own, so that a time-out can end whatever the
    // child started as well.
    check(posix_spawnattr_setpgroup(&setup.attr, 0), "posix_spawnattr");
    check(posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP), "posix_spawnattr");

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    if (int rc = posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ); rc != 0) {
        throw StartError(rc);
    }
    return pid;
}

// Reads what is there; false at end of file.
bool drain(int fd, std::string& into) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        fail("read");
    }
}

int millis_until(Clock::time_point t, Clock::time_point now) {
    if (t <= now) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
    return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

}  // namespace

StartError::StartError(int error_number)
    : std::runtime_error(std::strerror(error_number)), error_number(error_number) {}

struct Child::State {
    Fd out, err;
    Pid pid;
    Clock::time_point started;
    State(pid_t id) : pid(id) {}
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child::~Child() = default;

Child Child::start(const std::vector<std::string>& argv, const std::string& cwd) {
    if (argv.empty()) throw StartError(EINVAL);
    Fd out_read, out_write, err_read, err_write;
    make_pipe(out_read, out_write);
    make_pipe(err_read, err_write);
    auto state = std::make_unique<State>(spawn(argv, cwd, out_write.get(), err_write.get()));
    state->started = Clock::now();
    state->out.reset(out_read.release());
    state->err.reset(err_read.release());
    return Child(std::move(state));
}

Capture Child::wait(const WaitOptions& options) {
    State& s = *state_;
    if (!s.pid.running()) throw std::logic_error("Child::wait called twice");
    const Clock::time_point deadline =
        options.timeout ? s.started + std::chrono::duration_cast<Clock::duration>(*options.timeout)
                        : Clock::time_point::max();
    Clock::time_point next_check = Clock::now() + options.check_every;

    Capture result;
    // Ends the wait early; the child is killed and reaped first.
    auto stop = [&](Ending why) {
        s.pid.kill_and_reap();
        Capture c;
        c.ending = why;
        return c;
    };
    auto asked_to_stop = [&](bool now_anyway) {
        const Clock::time_point now = Clock::now();
        if (!options.interrupted || (!now_anyway && now < next_check)) return false;
        next_check = now + options.check_every;
        return options.interrupted();
    };

    pollfd fds[2] = {{s.out.get(), POLLIN, 0}, {s.err.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        Clock::time_point now = Clock::now();
        if (now >= deadline) return stop(Ending::timed_out);
        Clock::time_point wake = deadline;
        if (options.interrupted && next_check < wake) wake = next_check;
        int rc = ::poll(fds, 2, millis_until(wake, now));
        if (rc < 0) {
            if (errno != EINTR) fail("poll");
            if (asked_to_stop(true)) return stop(Ending::interrupted);
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            if (!drain(fds[i].fd, *sinks[i])) {
                fds[i].fd = -1;  // poll skips negative descriptors
                --open;
            }
        }
        if (asked_to_stop(false)) return stop(Ending::interrupted);
    }
    s.out.reset();
    s.err.reset();

    // Both pipes are closed; the child is usually gone by now, but one that
    // closed its output early still counts against the deadline.
    auto pause = std::chrono::microseconds(50);
    while (!s.pid.try_reap(result.status)) {
        Clock::time_point now = Clock::now();
        if (now >= deadline) return stop(Ending::timed_out);
        if (asked_to_stop(false)) return stop(Ending::interrupted);
        auto nap = std::min<Clock::duration>(pause, deadline - now);
        std::this_thread::sleep_for(nap);
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
    return result;
}

}  // namespace dq::process
