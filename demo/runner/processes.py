"""Everything the demo starts, and the one cleanup that ends all of it: the
launcher under Wine, the prefix's Wine server and its processes, Xvfb."""

import importlib.util
import os
import select
import signal
import subprocess
import time
from pathlib import Path

WINESERVER = "/usr/lib/wine/wineserver"
_started = {"launcher": None, "xvfb": None, "prefix": None}


def have_matplotlib():
    return importlib.util.find_spec("matplotlib") is not None


def start_xvfb(log_path):
    """A private X display for a machine without one; returns its name."""
    read_end, write_end = os.pipe()
    log_path.parent.mkdir(parents=True, exist_ok=True)
    with open(log_path, "wb") as log:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                stdout=log, stderr=log, start_new_session=True)
    _started["xvfb"] = xvfb
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 15
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], 0.5)
        if ready:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
    os.close(read_end)
    if not number.strip().isdigit():
        raise RuntimeError(f"Xvfb did not start; see {log_path}")
    return ":" + number.strip().decode()


def start_launcher(wine_run, args, env, out_path, err_path):
    """The launcher under wine-run.sh, in a session of its own, so that a
    Ctrl+C reaches us alone and we end it in order. Its output goes to files:
    Wine's services inherit them, and no pipe of ours is left held open."""
    _started["prefix"] = Path(env["QUIVEX_WINE_BUILD_DIR"]) / "wineprefix"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        launcher = subprocess.Popen([str(wine_run)] + [str(a) for a in args], env=env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, start_new_session=True)
    _started["launcher"] = launcher
    return launcher


def _end(process, group=False):
    if process is None or process.poll() is not None:
        return
    kill = (lambda sig: os.killpg(process.pid, sig)) if group else process.send_signal
    try:
        kill(signal.SIGTERM)
        process.wait(timeout=3)
    except subprocess.TimeoutExpired:
        kill(signal.SIGKILL)
        process.wait(timeout=3)
    except ProcessLookupError:
        pass


def _prefix_processes(prefix):
    """Ids of the processes that run in our Wine prefix."""
    marker = f"WINEPREFIX={prefix}".encode()
    pids = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            if marker in (entry / "environ").read_bytes().split(b"\0"):
                pids.append(int(entry.name))
        except OSError:
            pass
    return pids


def _end_wine(prefix):
    env = dict(os.environ, WINEPREFIX=str(prefix))
    subprocess.run([WINESERVER, "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        subprocess.run([WINESERVER, "-w"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=10)
    except subprocess.TimeoutExpired:
        pass
    deadline = time.monotonic() + 5
    while _prefix_processes(prefix) and time.monotonic() < deadline:
        time.sleep(0.1)
    for pid in _prefix_processes(prefix):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def cleanup():
    """Ends what we started, in order; safe to call again. A second Ctrl+C
    waits for it rather than breaking it off."""
    old = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM, signal.SIGHUP})
    try:
        _end(_started["launcher"], group=True)
        _started["launcher"] = None
        if _started["prefix"] is not None:
            _end_wine(_started["prefix"])
            _started["prefix"] = None
        _end(_started["xvfb"], group=True)
        _started["xvfb"] = None
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old)
