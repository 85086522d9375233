"""The history parsers read git's bytes; run_git_command hands back text. Both must be the host's decoding.

Each case prints raw bytes through a stand-in git and compares what the history functions give
(or raise) with a plain-Python parse of the text that run_git_command returns for the same bytes.
"""

from __future__ import annotations

import json
import os
import re
import subprocess
import sys
import textwrap

import pytest

from dovra_quendel.utils import vornish
from git_fixtures import ANN, Repo, commit_line, fake_git, quiet_git_environment  # noqa: F401  (fixtures)

H1, H2 = "a" * 40, "0123456789abcdef" * 4
HASH_LINE = re.compile(r"(?:[0-9a-fA-F]{40}|[0-9a-fA-F]{64})\x00")


def reference_commits(text: str) -> list[dict]:
    commits: list[dict] = []
    for line in text.strip().split("\n"):
        if not line:
            continue
        if HASH_LINE.match(line) and line.count("\x00") >= 4:
            commit_hash, author, email, timestamp, subject = line.split("\x00", 4)
            commits.append({"hash": commit_hash, "author": author, "email": email,
                            "timestamp": int(timestamp), "message": subject, "files": []})
        elif commits and "\t" in line:
            status, path = line.split("\t")[:2]
            commits[-1]["files"].append({"path": path, "change_type": status})
    return commits


def reference_counts(text: str) -> dict[str, dict]:
    counts: dict[str, dict] = {}
    for line in text.strip().split("\n"):
        if not line or line.startswith("-"):
            continue
        fields = line.split("\t")
        if len(fields) < 3:
            continue
        entry = counts.setdefault(fields[2], {"commits": 0, "additions": 0, "deletions": 0})
        entry["commits"] += 1
        entry["additions"] += int(fields[0])
        entry["deletions"] += 0 if fields[1] == "-" else int(fields[1])
    return counts


def reference_authors(text: str) -> list[dict]:
    authors = []
    for line in text.strip().split("\n"):
        line = line.strip()
        if "\t" not in line:
            continue
        count, rest = line.split("\t", 1)
        name, email = rest, ""
        if "<" in rest and ">" in rest:
            name, after = rest.split("<", 1)
            name, email = name.strip(), re.split("[<>]", after)[0]
        authors.append({"name": name, "email": email, "commits": int(count.strip())})
    return authors


REFERENCES = {"get_recent_commits": reference_commits, "get_file_change_counts": reference_counts,
              "get_authors_for_period": reference_authors}


def outcome(call):
    """What a call gives, with the key order of every dict, or the type and text of what it raises."""
    def ordered(value):
        if isinstance(value, dict):
            return [[k, ordered(v)] for k, v in value.items()]
        if isinstance(value, list):
            return [ordered(v) for v in value]
        return value

    try:
        return ["gives", ordered(call())]
    except (UnicodeDecodeError, ValueError) as e:
        return [type(e).__name__, str(e)]


def expected_outcomes(runner_outcome) -> dict:
    """Each history function's outcome as the plain-Python parsers give it for the runner's text."""
    kind, text = runner_outcome
    if kind != "gives":
        return {name: runner_outcome for name in REFERENCES}
    return {name: outcome(lambda: parse(text)) for name, parse in REFERENCES.items()}


# Decoded by every encoding the host may prefer here.
DECODABLE = [
    (commit_line(H1, "Zoë Ñúñez", "zoë@x", 1, "café ☕ 🎉") + "\nM\tdïr/ä.py\nA\t日本/語.txt\n1\t2\tdïr/ä.py\n").encode(),
    # CR LF everywhere, a lone CR that splits a subject, CR CR LF, CR at the very end.
    (commit_line(H1, "A", "a@x", 1, "s") + "\r\nM\tp.py\r\n\r\n" + commit_line(H2, "B", "b@x", 2, "one\rtwo")
     + "\nM\tq.py\r\r\n3\t4\tq.py\r").encode(),
    # A lone CR before a commit line makes it a line of its own.
    (commit_line(H1, "A", "a@x", 1, "s") + "\r" + commit_line(H2, "B", "b@x", 2, "t") + "\nD\tgone.py\n").encode(),
    (commit_line(H1, "A", "a@x", 1, "s") + "\n1\t1\ta.py\r5\t6\tb.py\r\n7\t8\ta.py\n").encode(),
    # Lines that look like commit lines but are not; an upper-case hash is one.
    ("\n".join([commit_line(H1, "A", "a@x", 1, "first"),
                commit_line("g" * 40, "B", "b@x", 2, "not hex"),
                commit_line(H1 + "x", "B", "b@x", 2, "hash too long"),
                commit_line(H1[:39], "B", "b@x", 2, "hash too short"),
                commit_line(H2[:50] + "z" + H2[51:], "B", "b@x", 2, "long hash with a letter"),
                "M\t" + commit_line(H1, "B", "b@x", 2, "a file"),
                commit_line(H1, "B", "b@x\tfew separators, a tab"),
                f"{H1}|B|b@x|2|bars between the fields",
                commit_line("ABCDEF0123" * 4, "C", "c@x", 3, "upper case")]) + "\n").encode(),
    "  12\tZoë Ñúñez <zoë@x>\r\n 3\tBob\t<b@x>\r\n".encode(),
    b"",
    b"\r\n\r\r\n",
]

# Not UTF-8: bad start bytes, a sequence cut off, a surrogate, an overlong form,
# a code point beyond U+10FFFF, a bad continuation; each inside valid output.
UNDECODABLE = [
    (commit_line(H1, "A", "a@x", 1, "s") + "\nM\tp.py\n").encode() + b"\xff",
    commit_line(H1, "A", "a@x", 1, "caf").encode() + b"\xc3",
    (commit_line(H1, "A", "a@x", 1, "s") + "\nM\t").encode() + b"\xed\xa0\x80.py\n",
    b"1\t1\t\xc0\x80.py\n",
    b"1\t1\t\xf4\x90\x80\x80.py\n",
    b"1\t1\t\xe2\x28\xa1.py\n",
    b"\x80" * 3,
]


@pytest.mark.parametrize("output", DECODABLE + UNDECODABLE)
@pytest.mark.parametrize("status", [0, 128])
def test_history_functions_read_what_the_runner_decodes(fake_git, tmp_path, output, status):
    fake_git.printing(output, status=status)
    runner = outcome(lambda: vornish.run_git_command(tmp_path, [])[0])
    assert runner[0] == ("UnicodeDecodeError" if output in UNDECODABLE else "gives")
    expected = expected_outcomes(runner)
    if status != 0 and runner[0] == "gives":
        expected = {"get_recent_commits": ["gives", []], "get_file_change_counts": ["gives", []],
                    "get_authors_for_period": ["gives", []]}
    got = {name: outcome(lambda: getattr(vornish, name)(tmp_path)) for name in REFERENCES}
    assert got == expected


@pytest.mark.parametrize("stdout, stderr", [
    (b"1\t1\ta.py\n", b"warning: \xff\n"),
    (b"1\t1\t\xff.py\n", b"warning: \xfe\n"),
])
def test_undecodable_standard_error_raises_as_in_the_runner(fake_git, tmp_path, stdout, stderr):
    (tmp_path / "out").write_bytes(stdout)
    (tmp_path / "err").write_bytes(stderr)
    fake_git.script(f"cat '{tmp_path / 'out'}'; cat '{tmp_path / 'err'}' >&2")
    expected = outcome(lambda: vornish.run_git_command(tmp_path, []))
    assert expected[0] == "UnicodeDecodeError"
    assert outcome(lambda: vornish.get_file_change_counts(tmp_path)) == expected


def test_a_real_history_with_non_ascii_names(tmp_path):
    repo = Repo(tmp_path / "repo")
    zoe = ("Zoë Ñúñez", "zoë@example.com")
    repo.commit("Grüße ☕", {"dïr/ä.py": "x = 1\n", "日本.txt": "語\n"}, day=10, author=zoe)
    repo.commit("Ändere ä", {"dïr/ä.py": "x = 2\ny = 3\n"}, day=11, author=ANN)
    for name, args in [
        ("get_recent_commits", ["log", "--since=2024-01-01 00:00:00", "-n100",
                                "--format=%H%x00%an%x00%ae%x00%at%x00%s", "--name-status"]),
        ("get_file_change_counts", ["log", "--since=2024-01-01 00:00:00", "--format=", "--numstat"]),
        ("get_authors_for_period", ["shortlog", "--since=2024-01-01 00:00:00", "-sne", "HEAD"]),
    ]:
        text = vornish.run_git_command(repo.path, args)[0]
        got = outcome(lambda: getattr(vornish, name)(repo.path, since="2024-01-01"))
        assert got == outcome(lambda: REFERENCES[name](text)) and got[1], name
    assert vornish.get_recent_commits(repo.path, since="2024-01-01")[1]["author"] == zoe[0]


# A child interpreter that prefers `encoding` (replaced before the module loads, or the C
# locale's own) prints the runner's text and each history function's outcome as JSON.
CHILD = textwrap.dedent("""
    import json, locale, sys
    if sys.argv[1] != "locale":
        locale.getpreferredencoding = lambda do_setlocale=True, name=sys.argv[1]: name
    from dovra_quendel.utils import vornish
    from test_vornish_decoding import REFERENCES, outcome
    print(json.dumps({"preferred": locale.getpreferredencoding(False),
                      "runner": outcome(lambda: vornish.run_git_command(sys.argv[2], [])[0]),
                      **{name: outcome(lambda: getattr(vornish, name)(sys.argv[2])) for name in REFERENCES}}))
""")

LOG = commit_line(H1, "Zoë", "z@x", 1, "naïve €") + "\r\nM\tä.py\n2\t1\tä.py\r\n  4\tZoë <z@x>\n"


@pytest.mark.parametrize("encoding, output, decodes", [
    ("UTF-8", LOG.encode(), True),
    ("utf8", LOG.encode("utf-8") + b"\xff", False),
    ("US-ASCII", LOG.replace("ë", "e").replace("ï", "i").replace("€", "E").replace("ä", "a").encode(), True),
    ("US-ASCII", LOG.encode(), False),
    ("latin-1", LOG.replace("€", "E").encode("latin-1"), True),
    ("cp1252", LOG.encode("cp1252"), True),
    ("cp1252", LOG.encode("cp1252") + b"\x81", False),
    # Its "\r" and "\n" are two bytes each; U+0D0A is the bytes "\n\r".
    ("utf-16-le", (LOG + "\u0d0a\r\n").encode("utf-16-le"), True),
    ("locale", LOG.replace("ë", "e").replace("ï", "i").replace("€", "E").replace("ä", "a").encode(), True),
    ("locale", LOG.encode(), False),
])
def test_other_preferred_encodings(fake_git, tmp_path, encoding, output, decodes):
    fake_git.printing(output)
    env = dict(os.environ, PYTHONPATH=os.path.dirname(__file__))
    if encoding == "locale":  # the C locale, neither coerced nor in UTF-8 mode
        env.update(LC_ALL="C", PYTHONUTF8="0", PYTHONCOERCECLOCALE="0")
    done = subprocess.run([sys.executable, "-c", CHILD, encoding, str(tmp_path)], env=env,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    got = json.loads(done.stdout)
    preferred, runner = got.pop("preferred"), got.pop("runner")
    assert preferred != "utf-8" if encoding == "locale" else preferred == encoding
    assert runner[0] == ("gives" if decodes else "UnicodeDecodeError")
    assert got == json.loads(json.dumps(expected_outcomes(runner)))
