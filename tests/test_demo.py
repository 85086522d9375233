"""The demo, run as `make demo` runs it: it finishes, answers every question it asks, and writes nothing here."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

DEMO = Path(__file__).resolve().parent.parent / "examples" / "demo.py"


def test_demo_runs_to_the_end():
    before = sorted(p.name for p in DEMO.parent.iterdir())
    done = subprocess.run([sys.executable, str(DEMO)], cwd=DEMO.parent.parent, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    asked = [n for n, line in enumerate(lines) if line.startswith("Agent asks: ")]
    assert len(asked) >= 10
    # every question gets an answer line before the next one
    for n in asked:
        assert n + 1 < len(lines) and lines[n + 1].strip() and not lines[n + 1].startswith("Agent asks: ")
    assert lines[-1].startswith("Done in ")
    assert "Traceback" not in done.stderr
    assert sorted(p.name for p in DEMO.parent.iterdir()) == before


def test_demo_help_says_what_it_does_without_running_it():
    for args, status in ((["--help"], 0), (["-h"], 0), (["--index", "x"], 2)):
        done = subprocess.run([sys.executable, str(DEMO), *args], capture_output=True, text=True, timeout=60)
        assert done.returncode == status
        text = done.stdout if status == 0 else done.stderr
        assert text.startswith("usage: demo.py\n\nA tour of the native core")
        assert "Agent asks" not in done.stdout + done.stderr
