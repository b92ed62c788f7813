#!/usr/bin/python3
"""One run of the run harness for ctest, its output kept beside its captures.

    headless_demo.py OUT [--against PLAIN_OUT] -- HARNESS [ARGUMENTS...]

Runs the harness (whose arguments hold --out OUT, --texts OUT/texts.txt and
--layers OUT/layers.txt),
prints its output, keeps it in OUT/log.txt and exits with its exit code.
The demo's debug server searches from a port of the run's own (demo.port,
given to the harness as --var demo.port=N): a free port that no other run,
test or program holds (scripts/free_port.py), so that runs side by side, a
demo open on the desktop or another program on the demo's default port
never change a run's course.
With --against, the run (a run of the same input with --reload-at-waits)
must also end as the plain run in PLAIN_OUT ended (played to its end in as
many frames), log the same level-1 lines as the plain run, each as many
times (ports aside; a line that only one of the runs logged fails either
way), and write the same texts file and the same layers file (a difference
shows the first click wait at which the files differ). Lines logged at a
start-up or while a script file was read (the harness marks them
"(start-up) " and "(reading) ") count by whether they occur: each new engine
of the reload run logs them again, at its start-up or as it reads its
scripts again. Such a line of one run must be among the other run's lines,
marked either way or not (a script that one run reads during play the other
may read at a load); the lines logged during play are counted as above.
"""
import os
import re
from collections import Counter
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from free_port import free_port  # noqa: E402

LEVEL_ONE = re.compile(r"^quenlow_headless: (?:error line|expected log line): (\((?:start-up|reading)\) )?(.*)$")
END = re.compile(r"^quenlow_headless: played to its end in (\d+) frames")


PORT = re.compile(r"(127\.0\.0\.1:|\[::1\]:|port )\d+")


def level_one_lines(log):
    """The level-1 lines of a run as (line, marked) pairs."""
    # The runs' debug servers may listen on different ports.
    return [(PORT.sub(r"\1PORT", m.group(2)), m.group(1) is not None)
            for m in map(LEVEL_ONE.match, log.splitlines()) if m]


def missing(lines, other):
    """The lines of one run that the other lacks: a line logged during play
    once for each time it was logged during play more often than in the
    other run, a marked line once when the other run never logged it."""
    played = Counter(line for line, marked in lines if not marked)
    played -= Counter(line for line, marked in other if not marked)
    marked = {line for line, was_marked in lines if was_marked}
    return sorted(list(played.elements()) + list(marked - {line for line, _ in other}))


def frames(log):
    ends = [m.group(1) for m in map(END.match, log.splitlines()) if m]
    return ends[-1] if ends else None


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def differences(what, mine, plain):
    """The failure of two files of one line per click wait that differ: the
    first click wait at which they do."""
    if mine == plain:
        return []
    a, b = mine.splitlines(), plain.splitlines()
    at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
    return ["the %s differ from the plain run's at click wait %d:\n  reload: %s\n  plain:  %s" %
            (what, at + 1, a[at] if at < len(a) else "(none)", b[at] if at < len(b) else "(none)")]


def main(argv):
    if "--" not in argv or len(argv) < 4:
        sys.stderr.write(__doc__)
        return 64
    split = argv.index("--")
    options, command = argv[1:split], argv[split + 1:]
    out = options[0]
    against = options[2] if len(options) >= 3 and options[1] == "--against" else None
    os.makedirs(out, exist_ok=True)
    port = free_port()
    if port is None:
        print("headless_demo: no free port for the demo's debug server")
        return 1
    command = command[:1] + ["--var", "demo.port=%d" % port] + command[1:]
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    log = run.stdout.decode("utf-8", errors="replace")
    with open(os.path.join(out, "log.txt"), "w", encoding="utf-8") as f:
        f.write(log)
    sys.stdout.write(log)
    if run.returncode != 0 or against is None:
        return run.returncode
    plain = read(os.path.join(against, "log.txt"))
    failures = []
    if frames(log) is None or frames(log) != frames(plain):
        failures.append("the run ended after %s frames, the plain run after %s" % (frames(log), frames(plain)))
    mine, theirs = level_one_lines(log), level_one_lines(plain)
    for line in missing(mine, theirs):
        failures.append("a level-1 line that the plain run did not log: " + line)
    for line in missing(theirs, mine):
        failures.append("a level-1 line of the plain run that this run did not log: " + line)
    texts, plain_texts = read(os.path.join(out, "texts.txt")), read(os.path.join(against, "texts.txt"))
    if not plain_texts:
        failures.append("the plain run wrote no texts")
    else:
        failures += differences("texts", texts, plain_texts)
    layers_file, plain_layers_file = os.path.join(out, "layers.txt"), os.path.join(against, "layers.txt")
    if not os.path.exists(plain_layers_file) or not os.path.exists(layers_file):
        failures.append("a run wrote no layers file")
    else:
        failures += differences("layers", read(layers_file), read(plain_layers_file))
    for failure in failures:
        print("headless_demo: " + failure)
    if failures:
        return 1
    print("headless_demo: as the plain run: %s frames, %d click waits, the same texts, layers and level-1 lines" %
          (frames(log), len(texts.splitlines())))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
