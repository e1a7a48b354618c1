#!/usr/bin/env python3
"""Whole-process CPU (user + system, from wait4) of commands run in turns.

Usage: process_cpu.py RUNS NAME=COMMAND [NAME=COMMAND ...]
Each command is a shell-free argument list split on spaces; standard input
is /dev/null unless the command ends in '<FILE'; a word '@FILE' stands for
line N of FILE in round N (a fresh one-time password for every run), and
'<@FILE' gives that line on standard input. The commands run one after
another, round after round, so a load that comes and goes falls on all of
them alike. Prints JSON: per name, the median and quartiles in
milliseconds and the number of runs."""
import json
import os
import statistics
import sys


def run(argv, stdin_path, stdin_text):
    # posix_spawn (vfork and exec on Linux), not fork: a forked copy of this
    # interpreter would bill its own page faults to the child, a constant that
    # hides a start-up cost several times oathtool's.
    if stdin_text is not None:
        read_end, write_end = os.pipe()
        os.write(write_end, (stdin_text + "\n").encode())
        os.close(write_end)
        stdin_path = "/dev/fd/%d" % read_end
    actions = [(os.POSIX_SPAWN_OPEN, 0, stdin_path, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    if stdin_text is not None:
        os.close(read_end)
    return (usage.ru_utime + usage.ru_stime) * 1000.0, os.waitstatus_to_exitcode(status)


def lines(path):
    with open(path) as f:
        return f.read().split()


def main():
    runs = int(sys.argv[1])
    commands = []
    for entry in sys.argv[2:]:
        name, command = entry.split("=", 1)
        words = command.split()
        stdin_path = os.devnull
        if words and words[-1].startswith("<"):
            stdin_path = words.pop()[1:]
        commands.append((name, words, stdin_path))
    samples = {name: [] for name, _, _ in commands}
    statuses = {name: set() for name, _, _ in commands}
    for round_ in range(runs):
        for name, words, stdin_path in commands:
            argv = [lines(w[1:])[round_] if w.startswith("@") else w for w in words]
            text = lines(stdin_path[1:])[round_] if stdin_path.startswith("@") else None
            ms, status = run(argv, stdin_path, text)
            samples[name].append(ms)
            statuses[name].add(status)
    out = {}
    for name, values in samples.items():
        q = statistics.quantiles(values, n=4)
        out[name] = {"median_ms": statistics.median(values), "q1_ms": q[0], "q3_ms": q[2],
                     "runs": len(values), "exit": sorted(statuses[name])}
    json.dump(out, sys.stdout, indent=1)
    print()


main()
