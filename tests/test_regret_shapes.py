"""The regret grid's script as a user meets it: its marks follow the figures it prints, a shape that fails
fails the run, and a Python that cannot import the package is told the command that works."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

CHECKOUT = Path(__file__).resolve().parent.parent
SCRIPT = CHECKOUT / "bench" / "regret_shapes.py"
sys.path.insert(0, str(SCRIPT.parent))

import regret_shapes  # noqa: E402


def saved_with(regret: float, seconds: float) -> dict:
    read = {"cell": "search_symbols: prefix, many; rare kind; all files", "times": {"ours": seconds},
            "regret": regret, "fastest": "kind"}
    return {"index": "synthetic 1", "runs": [{"stats": False, "reads": [read]}]}


# Figures just either side of the rule's bounds (a regret of 1.10, a time of 0.25 ms): the line shows them
# to three decimals, and a cell is counted over the floor, and missed, exactly where what it shows is over.
@pytest.mark.parametrize("regret, seconds, shown, over, missed", [
    (1.1004, 1e-3, "1.100 (search_symbols: prefix, many; rare kind; all files, 1.000 ms", 1, 0),
    (1.1006, 1e-3, "1.101 (search_symbols: prefix, many; rare kind; all files, 1.000 ms", 1, 1),
    (1.5, 0.2504e-3, "-", 0, 0),
    (1.5, 0.2506e-3, "1.500 (search_symbols: prefix, many; rare kind; all files, 0.251 ms", 1, 1),
])
def test_a_cell_misses_where_its_printed_figures_break_the_rule(regret, seconds, shown, over, missed):
    lines, misses = regret_shapes.summary(saved_with(regret, seconds))

    columns = [column.strip() for column in lines[0].strip("|").split("|")]
    assert columns[:5] == ["synthetic 1", "no stats", "1", str(over), str(missed)]
    assert columns[5].startswith(shown)
    assert len(misses) == missed
    if missed:
        assert misses[0].startswith(f"- synthetic 1, no stats: regret {shown[:5]}, ")


# A run whose process fails, or ends without writing its figures, is a failed shape: the run says which and
# where its log is, prints no table line for it, and exits non-zero.
@pytest.mark.parametrize("runner", ["/bin/false", "/bin/true"])
def test_a_shape_that_fails_fails_the_run(tmp_path, monkeypatch, capsys, runner):
    cpu = min(os.sched_getaffinity(0))
    monkeypatch.setattr(sys, "executable", runner)
    monkeypatch.setattr(sys, "argv", ["regret_shapes.py", "--cpus", str(cpu), "--out", str(tmp_path), "symbols=1000"])

    status = regret_shapes.main()

    out, err = capsys.readouterr()
    assert status != 0
    assert "symbols=1000 failed" in err and str(tmp_path / "symbols1000.log") in err
    assert "1 of 1 shapes failed: symbols=1000" in err
    assert "synthetic" not in out and "Every cell" not in out


def test_a_python_without_the_package_is_told_the_command_that_works():
    # -S: no site-packages, so the package that make install put into the venv cannot be imported.
    done = subprocess.run([sys.executable, "-S", str(SCRIPT), "--help"], cwd=CHECKOUT, capture_output=True,
                          text=True, timeout=60)

    assert done.returncode != 0
    assert "cannot import dovra_quendel" in done.stderr
    assert "`.venv/bin/python bench/regret_shapes.py`" in done.stderr
    assert "Traceback" not in done.stderr
