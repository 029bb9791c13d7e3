#!/usr/bin/python3
"""The guides' runner fails on what it is there to catch, and passes what is sound.

Each case is a small guide written to a scratch folder; the runner must end with
the status given and print the text given."""

import argparse
import concurrent.futures
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_docs import command_line, live_processes  # noqa: E402

FENCE = "```"
# In a block: until the job just started runs its own program (the name the
# runner reports), not the shell it was forked from.
EXECED = "until grep -qa '^sleep' /proc/$!/cmdline; do sleep 0.01; done\n"

# name, guide text, runner status, a text the runner must print
CASES = [
    ("a sound guide runs, skips by name and resolves its links",
     f"# Sound\n\n{FENCE}sh run\ntest -f examples/session.keys && command -v dmt31k >/dev/null\necho hello\n{FENCE}\n"
     f"{FENCE}text output\nhello\n{FENCE}\n\n{FENCE}sh needs=hardware\ndmt31k --port=ppdev\n{FENCE}\n\n"
     f"[there](other.md#a-heading) and [here](#sound) ![p](pic.png)\n",
     0, "skipped GUIDE:11: needs hardware"),
    ("a command that fails",
     f"{FENCE}sh run\ndmt31k --bogus\n{FENCE}\n", 1, "GUIDE:1: exit status 2, expected 0"),
    ("a block that fails before its last command",
     f"{FENCE}sh run\nfalse\necho after\n{FENCE}\n", 1, "exit status 1, expected 0"),
    ("a block that succeeds where a failure is shown",
     f"{FENCE}sh run status=1\ntrue\n{FENCE}\n", 1, "exit status 0, expected 1"),
    ("output the block does not print",
     f"{FENCE}sh run status=2\ndmt31k --sweep=900:1000:1\n{FENCE}\n{FENCE}text output\n"
     f"dmt31k: --sweep=900:1000:1: the range is fine\n{FENCE}\n",
     1, "the output shown at line 4 has 'dmt31k: --sweep=900:1000:1: the range is fine'"),
    ("output lines out of order",
     f"{FENCE}sh run\nprintf 'one\\ntwo\\n'\n{FENCE}\n{FENCE}text output\ntwo\none\n{FENCE}\n", 1, "has 'one'"),
    ("numbers near enough",
     f"{FENCE}sh run\necho 'snr 9.4 dB, 3/4'\n{FENCE}\n{FENCE}text output near=5\nsnr 9.0 dB, 3/4\n{FENCE}\n", 0, "ran GUIDE:1"),
    ("numbers too far apart",
     f"{FENCE}sh run\necho 'snr 9.6 dB, 3/4'\n{FENCE}\n{FENCE}text output near=5\nsnr 9.0 dB, 3/4\n{FENCE}\n", 1, "has 'snr 9.0 dB, 3/4'"),
    ("near numbers, other words",
     f"{FENCE}sh run\necho 'snr 9.0 dB, 1/2'\n{FENCE}\n{FENCE}text output near=5\nsnr 9.0 dB, 3/4\n{FENCE}\n", 1, "has 'snr 9.0 dB, 3/4'"),
    ("a shell block without a mark",
     f"{FENCE}sh\nls\n{FENCE}\n", 1, "GUIDE:1: a shell block neither marked"),
    ("a block without a language",
     f"{FENCE}\ndmt31k --scan\n{FENCE}\n", 1, "GUIDE:1: a shell block neither marked"),
    ("a reason the runner does not know",
     f"{FENCE}sh needs=coffee\nls\n{FENCE}\n", 1, "needs=coffee: not a reason"),
    ("output after no runnable block",
     f"{FENCE}json\n{{}}\n{FENCE}\n{FENCE}text output\nx\n{FENCE}\n", 1, "GUIDE:4: an output block that follows no runnable block"),
    ("a block that never ends",
     f"{FENCE}sh run timeout=0.5\nsleep 60\n{FENCE}\n", 1, "GUIDE:1: still running after 0.5 s"),
    ("a job left in the background fails the block, and does not hold the runner",
     f"{FENCE}sh run timeout=20\nsleep 60 &\n{EXECED}echo started\n{FENCE}\n{FENCE}text output\nstarted\n{FENCE}\n", 1,
     "GUIDE:1: left running when the block ended: sleep 60"),
    ("a job that left the block's process group, left running",
     f"{FENCE}sh run timeout=20\nsetsid sleep 61 &\n{EXECED}echo started\n{FENCE}\n", 1,
     "GUIDE:1: left running when the block ended: sleep 61"),
    ("a block that never ends, its jobs in and out of its group ended with it",
     f"{FENCE}sh run timeout=0.5\nsetsid sleep 62 &\nsleep 63 &\nsleep 64\n{FENCE}\n", 1,
     "GUIDE:1: still running after 0.5 s"),
    ("a job the block ends itself",
     f"{FENCE}sh run timeout=20\nsleep 60 &\ntrap 'kill $!' EXIT\necho started\n{FENCE}\n{FENCE}text output\nstarted\n{FENCE}\n",
     0, "ran GUIDE:1"),
    ("a link to a guide that is not there",
     "See [the manual](missing.md).\n", 1, "GUIDE:1: link to missing.md: no such file"),
    ("a picture that is not there",
     "\n![screen](missing.png)\n", 1, "GUIDE:2: link to missing.png: no such file"),
    ("an anchor that names no heading",
     "[there](other.md#no-such-heading)\n", 1, "link to other.md#no-such-heading: no heading"),
    ("a block that is never closed",
     f"{FENCE}sh run\nls\n", 1, "a code block that is never closed"),
]


def processes_with(marker):
    """The live processes whose command line holds marker."""
    return [cmd for cmd in (command_line(pid, if_gone="") for pid, _, _ in live_processes()) if marker in cmd]


def wait_until(condition, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def killed_runner_leaves_nothing(runner, args, tmp):
    """The runner SIGKILLed mid-guide (a test's timeout): no process of the
    guide's blocks remains, in the block's group or out of it (setsid),
    behind a foreground command or in the background."""
    # Numbers no other process sleeps, so that the block's own are told apart.
    marks = ["%d.%06d" % (900 + n, random.randrange(10 ** 6)) for n in range(4)]
    guide = os.path.join(tmp, "killed.md")
    with open(guide, "w") as f:
        f.write(f"{FENCE}sh run timeout=100\nsleep {marks[0]} &\nsetsid sleep {marks[1]} &\n"
                f"timeout 100 sleep {marks[2]} &\nsleep {marks[3]}\n{FENCE}\n")
    proc = subprocess.Popen([sys.executable, runner, "--source", args.source, "--build", args.build, guide],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_until(lambda: all(processes_with("sleep " + m) for m in marks)):
            return "the block's processes never all started: %s" % processes_with("sleep 9")
        proc.kill()
        proc.wait()
        if not wait_until(lambda: not any(processes_with("sleep " + m) for m in marks), 30):
            return "left running after the runner was killed: %s" % [
                p for m in marks for p in processes_with("sleep " + m)]
        return None
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        for m in marks:  # whatever the runner left, so that a failure leaves nothing either
            for entry in os.listdir("/proc"):
                try:
                    if entry.isdigit() and ("sleep " + m).encode() in open(f"/proc/{entry}/cmdline", "rb").read().replace(b"\0", b" "):
                        os.kill(int(entry), signal.SIGKILL)
                except OSError:
                    pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--source", required=True)
    args = ap.parse_args()
    runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_docs.py")
    failures = 0
    with tempfile.TemporaryDirectory(prefix="dmt31k-runner-test-") as tmp:
        with open(os.path.join(tmp, "other.md"), "w") as f:
            f.write("# Other\n\n## A heading\n")
        open(os.path.join(tmp, "pic.png"), "wb").close()
        def run_case(number, text):
            guide = os.path.join(tmp, f"case{number}.md")
            with open(guide, "w") as f:
                f.write(text)
            return guide, subprocess.run([sys.executable, runner, "--source", args.source, "--build", args.build,
                                          guide], capture_output=True, text=True, timeout=100)
        # The cases side by side (each its own guide and scratch folder), reported in order.
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            runs = [pool.submit(run_case, number, text) for number, (_, text, _, _) in enumerate(CASES)]
        for (name, text, want_status, want_text), run in zip(CASES, runs):
            guide, r = run.result()
            want_text = want_text.replace("GUIDE", guide)
            if r.returncode != want_status or want_text not in r.stdout:
                failures += 1
                print(f"FAIL {name}: status {r.returncode} (want {want_status}), "
                      f"want {want_text!r} in:\n{r.stdout}{r.stderr}")
            else:
                print(f"ok   {name}")

        # A guide in docs/ that the README does not link to.
        source = os.path.join(tmp, "source")
        os.makedirs(os.path.join(source, "docs"))
        os.makedirs(os.path.join(source, "examples"))
        for name, text in (("README.md", "[one](docs/listed.md)\n"), ("docs/listed.md", "# Listed\n"),
                           ("docs/orphan.md", "# Orphan\n")):
            with open(os.path.join(source, name), "w") as f:
                f.write(text)
        r = subprocess.run([sys.executable, runner, "--no-run", "--listed", "--source", source, "--build",
                            args.build, os.path.join(source, "README.md")], capture_output=True, text=True)
        if r.returncode != 1 or "docs/orphan.md: no link to it" not in r.stdout or "listed.md:" in r.stdout:
            failures += 1
            print(f"FAIL a guide nobody links to: status {r.returncode}\n{r.stdout}{r.stderr}")
        else:
            print("ok   a guide nobody links to")

        problem = killed_runner_leaves_nothing(runner, args, tmp)
        if problem:
            failures += 1
            print(f"FAIL the runner killed mid-guide: {problem}")
        else:
            print("ok   the runner killed mid-guide leaves no process of the guide")
    print(f"{failures} of {len(CASES) + 2} cases failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
