#!/usr/bin/env python3
"""How long potpanel6.exe and potpanel4.exe take under Wine to their first
paint, against a bare Win32 window with the same controls
(bench/bare_window.cpp), measured in the same run.

Usage: bench/wine_first_paint.py [RUNS]     default 10

Starts a virtual X server with a window manager, keeps a wineserver
running (scripts/wine.sh, the only way Wine runs here), then runs the
three programs in turn, RUNS times each, interleaved so that the machine's
noise falls on all alike. Each run counts from the spawn of scripts/wine.sh
until the window is on the screen with its value label painted (the white
of LabelConfirme, read back from the X server every 2 ms), then closes the
window as the window manager does (WM_DELETE_WINDOW). Prints the median and
the 90th percentile of each, and each as a ratio to the bare window's.
Every port is the simulated chip (POTPANEL_COM=sim); no saved map counts.

Needs what scripts/setup.sh --windows installs (python3-xlib among it), and
the Windows build (cmake --preset windows); builds bare_window.exe.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE = os.path.join(ROOT, 'scripts', 'wine.sh')
PROGRAMS = [
    ('potpanel6.exe', os.path.join(ROOT, 'build-windows', 'app', 'potpanel6.exe')),
    ('potpanel4.exe', os.path.join(ROOT, 'build-windows', 'app', 'potpanel4.exe')),
    ('bare window', os.path.join(ROOT, 'build-windows', 'winview', 'bare_window.exe')),
]
# Inside LabelConfirme, clear of its text: white once it is painted.
PROBE = (708, 92)


def start_display(work):
    """Xvfb on a free display, and openbox on it; returns (name, processes)."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(write), '-screen', '0', '1280x800x24', '-dpi', '96',
                             '-nolisten', 'tcp'], pass_fds=(write,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write)
    number = b''
    while not number.endswith(b'\n'):  # all of it: Xvfb dies of a pipe closed before its newline
        chunk = os.read(read, 16)
        if not chunk:
            sys.exit("wine_first_paint: Xvfb did not start")
        number += chunk
    os.close(read)
    number = number.decode().strip()
    name = ':' + number
    env = dict(os.environ, DISPLAY=name)
    wm = subprocess.Popen(['openbox', '--sm-disable'], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    time.sleep(1)
    return name, [wm, xvfb]


def client_windows(x):
    root = x.screen().root
    listed = root.get_full_property(x.intern_atom('_NET_CLIENT_LIST'), X.AnyPropertyType)
    return [x.create_resource_object('window', w) for w in (listed.value if listed else [])]


def painted_window(x, title_part):
    """The client window whose title has title_part, once the probe is white."""
    for window in client_windows(x):
        try:
            name = window.get_full_property(x.intern_atom('_NET_WM_NAME'), x.intern_atom('UTF8_STRING'))
            if not name or title_part not in name.value.decode('utf-8', 'replace'):
                continue
            geometry = window.get_geometry()
            if geometry.width <= PROBE[0] or geometry.height <= PROBE[1]:
                continue
            pixel = window.get_image(PROBE[0], PROBE[1], 1, 1, X.ZPixmap, 0xffffffff).data
            if pixel[:3] == b'\xff\xff\xff':
                return window
        except Exception:  # the window went or changed meanwhile
            continue
    return None


def close(x, window):
    protocols = x.intern_atom('WM_PROTOCOLS')
    delete = x.intern_atom('WM_DELETE_WINDOW')
    from Xlib.protocol import event
    message = event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(message)
    x.flush()


def one_run(x, name, path, env):
    start = time.monotonic()
    process = subprocess.Popen([WINE, '--display', env['DISPLAY'], '--', path], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    title = 'Bare window' if 'bare' in name else 'DS1803'
    window = None
    while window is None:
        if time.monotonic() - start > 60:
            process.kill()
            sys.exit(f"wine_first_paint: {name} showed no painted window within 60 s")
        window = painted_window(x, title)
        if window is None:
            time.sleep(0.002)
    elapsed = time.monotonic() - start
    close(x, window)
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        sys.exit(f"wine_first_paint: {name} did not end after WM_DELETE_WINDOW")
    return elapsed


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    subprocess.run(['cmake', '--build', '--preset', 'windows', '--target', 'potpanel6', 'potpanel4', 'bare_window'],
                   cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    env = {k: v for k, v in os.environ.items() if not k.startswith('POTPANEL_') or k == 'POTPANEL_WINE_PREFIX'}
    env.setdefault('POTPANEL_WINE_PREFIX', os.path.join(ROOT, 'build-windows', 'wine-prefix'))
    env['POTPANEL_COM'] = 'sim'
    work = tempfile.mkdtemp(prefix='potpanel-first-paint.')
    processes = []
    try:
        if not os.path.isdir(env['POTPANEL_WINE_PREFIX']):
            subprocess.run([WINE, '--make-prefix', env['POTPANEL_WINE_PREFIX']], env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        name, processes = start_display(work)
        env['DISPLAY'] = name
        subprocess.run([WINE, '--start-server'], env=env, check=True)
        x = display.Display(name)
        times = {program: [] for program, _ in PROGRAMS}
        one_run(x, *PROGRAMS[0], env)  # the first start of a prefix's session is not counted
        for _ in range(runs):
            for program, path in PROGRAMS:
                times[program].append(one_run(x, program, path, env))
        reference = statistics.median(times['bare window'])
        print(f"Time to first paint under Wine, {runs} runs each, interleaved")
        print(f"{'program':<15} {'median':>9} {'90th pct':>9} {'x bare window':>14}")
        for program, _ in PROGRAMS:
            values = sorted(times[program])
            median = statistics.median(values)
            p90 = values[min(len(values) - 1, int(0.9 * len(values)))]
            print(f"{program:<15} {median * 1000:7.0f} ms {p90 * 1000:6.0f} ms {median / reference:13.2f}x")
    finally:
        subprocess.run([WINE, '--stop-server'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for process in processes:
            process.terminate()
            process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
