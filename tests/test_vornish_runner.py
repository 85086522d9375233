"""The git runner: arguments, exit status, decoding, time-out, missing program, interrupts, the GIL."""

from __future__ import annotations

import locale
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
from contextlib import contextmanager
from pathlib import Path

import pytest

from dovra_quendel.utils import vornish
from git_fixtures import fake_git, process_ends, process_gone, quiet_git_environment  # noqa: F401  (fixtures)


def test_creation_flags_are_zero_off_windows():
    assert vornish._SUBPROCESS_CREATIONFLAGS == getattr(subprocess, "CREATE_NO_WINDOW", 0) == 0


def test_real_git_success_and_rejection(tmp_path):
    subprocess.run(["git", "init", "-q", str(tmp_path)], check=True)
    out, err, status = vornish.run_git_command(tmp_path, ["rev-parse", "--is-inside-work-tree"])
    assert (out, err, status) == ("true\n", "", 0)
    out, err, status = vornish.run_git_command(str(tmp_path), ["no-such-subcommand"])
    assert out == "" and status != 0 and "no-such-subcommand" in err


def test_arguments_arrive_unchanged_one_each(fake_git, tmp_path):
    fake_git.script("""for a in "$@"; do printf '[%s]\\n' "$a"; done""")
    args = ["a b", "it's", '"quoted"', "$HOME", "*", "; ls", "", "--x=1 2", "tab\there", "é"]
    out, err, status = vornish.run_git_command(tmp_path, args)
    assert status == 0 and err == ""
    assert out == "".join(f"[{a}]\n" for a in args)


def test_runs_in_the_repository_root(fake_git, tmp_path):
    fake_git.script("pwd")
    root = tmp_path / "repo dir"
    root.mkdir()
    assert vornish.run_git_command(root, [])[0] == f"{root}\n"


@pytest.mark.parametrize("body, status", [
    pytest.param("exit 3", 3, id="exit"),
    # A git that a signal ends gets minus the signal's number, as the host
    # reports it: what it printed so far must not pass for a finished run.
    pytest.param("kill -KILL $$", -9, id="SIGKILL"),
    pytest.param("kill -TERM $$", -15, id="SIGTERM"),
    # Writes on after the reader of its pipe has gone: SIGPIPE ends it, as
    # it ends git, since the child gets the default that the host set aside.
    pytest.param("mkfifo pipe; true <pipe & exec yes >pipe", -13, id="SIGPIPE"),
])
def test_exit_status_and_standard_error_are_returned(fake_git, tmp_path, body, status):
    fake_git.script(f"echo partial; echo 'fatal: nope' >&2; {body}")
    assert vornish.run_git_command(tmp_path, ["x"]) == ("partial\n", "fatal: nope\n", status)


def test_line_ends_become_line_feeds_on_both_streams(fake_git, tmp_path):
    fake_git.script(r"printf 'a\r\nb\rc\n\r\n'; printf 'e\r\n' >&2")
    assert vornish.run_git_command(tmp_path, []) == ("a\nb\nc\n\n", "e\n", 0)


@pytest.mark.parametrize("stream", ["", ">&2"])
def test_undecodable_output_raises_the_host_error(fake_git, tmp_path, stream):
    fake_git.script(rf"printf 'ok\377' {stream}")
    with pytest.raises(UnicodeDecodeError) as info:
        vornish.run_git_command(tmp_path, [])
    with pytest.raises(UnicodeDecodeError) as expected:
        b"ok\xff".decode(locale.getpreferredencoding(False))
    assert str(info.value) == str(expected.value)


def test_output_is_decoded_with_the_preferred_encoding(fake_git, tmp_path):
    data = "naïve – 日本\n".encode(locale.getpreferredencoding(False), errors="ignore")
    (tmp_path / "out.bin").write_bytes(data)
    fake_git.script(f"cat '{tmp_path / 'out.bin'}'")
    assert vornish.run_git_command(tmp_path, [])[0] == data.decode(locale.getpreferredencoding(False))


def test_both_pipes_are_drained_together(fake_git, tmp_path):
    # Each stream alone overflows a pipe buffer many times over.
    fake_git.script("head -c 400000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o")
    out, err, status = vornish.run_git_command(tmp_path, [], timeout=60)
    assert (len(out), len(err), status) == (300000, 400000, 0)
    assert set(out) == {"o"} and set(err) == {"e"}


@pytest.mark.parametrize("body", [
    "echo $$ > \"$PIDFILE\"; echo early; exec sleep 30",         # still printing when the time runs out
    "echo $$ > \"$PIDFILE\"; exec sleep 30 >&- 2>&-",            # output closed, process still running
])
def test_time_out_kills_and_reaps_the_child(fake_git, tmp_path, monkeypatch, body):
    pidfile = tmp_path / "pid"
    monkeypatch.setenv("PIDFILE", str(pidfile))
    fake_git.script(body)
    assert vornish.run_git_command(tmp_path, ["log"], timeout=1) == ("", "Command timed out", 1)
    assert process_gone(int(pidfile.read_text()))


@pytest.mark.parametrize("root", ["repo", "missing"])
def test_missing_program_or_directory_is_git_not_found(tmp_path, monkeypatch, root):
    empty = tmp_path / "empty"
    empty.mkdir()
    (tmp_path / "repo").mkdir()
    if root == "repo":
        monkeypatch.setenv("PATH", str(empty))
    assert vornish.run_git_command(tmp_path / root, ["status"]) == ("", "git not found", 1)


def test_program_that_cannot_run_raises(fake_git, tmp_path, monkeypatch):
    fake_git.script("exit 0", mode=0o644)
    monkeypatch.setenv("PATH", str(fake_git.folder))
    with pytest.raises(PermissionError):
        vornish.run_git_command(tmp_path, [])


# Starting git takes two pipes of two descriptors each: with fewer left, the
# start fails as the host's own calls fail, with OSError and its errno.
@pytest.mark.skipif(not Path("/proc/self/fd").exists(), reason="open descriptors are counted in /proc")
@pytest.mark.parametrize("free, expected", [
    (0, "OSError 24 Too many open files"),
    (1, "OSError 24 Too many open files"),
    (2, "OSError 24 Too many open files"),
    (3, "OSError 24 Too many open files"),
    (4, "('hi\\n', '', 0)"),
])
def test_running_out_of_descriptors_raises_os_error(fake_git, tmp_path, free, expected):
    fake_git.script("echo hi")
    code = f"""
        import os, resource
        from dovra_quendel.utils import vornish

        resource.setrlimit(resource.RLIMIT_NOFILE, (64, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
        baseline = len(os.listdir("/proc/self/fd"))
        held = []
        try:
            while True:
                held.append(os.open(os.devnull, os.O_RDONLY))
        except OSError:
            pass
        for fd in held[len(held) - {free}:]:
            os.close(fd)
        try:
            print(vornish.run_git_command({str(tmp_path)!r}, []))
        except OSError as e:
            print(type(e).__name__, e.errno, e.strerror)
        for fd in held[:len(held) - {free}]:
            os.close(fd)
        print(len(os.listdir("/proc/self/fd")) == baseline)
    """
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True)
    assert (done.stdout, done.stderr) == (f"{expected}\nTrue\n", "")


@pytest.mark.parametrize("args, timeout, error", [
    ("log", 30, TypeError),          # a single text, not a list
    (["log", 3], 30, TypeError),
    (["a\0b"], 30, ValueError),
    (["log"], "x", TypeError),
    (["log"], float("nan"), ValueError),
])
def test_bad_arguments_raise_before_anything_runs(fake_git, tmp_path, args, timeout, error):
    fake_git.printing()
    with pytest.raises(error):
        vornish.run_git_command(tmp_path, args, timeout)
    assert fake_git.calls() == []


# Longer than any run can take: no limit at all. Counted in nanoseconds from
# the start, these would leave the clock's range.
@pytest.mark.parametrize("timeout", [10**12, 1e10, 1e300, float("inf")])
def test_time_outs_beyond_a_billion_seconds_mean_no_limit(fake_git, tmp_path, timeout):
    fake_git.script("echo hi")
    assert vornish.run_git_command(tmp_path, [], timeout=timeout) == ("hi\n", "", 0)


@contextmanager
def interrupt_when_started(pidfile: Path):
    """Sends this process SIGINT once the child has written `pidfile`, however long its start takes.

    Nothing is sent once the block has ended: a stray interrupt would land in another test.
    """
    ended = threading.Event()

    def send():
        while not ended.is_set():
            if pidfile.exists() and pidfile.read_text().strip():
                os.kill(os.getpid(), signal.SIGINT)
                return
            ended.wait(0.01)

    sender = threading.Thread(target=send)
    sender.start()
    try:
        yield
    finally:
        ended.set()
        sender.join()


def test_interrupt_kills_and_reaps_the_child_before_propagating(fake_git, tmp_path, monkeypatch, sigint_raises):
    pidfile = tmp_path / "pid"
    monkeypatch.setenv("PIDFILE", str(pidfile))
    fake_git.script("echo $$ > \"$PIDFILE\"; exec sleep 60")
    timeout = 30
    started = time.monotonic()
    with interrupt_when_started(pidfile), pytest.raises(KeyboardInterrupt):
        vornish.run_git_command(tmp_path, [], timeout=timeout)
    # The time-out counts from the child's start, so it could end the call only
    # this late or later; a pending interrupt would then surface all the same.
    assert time.monotonic() - started < timeout
    assert process_gone(int(pidfile.read_text()))


@pytest.mark.parametrize("ending", ["time-out", "interrupt"])
def test_helpers_that_git_started_go_with_it(fake_git, tmp_path, monkeypatch, sigint_raises, ending):
    pidfile = tmp_path / "helper"
    monkeypatch.setenv("PIDFILE", str(pidfile))
    # A helper in the background, as git or a wrapper around it may start.
    fake_git.script('sleep 60 & echo $! > "$PIDFILE.new"; mv "$PIDFILE.new" "$PIDFILE"; exec sleep 30')
    try:
        if ending == "time-out":
            assert vornish.run_git_command(tmp_path, [], timeout=1) == ("", "Command timed out", 1)
        else:
            with interrupt_when_started(pidfile), pytest.raises(KeyboardInterrupt):
                vornish.run_git_command(tmp_path, [], timeout=20)
        assert process_ends(int(pidfile.read_text()))
    finally:
        if pidfile.exists():
            try:
                os.kill(int(pidfile.read_text()), signal.SIGKILL)
            except ProcessLookupError:
                pass


def test_other_threads_run_while_git_runs(fake_git, tmp_path):
    # The child waits for a file that only this thread creates: with the GIL
    # held during the wait it would never appear and the child gives up.
    flag = tmp_path / "flag"
    fake_git.script(f"i=0; while [ ! -e '{flag}' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; "
                    f"[ -e '{flag}' ] && echo seen")
    results = []
    worker = threading.Thread(target=lambda: results.append(vornish.run_git_command(tmp_path, [], timeout=30)))
    worker.start()
    time.sleep(0.2)
    flag.touch()
    worker.join()
    assert results == [("seen\n", "", 0)]


def test_calls_on_several_threads_start_independent_children(fake_git, tmp_path):
    fake_git.script('echo "$1"')
    results = {}

    def run(n):
        results[n] = vornish.run_git_command(tmp_path, [str(n)])

    threads = [threading.Thread(target=run, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == {n: (f"{n}\n", "", 0) for n in range(8)}


@pytest.mark.skipif(not Path("/proc/self/fd").exists(), reason="open descriptors are listed in /proc")
def test_git_inherits_no_descriptor_but_the_standard_ones(fake_git, tmp_path):
    # Prints its open descriptors above 2; the one that lists them is closed again by then.
    lister = fake_git.folder / "descriptors.py"
    lister.write_text(textwrap.dedent("""
        import os
        def is_open(fd):
            try:
                os.fstat(fd)
            except OSError:
                return False
            return True
        print(*sorted(fd for fd in map(int, os.listdir("/proc/self/fd")) if fd > 2 and is_open(fd)))
    """))
    fake_git.script(f'exec "{sys.executable}" "{lister}"')
    # One the host opened without close-on-exec, as code it hosts may.
    held = os.open(os.devnull, os.O_RDONLY)
    os.set_inheritable(held, True)
    try:
        assert vornish.run_git_command(tmp_path, []) == ("\n", "", 0)
    finally:
        os.close(held)


def test_no_descriptors_leak(fake_git, tmp_path):
    fake_git.script("echo hi")
    before = len(os.listdir("/proc/self/fd")) if Path("/proc/self/fd").exists() else None
    for _ in range(50):
        vornish.run_git_command(tmp_path, [])
    if before is not None:
        assert len(os.listdir("/proc/self/fd")) == before
