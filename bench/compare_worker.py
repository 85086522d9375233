"""One build's side of bench_compare.py: opens its own copy of the index and times the reads it is sent.

It runs under the interpreter of the build it measures (this checkout's or another commit's), so it
makes only public calls, the ones every commit has. It speaks JSON lines, one request on stdin and
one answer on stdout; whatever else the process prints goes to stderr:

    {"op": "open", "db": ".../.dq/1234-base/index.db", "stats": false}
        -> {"package": the folder the build was imported from}
    {"op": "load", "reads": [{"on": "repo", "call": "get_callers", "args": [7], "kwargs": {"depth": 3}}, ...]}
        -> {"errors": {"<number of a read>": "why it cannot run"}}
    {"op": "time", "read": 3, "repeat": 10}
        -> {"seconds": the fastest of the calls, "digest": of the answer} or {"error": ...}
    {"op": "time", "read": 3, "repeat": 10, "force": "kind"}
        -> the same, with the filtered symbol reads made to take that plan (only this checkout's build
           is sent such requests: the switch is private); an error where the read cannot take it
    {"op": "quit"}

Arguments that JSON cannot carry are references, resolved once when the reads are loaded: {"$symbol":
fqn} and {"$symbols": [fqn, ...]} (records looked up by FQN), {"$file": path} (a File record), {"$path":
text} (a pathlib.Path), {"$root": null} (the folder code search reads, as a Path) and {"$tuple": [...]}.
A read "on" "builder" calls a ContextBuilder over the repository.

Each timed call starts with an empty query cache, so that cached reads do their whole work every
time. The digest is a hash of the answer in plain values (records as their fields, dicts in their
order), so that the driver can tell whether both builds answered alike.
"""

from __future__ import annotations

import dataclasses
import hashlib
import json
import os
import sqlite3
import sys
import traceback
from pathlib import Path

from benchlib import best_of_fresh


def plain(value):
    """The answer as JSON values: dicts as [key, value] pairs in their order, records as their fields."""
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    if isinstance(value, dict):
        return [[plain(k), plain(v)] for k, v in value.items()]
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (set, frozenset)):
        return sorted((plain(v) for v in value), key=repr)
    if isinstance(value, os.PathLike):
        return os.fspath(value)
    if hasattr(value, "to_dict"):
        return plain(value.to_dict())
    if dataclasses.is_dataclass(value):
        return [[f.name, plain(getattr(value, f.name))] for f in dataclasses.fields(value)]
    if hasattr(value, "isoformat"):
        return value.isoformat()
    # A native record: its public fields, in name order (its methods are left out).
    fields = [name for name in dir(value) if not name.startswith("_")]
    return [[name, plain(getattr(value, name))] for name in fields if not callable(getattr(value, name))]


def digest(answer) -> str:
    text = json.dumps(plain(answer), ensure_ascii=False, separators=(",", ":"))
    return hashlib.sha1(text.encode("utf-8", "surrogatepass")).hexdigest()[:12]


class Worker:
    def __init__(self):
        self.repo = self.builder = self.root = None
        self.reads: list = []

    def open(self, db: str, stats: bool) -> dict:
        from dovra_quendel.storage.repository import create_repository
        from dovra_quendel.tessick import ContextBuilder

        path = Path(db)
        if stats:
            # The build's own schema first, so that the statistics cover its indexes.
            create_repository(path).close()
            with sqlite3.connect(path) as connection:
                connection.execute("ANALYZE")
            connection.close()
        self.repo = create_repository(path)
        self.builder = ContextBuilder(self.repo)
        self.root = path.parent.parent.parent
        import dovra_quendel
        return {"package": str(Path(dovra_quendel.__file__).parent)}

    def resolve(self, value):
        if isinstance(value, list):
            return [self.resolve(v) for v in value]
        if not isinstance(value, dict):
            return value
        if len(value) == 1:
            (key, inner), = value.items()
            if key == "$symbol":
                return self.symbol(inner)
            if key == "$symbols":
                return [self.symbol(fqn) for fqn in inner]
            if key == "$file":
                found = self.repo.get_file_by_path(inner)
                if found is None:
                    raise LookupError(f"no indexed file {inner}")
                return found
            if key == "$path":
                return Path(inner)
            if key == "$root":
                return self.root
            if key == "$tuple":
                return tuple(self.resolve(inner))
        return {k: self.resolve(v) for k, v in value.items()}

    def symbol(self, fqn: str):
        found = self.repo.get_symbol_by_fqn(fqn)
        if found is None:
            raise LookupError(f"no symbol {fqn}")
        return found

    def load(self, reads: list) -> dict:
        self.reads, errors = [], {}
        for number, read in enumerate(reads):
            try:
                target = self.builder if read["on"] == "builder" else self.repo
                self.reads.append((getattr(target, read["call"]), self.resolve(read["args"]),
                                   self.resolve(read["kwargs"])))
            except Exception as error:  # the read is reported, the others still run
                self.reads.append(None)
                errors[str(number)] = f"{type(error).__name__}: {error}"
        return {"errors": errors}

    def time(self, number: int, repeat: int, force: str | None = None) -> dict:
        if self.reads[number] is None:
            return {"error": "not loaded"}
        call, args, kwargs = self.reads[number]
        from dovra_quendel.storage import repository
        if force is not None:
            repository._FORCED_SYMBOL_PLAN = force
        try:
            seconds, answer = best_of_fresh(lambda: call(*args, **kwargs), repeat, before=self.repo.clear_query_cache)
        except Exception as error:
            return {"error": f"{type(error).__name__}: {error}"}
        finally:
            if force is not None:
                repository._FORCED_SYMBOL_PLAN = None
        return {"seconds": seconds, "digest": digest(answer)}


def main() -> None:
    # The protocol keeps the real stdout; anything printed, natively or not, goes to stderr.
    protocol = os.fdopen(os.dup(1), "w", encoding="utf-8")
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    worker = Worker()
    for line in sys.stdin:
        request = json.loads(line)
        op = request["op"]
        if op == "quit":
            break
        try:
            if op == "open":
                answer = worker.open(request["db"], request["stats"])
            elif op == "load":
                answer = worker.load(request["reads"])
            elif op == "time":
                answer = worker.time(request["read"], request["repeat"], request.get("force"))
            else:
                answer = {"error": f"unknown request {op!r}"}
        except Exception:
            answer = {"error": traceback.format_exc()}
        protocol.write(json.dumps(answer) + "\n")
        protocol.flush()
    if worker.repo is not None:
        worker.repo.close()


if __name__ == "__main__":
    main()
