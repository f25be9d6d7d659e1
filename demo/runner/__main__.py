"""Quivex's demo: the real program under Wine, a virtual controller playing a
script, the session shown live, checked, summed up and drawn.

Run through ./scripts/run.sh, which installs and builds first."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time
import traceback
from dataclasses import dataclass, field
from pathlib import Path

import controllerenv
import launcherstatus
import judged
import processes
from live import LiveView, note

REPO = Path(__file__).resolve().parents[2]
BUILD = REPO / "build" / "test"
DEMO = BUILD / "demo"
DEFAULT_SCRIPT = REPO / "demo" / "scripts" / "demo.txt"
# The build machine's commands the runner uses, in the test build.
JUDGE = "virtual/script/judge/quivex-session-judge"
SCRIPT_PARSER = "virtual/script/quivex-script"

OK, MISBEHAVED, BAD_INPUT, SETUP = 0, 1, 2, 3

USAGE = """%(prog)s [-h] [--png FILE] [script]

Runs Quivex under Wine against a virtual controller that plays a session
script, shows the session live, checks what the program did, and draws it."""

EPILOG = """\
The program runs under Wine in a prefix of the demo's own (build/test/demo/),
in a window on $DISPLAY, or under a private Xvfb when there is none. Ctrl+C at
any time leaves nothing running.

exit status:
  0    Quivex did what it should
  1    Quivex misbehaved (each fault is named)
  2    bad input: the script has a mistake, or cannot be read
  3    the demo could not run: something missing or broken around the program
  130  interrupted (Ctrl+C); 143 terminated

The script format is in docs/virtual-controller.md."""

@dataclass
class HostResult:
    """How the launcher saw the program end."""
    code: int = -1
    message: str = ""
    stop_ms: float = None
    exit_ms: float = None
    exit_code: int = None


@dataclass
class Verdict:
    """The session judge's word, as it printed it."""
    faults: list = field(default_factory=list)
    setup: list = field(default_factory=list)
    counts: dict = field(default_factory=dict)
    rows: judged.Rows = field(default_factory=judged.Rows)


class Failure(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class Interrupted(Exception):
    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def interrupt(signum, frame):
    raise Interrupted(signum)


def say(text):
    print(f"run: {text}", flush=True)


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="./scripts/run.sh", usage=USAGE, epilog=EPILOG, formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("script", nargs="?", type=Path, default=DEFAULT_SCRIPT,
                        help="the script to play (default: demo/scripts/demo.txt)")
    parser.add_argument("--png", type=Path, default=DEMO / "session.png", metavar="FILE",
                        help="where to save the picture (default: build/test/demo/session.png)")
    return parser.parse_args(argv)


def shown(path):
    """A path as the user would type it from here."""
    try:
        return str(Path(path).resolve().relative_to(Path.cwd()))
    except ValueError:
        return str(path)


def windows_path(path):
    """Under Wine, drive Z: is the Unix root."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def built(name):
    path = BUILD / name
    if not path.is_file():
        raise Failure(SETUP, f"{path.relative_to(REPO)} is missing: build the test preset "
                             "(./scripts/run.sh does)")
    return path


def read_script(script):
    """The session's end in ms, or one line naming the file, line and fault."""
    if not script.is_file():
        raise Failure(BAD_INPUT, f"{script}: no such file")
    parser = built(SCRIPT_PARSER)
    result = subprocess.run([str(parser), str(script)], capture_output=True, text=True)
    if result.returncode == 2:
        raise Failure(BAD_INPUT, (result.stderr.strip() or f"{script}: refused").splitlines()[0])
    fields = dict(word.split("=", 1) for word in result.stdout.split() if "=" in word)
    if result.returncode != 0 or "end_ms" not in fields:
        raise Failure(SETUP, f"the script parser failed: {result.stderr.strip() or result.stdout.strip()}")
    return int(float(fields["end_ms"])), int(fields.get("events", 0))


def unpack_release():
    """The release zip of the x86 build, unpacked and checked against its
    SHA256SUMS by the same script the tests use; the folder it went to."""
    zips = sorted((REPO / "build" / "x86").glob("Quivex-*-win32.zip"))
    if len(zips) != 1:
        raise Failure(SETUP, "build/x86 holds no single release zip: build the x86 preset's package target "
                             "(./scripts/run.sh does)")
    shipped = DEMO / "shipped"
    result = subprocess.run([sys.executable, str(REPO / "tests" / "programs" / "shipped" / "unpack_release.py"), str(zips[0]),
                             str(shipped)], capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure(SETUP, f"the release zip does not check out: {result.stderr.strip() or result.stdout.strip()}")
    sums = [line.split()[1:] for line in result.stdout.splitlines() if line.startswith("shipped  ")]
    say(f"{zips[0].name}, checked against its SHA256SUMS: "
        + ", ".join(f"{name} {digest[:16]}…" for digest, name in sums if name != "QuivexCheck.exe"))
    return shipped


def runs_32bit():
    """Whether this machine runs the release's 32-bit programs, and the
    probe's one line: why not, or that an emulator runs them (the same probe
    the tests' build asks)."""
    result = subprocess.run([str(REPO / "cmake" / "runs-32bit.sh")], capture_output=True, text=True)
    return result.returncode == 0, result.stdout.strip()


def program_files():
    """Quivex.exe and hidapi.dll as the demo runs them, and the folder of
    test-only parts of the same bitness to put into the prefix's system
    folder: the release's own files where this machine runs 32-bit code,
    else the 64-bit test build of the same program and hidapi."""
    runs, note = runs_32bit()
    if runs:
        if note:
            say(note)
        shipped = unpack_release()
        return {"Quivex.exe": shipped / "Quivex.exe", "hidapi.dll": shipped / "hidapi.dll"}, "virtual/x86", "virtual/x86"
    say(f"the 64-bit build of Quivex.exe and hidapi.dll in place of the release's 32-bit files: {note}")
    return ({"Quivex.exe": built("app/Quivex.exe"), "hidapi.dll": built("app/hidapi.dll")},
            "virtual/xinput", "virtual/bus/session")


def stage(script):
    """A folder that holds Quivex.exe and hidapi.dll (program_files); and
    the virtual XInput and observing cfgmgr32.dll of their bitness in the
    demo's build folder, where wine-run.sh takes them from into the prefix's
    system folder."""
    files, xinput_dir, cfgmgr32_dir = program_files()
    folder = DEMO / "stage"
    folder.mkdir(parents=True, exist_ok=True)
    for name, source in files.items():
        shutil.copyfile(source, folder / name)
    shutil.copyfile(built("demo/demo_launcher.exe"), folder / "demo_launcher.exe")
    # A copy: the path the virtual controller reads stays plain, whatever the user's is.
    shutil.copyfile(script, folder / "script.txt")
    for part in (f"{xinput_dir}/xinput9_1_0.dll", f"{cfgmgr32_dir}/cfgmgr32.dll"):
        (DEMO / part).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built(part), DEMO / part)
    log = DEMO / "session.log"
    log.unlink(missing_ok=True)
    return folder, log


def wine_env(folder, log, display):
    env = dict(os.environ)
    env.update({
        "QUIVEX_WINE_BUILD_DIR": str(DEMO),
        "QUIVEX_DLL_OVERRIDES": "xinput9_1_0=n,b",
        controllerenv.SCRIPT: windows_path(folder / "script.txt"),
        controllerenv.LOG: windows_path(log),
        "DISPLAY": display,
    })
    return env


def launcher_result(code, out_path, err_path):
    result = HostResult(code=code)
    out = out_path.read_text(errors="replace") if out_path.exists() else ""
    err = err_path.read_text(errors="replace") if err_path.exists() else ""
    for word in out.split():
        key, _, value = word.partition("=")
        if key in ("stop_ms", "exit_ms"):
            setattr(result, key, float(value))
        elif key == "exit_code":
            result.exit_code = int(value)
    said = [line for line in err.splitlines() if line.startswith("demo_launcher:")]
    result.message = said[-1].replace("demo_launcher: ", "", 1) if said else err.strip()[-300:]
    return result


def start_display():
    try:
        return processes.start_xvfb(DEMO / "xvfb.log")
    except (OSError, RuntimeError) as error:
        raise Failure(SETUP, f"no display, and Xvfb could not give one: {error}")


def play(script, end_ms, events, display, where, png):
    """Runs the session; returns the exit status."""
    folder, log = stage(script)
    env = wine_env(folder, log, display)
    if not (DEMO / "wineprefix" / ".quivex-ready").exists():
        say("first run: creating the demo's Wine prefix (once, about 15 s)")
    say(f"playing {shown(script)} ({events} events, {end_ms / 1000:.1f} s): Quivex under Wine {where}")

    out_path, err_path = DEMO / "launcher.out", DEMO / "launcher.err"
    started = time.monotonic()
    launcher = processes.start_launcher(REPO / "cmake" / "wine-run.sh",
                                [folder / "demo_launcher.exe", str(end_ms), windows_path(folder / "Quivex.exe"),
                                 windows_path(built("virtual/bus/driver/quivex_virtual_bus.sys").parent)],
                                env, out_path, err_path)
    view = LiveView(sys.stdout, judged.GrowingJudge(built(JUDGE), log))
    view.start()
    # The launcher's own bounds end it well within this.
    deadline = started + end_ms / 1000 + 180
    while launcher.poll() is None:
        view.poll()
        view.tick()
        if time.monotonic() > deadline:
            raise Failure(SETUP, "the launcher under Wine did not finish; see build/test/demo/launcher.err")
        time.sleep(0.05)
    view.poll()
    view.flush()
    elapsed = time.monotonic() - started

    result = launcher_result(launcher.returncode, out_path, err_path)
    if result.exit_ms is not None:
        view.emit(note(result.exit_ms, f"EXIT: Quivex ended (exit code {result.exit_code})", program=True))
    processes.cleanup()   # nothing of Wine's left while we judge and draw
    return judge(script, log, result, png, elapsed)


def run_judge(log, result):
    """The session judge's verdict on the log: its fault lines, its setup
    lines, its counts and its rows. Its last line says which verdict it is."""
    command = [str(built(JUDGE)), str(log), "--rows"]
    if result.stop_ms is not None:
        command += ["--stop", f"{result.stop_ms:.3f}"]
    done = subprocess.run(command, capture_output=True, text=True)
    verdict = Verdict()
    said = None
    for line in done.stdout.splitlines():
        kind, _, rest = line.partition(" ")
        rest = rest.strip()
        if kind == "fault":
            verdict.faults.append(rest)   # its name, where, what: aligned by the judge
        elif kind == "setup":
            verdict.setup.append(rest)
        elif kind == "counts":
            verdict.counts = {key: int(value) for key, _, value in (word.partition("=") for word in rest.split())}
        elif kind == "verdict":
            said = rest
    verdict.rows = judged.Rows(done.stdout.splitlines())
    if said not in ("ok", "faults", "setup"):
        raise Failure(SETUP, f"the session judge failed: {done.stderr.strip() or done.stdout.strip()}")
    return verdict


def judge(script, log, result, png, elapsed):
    if result.code != launcherstatus.CODE["done"] and result.code not in launcherstatus.PROGRAM_FAULTS:
        raise Failure(SETUP, f"the launcher under Wine failed ({launcherstatus.name(result.code)}): {result.message}")
    verdict = run_judge(log, result)
    if result.code != launcherstatus.CODE["done"]:
        # Stop or EXIT not honoured, or the program gone early: the launcher saw it, not the log.
        verdict.faults.insert(0, result.message or f"the launcher failed ({launcherstatus.name(result.code)})")
    if verdict.setup:
        raise Failure(SETUP, "; ".join(verdict.setup))
    for fault in verdict.faults:
        say(f"fault: {fault}")

    import plot   # matplotlib takes a moment to load: only now
    png.parent.mkdir(parents=True, exist_ok=True)
    faults = f"{len(verdict.faults)} fault{'' if len(verdict.faults) == 1 else 's'}"
    status = "did what it should" if not verdict.faults else faults
    plot.draw(verdict.rows, png, f"Quivex under Wine, the virtual controller playing {script.name}: {status}",
              stop_s=result.stop_ms / 1000 if result.stop_ms else None)
    say(f"picture: {shown(png)}")

    c = verdict.counts
    dropped = f" ({c['dropped']} dropped)" if c["dropped"] else ""
    tally = (f"{c['reports']} reports sent{dropped}, {c['writes']} vibration reports written, "
             f"{c['reconnects']} reconnects, {c['pad_settings']} pad motor settings ({elapsed:.0f} s)")
    if verdict.faults:
        say(f"✘ {faults}: {tally}; first: {verdict.faults[0]}")
        return MISBEHAVED
    say(f"✔ no faults: {tally}")
    return OK


def main(argv):
    args = parse_args(argv)
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupt)
    try:
        end_ms, events = read_script(args.script)
        if not processes.have_matplotlib():
            raise Failure(SETUP, "matplotlib is missing: install python3-matplotlib (scripts/setup.sh does)")
        display = os.environ.get("DISPLAY")
        where = f"in a window on {display}" if display else "on a private Xvfb (no display)"
        display = display or start_display()
        return play(args.script, end_ms, events, display, where, args.png)
    except Failure as failure:
        print(f"run: {failure}", file=sys.stderr, flush=True)
        return failure.status
    except Interrupted as interrupted:
        print(f"\nrun: interrupted ({interrupted}): stopping everything", file=sys.stderr, flush=True)
        return 128 + interrupted.signum
    except Exception:
        # A fault of the demo itself, never to be mistaken for the program's.
        traceback.print_exc()
        print("run: the demo itself failed (above)", file=sys.stderr, flush=True)
        return SETUP
    finally:
        processes.cleanup()


if __name__ == "__main__":
    sys.stdout.reconfigure(encoding="utf-8", errors="replace")
    sys.exit(main(sys.argv[1:]))
