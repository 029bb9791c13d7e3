#!/usr/bin/python3
"""Runs the shell blocks of the guides and checks their links.

A fenced block's info string says what it is:

  ```sh run [status=N] [timeout=S]   run in a scratch folder; exit status N (default 0)
  ```text output [near=P]             right after a run block: its lines must appear, in
                                      order, in what the block printed (stdout and stderr);
                                      a line "..." stands for lines left out; with near=P a
                                      number may differ by P percent of the one shown (noise)
  ```sh needs=REASON                  not run here, and said so: REASON is one of NEEDS
  ```text, ```csv, ```json, ...       not a command

A shell block (sh, bash, shell, console or no language) that is neither run nor
marked is an error, so no command escapes the runner.

The scratch folder looks like the top of a checkout: a copy of examples/, the
key scripts of docs/, and build/ pointing at the build folder; `dmt31k` is the
built program on PATH. Each block starts in a folder of its own, so the blocks
of a guide run side by side (--jobs); what they print is reported in the
guide's order.

Each block runs under a keeper of its own (this script, --keep): a process
group of the block's processes that the keeper kills when the runner ends,
however it ends (PR_SET_PDEATHSIG: even SIGKILL, a test's timeout), so no
block's process outlives the runner.

Links: every relative link or picture must name a file that exists, and an
anchor (#...) must name a heading of that file.

Exit status: 0 when every block ran as shown and every link resolves, 1 otherwise.
"""

import argparse
import concurrent.futures
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

NEEDS = {
    "hardware": "a module on a real port",
    "display": "a window on a display",
    "root": "root on this machine",
    "checkout": "runs in the source tree (make, scripts/) and changes it",
}
SHELL_LANGUAGES = {"", "sh", "bash", "shell", "console"}
DEFAULT_TIMEOUT = 90  # a block; within the limit of the guide's test (120 s)

FENCE = re.compile(r"^(\s*)(```+|~~~+)(.*)$")
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")


class Block:
    def __init__(self, path, line, info, text):
        self.path = path
        self.line = line
        words = info.split()
        self.language = words[0] if words else ""
        self.words = words[1:]
        self.text = text
        self.output = None  # the Block of its ```text output, if any

    def where(self):
        return f"{self.path}:{self.line}"

    def option(self, name):
        for w in self.words:
            if w.startswith(name + "="):
                return w[len(name) + 1:]
        return None


def read_blocks(path, text):
    """The fenced blocks of a Markdown text, and the text outside them."""
    blocks, outside = [], []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            outside.append(lines[i])
            i += 1
            continue
        indent, fence, info = m.group(1), m.group(2), m.group(3).strip()
        start = i + 1
        body = []
        i += 1
        while i < len(lines) and not lines[i].strip().startswith(fence[0] * len(fence)):
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i])
            i += 1
        if i == len(lines):
            raise ValueError(f"{path}:{start}: a code block that is never closed")
        blocks.append(Block(path, start, info, "\n".join(body) + "\n"))
        outside.append("")
        i += 1
    return blocks, "\n".join(outside)


def classify(blocks, errors):
    """Pairs run blocks with their output blocks; returns (to run, skipped)."""
    to_run, skipped = [], []
    previous = None
    for b in blocks:
        if b.language == "text" and "output" in b.words:
            if previous is None or "run" not in previous.words or previous.output is not None:
                errors.append(f"{b.where()}: an output block that follows no runnable block")
            else:
                previous.output = b
            previous = None
            continue
        previous = b
        if b.language not in SHELL_LANGUAGES:
            continue
        needs = b.option("needs")
        if "run" in b.words and needs is None:
            to_run.append(b)
        elif needs is not None and "run" not in b.words:
            if needs not in NEEDS:
                errors.append(f"{b.where()}: needs={needs}: not a reason this runner knows "
                              f"({', '.join(sorted(NEEDS))})")
            else:
                skipped.append(b)
        else:
            errors.append(f"{b.where()}: a shell block neither marked 'run' nor 'needs=...' "
                          f"(```{b.language or 'sh'} run, or ```sh needs=REASON)")
    return to_run, skipped


NUMBER = re.compile(r"-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?")


def same_line(want, got, near):
    """Equal lines; with near=P, numbers may differ by up to P percent of the one shown."""
    if near is None:
        return want == got
    want_numbers, got_numbers = NUMBER.findall(want), NUMBER.findall(got)
    if NUMBER.sub("#", want) != NUMBER.sub("#", got) or len(want_numbers) != len(got_numbers):
        return False
    return all(abs(float(w) - float(g)) <= abs(float(w)) * near / 100
               for w, g in zip(want_numbers, got_numbers))


def output_matches(expected, got, near=None):
    """The expected lines in order among the lines printed; returns the first missing one."""
    printed = [line.rstrip() for line in got.split("\n")]
    at = 0
    for want in expected.split("\n"):
        want = want.rstrip()
        if want in ("", "..."):
            continue
        while at < len(printed) and not same_line(want, printed[at], near):
            at += 1
        if at == len(printed):
            return want
        at += 1
    return None


def make_scratch(root, build):
    os.makedirs(os.path.join(root, "bin"))
    os.symlink(os.path.join(build, "dmt31k"), os.path.join(root, "bin", "dmt31k"))
    return os.path.join(root, "bin")


DEFAULT_JOBS = 4  # blocks run at once; most wait on the real clock or on a server

# The process groups of the blocks running now, killed should the runner be
# stopped by a signal it can catch; their keepers see to SIGKILL.
running_blocks = set()
running_lock = threading.Lock()

_LIBC = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1
_PR_SET_CHILD_SUBREAPER = 36


def end_running_blocks(signum, frame):
    with running_lock:
        keepers = list(running_blocks)
    for pid in keepers:  # each ends its block, what left the block's group too
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    os._exit(128 + signum)


def keeper_dies_with_the_runner():
    """In the keeper, before it runs: SIGTERM to it when the runner ends."""
    _LIBC.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def live_processes():
    """(pid, the stat fields after the name, the name) of every live process;
    zombies left out."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode(errors="replace")
            fields = stat[stat.rindex(")") + 2:].split()
        except (OSError, ValueError):
            continue
        if fields and fields[0] != "Z":
            yield int(entry), fields, stat[stat.index("(") + 1:stat.rindex(")")]


def descendants(pid):
    """The live processes below pid."""
    children = {}
    for child, fields, _ in live_processes():
        children.setdefault(int(fields[1]), []).append(child)
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def outside_the_group(pids):
    group = os.getpgid(0)
    out = []
    for pid in pids:
        try:
            if os.getpgid(pid) != group:
                out.append(pid)
        except ProcessLookupError:
            pass
    return out


def kill_below(pick=lambda pids: pids):
    """SIGKILL to the keeper's descendants (those pick keeps), until none is left."""
    for _ in range(100):  # a parent killed first leaves its children to the keeper
        left = pick(descendants(os.getpid()))
        if not left:
            return
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def command_line(pid, if_gone=None):
    """The process's command line; if_gone (its number by default) when it has ended."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return str(pid) if if_gone is None else if_gone


def keep(runner, left_path, argv):
    """The keeper: leads the block's process group, runs the block in it, and
    kills the whole group when told to end (the runner gone or stopping),
    and with it what left the group (setsid, timeout): as the subreaper of
    the block, every orphan below it stays its descendant. When the block
    ends, what it left outside its group is written to left_path and killed
    (the runner sees what is left in the group itself)."""
    def end_the_block(signum=None, frame=None):
        kill_below()
        os.killpg(0, signal.SIGKILL)  # the keeper goes too
    _LIBC.prctl(_PR_SET_CHILD_SUBREAPER, 1)
    signal.signal(signal.SIGTERM, end_the_block)
    if os.getppid() != runner:  # the runner went before the death signal was set
        end_the_block()
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    status = subprocess.call(argv)
    escaped = outside_the_group(descendants(os.getpid()))
    if escaped:
        with open(left_path, "w") as f:
            f.write("".join(command_line(pid) + "\n" for pid in escaped))
        kill_below(outside_the_group)
    return 128 - status if status < 0 else status


def processes_in_group(pgid):
    """The command lines of the live processes of the group (zombies left out)."""
    found = []
    for pid, fields, name in live_processes():
        cmd = command_line(pid, if_gone=False) if int(fields[2]) == pgid else False
        if cmd is not False:
            found.append(cmd or name)
    return found


def run_block(b, number, scratch, source, build, bindir):
    work = os.path.join(scratch, f"block{number}")
    os.makedirs(work)
    shutil.copytree(os.path.join(source, "examples"), os.path.join(work, "examples"))
    os.makedirs(os.path.join(work, "docs"))
    for name in os.listdir(os.path.join(source, "docs")):
        if name.endswith(".keys"):
            shutil.copy(os.path.join(source, "docs", name), os.path.join(work, "docs"))
    os.symlink(build, os.path.join(work, "build"))

    try:
        want_status = int(b.option("status") or "0")
        timeout = float(b.option("timeout") or DEFAULT_TIMEOUT)
    except ValueError:
        return f"{b.where()}: status= and timeout= take numbers"
    env = dict(os.environ)
    env["PATH"] = bindir + os.pathsep + env.get("PATH", "/usr/bin:/bin") + os.pathsep + "/usr/sbin:/sbin"
    env["HOME"] = work
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    # The simulated module's start-up without its screen pauses in real time
    # (the clock reads as after them): no guide's output depends on them, and
    # a served run would spend some 4 s in them (the tests of the start-up
    # keep them).
    env["DMT_TEST_QUICK_START"] = "1"
    # A sanitized build: a block that preloads the emulated devices puts them
    # before the sanitizer's runtime.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    # Each block a bash script that stops at the first command that fails. Its
    # output goes to a file, so that a job it leaves in the background cannot
    # hold the runner up; that job ends with the block.
    log_path = work + ".out"
    with open(log_path, "wb") as log:
        with running_lock:  # no signal handler between the start and the record
            proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--keep", str(os.getpid()),
                                     work + ".left", "--",
                                     "/bin/bash", "-e", "-o", "pipefail", "-c", b.text], cwd=work, env=env,
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                    start_new_session=True, preexec_fn=keeper_dies_with_the_runner)
            running_blocks.add(proc.pid)
        timed_out = False
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
            proc.terminate()  # the keeper ends the block, what left its group too
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        left = [] if timed_out else processes_in_group(proc.pid)
        if not timed_out and os.path.exists(work + ".left"):
            with open(work + ".left") as f:
                left += f.read().split("\n")[:-1]
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
        with running_lock:
            running_blocks.discard(proc.pid)
    with open(log_path, "rb") as log:
        out = log.read()
    if timed_out:
        return (f"{b.where()}: still running after {timeout:g} s (timeout=S gives it longer)\n"
                + indent_text(out.decode(errors="replace")))
    text = out.decode(errors="replace")
    if left:
        return (f"{b.where()}: left running when the block ended: {', '.join(left)} "
                "(end every process a block starts, e.g. trap 'kill $!' EXIT)\n" + indent_text(text))
    if proc.returncode != want_status:
        return (f"{b.where()}: exit status {proc.returncode}, expected {want_status}\n"
                + indent_text(text))
    if b.output is not None:
        near = b.output.option("near")
        try:
            near = float(near) if near is not None else None
        except ValueError:
            return f"{b.output.where()}: near= takes a percentage"
        missing = output_matches(b.output.text, text, near)
        if missing is not None:
            return (f"{b.where()}: the output shown at line {b.output.line} has "
                    f"{missing!r}, which the block did not print\n" + indent_text(text))
    return None


def indent_text(text, limit=40):
    lines = text.rstrip("\n").split("\n")
    if len(lines) > limit:
        lines = lines[:limit // 2] + [f"... ({len(lines) - limit} lines) ..."] + lines[-limit // 2:]
    return "".join(f"    | {line}\n" for line in lines)


def slug(heading):
    s = heading.strip().lower()
    s = re.sub(r"[^\w\- ]", "", s)
    return s.replace(" ", "-")


def headings(path):
    try:
        with open(path, encoding="utf-8") as f:
            _, outside = read_blocks(path, f.read())
    except (OSError, ValueError):
        return set()
    found = set()
    for line in outside.split("\n"):
        m = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if m:
            found.add(slug(m.group(1)))
    return found


def link_targets(path, outside):
    base = os.path.dirname(os.path.abspath(path))
    return {os.path.normpath(os.path.join(base, m.group(1).partition("#")[0]))
            for m in LINK.finditer(outside) if not re.match(r"^[a-z][a-z0-9+.-]*:", m.group(1))}


def check_links(path, outside, errors):
    base = os.path.dirname(path)
    for number, line in enumerate(outside.split("\n"), 1):
        for m in LINK.finditer(line):
            target = m.group(1)
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):  # http:, https:, mailto:
                continue
            file_part, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(base, file_part)) if file_part else path
            if not os.path.exists(resolved):
                errors.append(f"{path}:{number}: link to {target}: no such file")
            elif anchor and resolved.endswith(".md") and anchor not in headings(resolved):
                errors.append(f"{path}:{number}: link to {target}: no heading #{anchor} there")


def main():
    if len(sys.argv) > 4 and sys.argv[1] == "--keep" and sys.argv[4] == "--":
        return keep(int(sys.argv[2]), sys.argv[3], sys.argv[5:])
    ap = argparse.ArgumentParser(description="Runs the guides' shell blocks and checks their links.")
    ap.add_argument("--source", required=True, help="the checkout (examples/, docs/)")
    ap.add_argument("--build", required=True, help="the build folder holding dmt31k")
    ap.add_argument("--no-run", action="store_true", help="check the marks and links only")
    ap.add_argument("--listed", action="store_true",
                    help="also: every docs/*.md is linked from the guides given")
    ap.add_argument("--jobs", type=int, default=DEFAULT_JOBS, help="blocks run at once (default %(default)s)")
    ap.add_argument("guides", nargs="+")
    args = ap.parse_args()
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, end_running_blocks)
    source, build = os.path.abspath(args.source), os.path.abspath(args.build)

    errors, ran, skipped_count, linked = [], 0, 0, set()
    with tempfile.TemporaryDirectory(prefix="dmt31k-docs-") as scratch, \
            concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        bindir = make_scratch(scratch, build)
        number = 0
        for guide in args.guides:
            try:
                with open(guide, encoding="utf-8") as f:
                    blocks, outside = read_blocks(guide, f.read())
            except (OSError, ValueError, UnicodeDecodeError) as e:
                errors.append(f"{guide}: {e}")
                continue
            check_links(guide, outside, errors)
            linked.update(link_targets(guide, outside))
            to_run, skipped = classify(blocks, errors)
            for b in skipped:
                print(f"skipped {b.where()}: needs {b.option('needs')} ({NEEDS[b.option('needs')]})")
                skipped_count += 1
            if args.no_run:
                continue
            started = []
            for b in to_run:
                number += 1
                started.append((b, pool.submit(run_block, b, number, scratch, source, build, bindir)))
            for b, done in started:
                problem = done.result()
                if problem:
                    errors.append(problem.rstrip("\n"))
                else:
                    print(f"ran {b.where()}: as shown")
                    ran += 1
    if args.listed:
        docs = os.path.join(source, "docs")
        for name in sorted(os.listdir(docs)):
            if name.endswith(".md") and os.path.join(docs, name) not in linked:
                errors.append(f"docs/{name}: no link to it from {', '.join(args.guides)}")
    for e in errors:
        print("FAILED " + e)
    print(f"{ran} blocks ran as shown, {skipped_count} skipped, {len(errors)} failed")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
