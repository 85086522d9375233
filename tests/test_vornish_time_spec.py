"""Time specs: unit texts, ISO dates, fallbacks, malformed numbers, and the --since argument."""

from __future__ import annotations

from datetime import datetime, timedelta, timezone

import pytest

from dovra_quendel.utils import vornish
from git_fixtures import fake_git, quiet_git_environment  # noqa: F401  (fixtures)

WEEK = timedelta(days=7)


@pytest.mark.parametrize("text, back", [
    ("7d", timedelta(days=7)),
    ("24h", timedelta(hours=24)),
    ("30m", timedelta(minutes=30)),
    ("2w", timedelta(days=14)),
    (" 3d", timedelta(days=3)),
    ("+2h", timedelta(hours=2)),
    ("1_0m", timedelta(minutes=10)),
    ("-2d", timedelta(days=-2)),          # after now
    ("0w", timedelta(0)),
    # No unit letter (the case matters), no ISO date: seven days back.
    ("7D", WEEK), ("24H", WEEK), ("", WEEK), ("1mo", WEEK), ("yesterday", WEEK),
    ("2024-13-45", WEEK), ("2024/01/15", WEEK),
])
def test_relative_texts_count_back_from_now(text, back):
    before = datetime.now()
    start = vornish.parse_time_spec(text)
    after = datetime.now()
    assert start.tzinfo is None
    assert before - back <= start <= after - back


@pytest.mark.parametrize("text, expected", [
    ("2024-01-15", datetime(2024, 1, 15)),
    ("2024-01-15T10:30:00", datetime(2024, 1, 15, 10, 30)),
    ("2024-01-15 10:30", datetime(2024, 1, 15, 10, 30)),
    ("2024-01-15T10:30:00.250000", datetime(2024, 1, 15, 10, 30, 0, 250000)),
    ("2024-01-15T10:30:00Z", datetime(2024, 1, 15, 10, 30, tzinfo=timezone.utc)),
    ("2024-01-15T10:30:00+02:00", datetime(2024, 1, 15, 10, 30, tzinfo=timezone(timedelta(hours=2)))),
])
def test_iso_dates_are_read_as_the_host_reads_them(text, expected):
    result = vornish.parse_time_spec(text)
    assert result == expected == datetime.fromisoformat(text)
    assert result.utcoffset() == expected.utcoffset()


@pytest.mark.parametrize("text", ["d", "1.5h", "xw", "10am", " m", "1__0d", "1e3d", "2024-01-15d"])
def test_malformed_number_before_a_unit_raises_the_host_error(text):
    with pytest.raises(ValueError) as info:
        vornish.parse_time_spec(text)
    with pytest.raises(ValueError) as expected:
        int(text[:-1])
    assert str(info.value) == str(expected.value)


def test_numbers_the_host_accepts_are_accepted():
    before = datetime.now()
    assert vornish.parse_time_spec("٣d") <= before - timedelta(days=3) + timedelta(seconds=5)


@pytest.mark.parametrize("text", ["1000000000d", "3000000d", "99999999999999999999999w"])
def test_periods_beyond_the_date_range_overflow(text):
    with pytest.raises(OverflowError):
        vornish.parse_time_spec(text)


def test_description():
    assert vornish.parse_time_spec.__doc__.endswith("\n\nParse a time specification string to a datetime.")


def test_since_must_be_text():
    with pytest.raises(TypeError):
        vornish.parse_time_spec(7)


@pytest.mark.parametrize("since, written", [
    ("2024-01-15", "2024-01-15 00:00:00"),
    ("2024-01-15T10:30:59.999", "2024-01-15 10:30:59"),
    # With an offset: converted to local time (UTC here), as git reads the text as local.
    ("2024-01-15T12:30:00+02:00", "2024-01-15 10:30:00"),
    ("2024-01-15T00:30:00Z", "2024-01-15 00:30:00"),
    ("0999-03-04", "0999-03-04 00:00:00"),
])
def test_since_argument_is_local_wall_clock_time(fake_git, tmp_path, since, written):
    fake_git.printing()
    vornish.get_file_change_counts(tmp_path, since=since)
    assert fake_git.calls()[0][1] == f"--since={written}"


def test_since_argument_for_a_relative_text(fake_git, tmp_path):
    fake_git.printing()
    before = datetime.now().replace(microsecond=0) - timedelta(hours=5)
    vornish.get_authors_for_period(tmp_path, since="5h")
    written = datetime.strptime(fake_git.calls()[0][1], "--since=%Y-%m-%d %H:%M:%S")
    assert before <= written <= before + timedelta(seconds=5)


def test_malformed_since_raises_before_git_starts(fake_git, tmp_path):
    fake_git.printing()
    for call in (lambda: vornish.get_recent_commits(tmp_path, since="xd", branch="-x"),
                 lambda: vornish.get_file_change_counts(tmp_path, since="1.5w"),
                 lambda: vornish.get_authors_for_period(tmp_path, since="h")):
        with pytest.raises(ValueError):
            call()
    assert fake_git.calls() == []
