#!/usr/bin/python3
"""How potpanel's window keeps up with a held arrow key, on the simulated bus
at 0, 1 and 10 ms a line operation.

For each speed the window runs on an X server of its own (Xvfb), every port
on the simulated bus (POTPANEL_COM=sim:latency=US), its settings in a
temporary folder. The Right arrow is held as a keyboard does: a press, then
50 repeats at 25 Hz after 0.6 s. Meanwhile a _NET_WM_PING goes to the window
every 20 ms, as a window manager checks that a window answers. Printed, per
speed:

  lag     from the last key to the last line operation, in ms and in
          transactions (the time from the first key to the last
          transaction, over the transactions sent); the trace file is written at the end of each
          transaction, so its growth marks them
  wiper   the last position written and read back, against the slider's
  ping    the delay of the answers: median, worst, and how many came late
          (over 50 ms) or never

With --scenario start-close, per speed instead: how long the window takes
to show from the program's start (potpanel6 runs its two start-up
transactions then), and how long it stays on screen once closed
(WM_DELETE_WINDOW, as a window manager's close button sends it) with a
transaction just put on the wire; each also as a ratio to one transaction's
modelled cost (155 line operations).

With --scenario freezes, the moments that once froze the window, each in
a window of its own, probed by _NET_WM_PING every 20 ms as above; printed
per case the worst and median delay and the late answers (over 50 ms; an
answer is waited for, so a freeze shows as late), beside the modelled cost
of one transaction on that port (155 line operations, 12 reads of CTS
after the read delay):

  device-choice  10 ms a line op: « Bus simulé » chosen in the checked
                 port's menu (Shift+F10), its port reopened
  detect-close   10 ms a line op: « Détecter l'interface », and the window
                 closed 0.3 s later, the detection running: the pings until
                 then, and how long the window stays on screen
  detect         a fast port whose CTS is 45 ms late (sim:cts-lag=45000):
                 the whole detection (6 s of pings)
  after-detect   the same port, the first two moves after the detection
                 saved its long read delay (for these two, the cost of a
                 transaction is at the read delay it saved, also printed)
  small-latency  0.3 and 0.65 ms a line op: the first two moves

Run from the build folder's parent, or name the program:
  bench/window_lag.py [--program build/app/potpanel6] [--latencies 0,1000,10000]
                      [--scenario hold|start-close|freezes]

Needs Xvfb and python3-xlib (scripts/setup.sh --tests). Figures, not a test:
nothing here passes or fails.
"""

import argparse
import os
import re
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, XK, display, error
from Xlib.ext import xtest
from Xlib.protocol import event

KEY_REPEATS = 50
REPEAT_DELAY = 0.6      # s, before the first repeat
REPEAT_INTERVAL = 0.040  # s: 25 Hz
PING_INTERVAL = 0.020    # s
LATE_PING = 0.050        # s
START_POSITION = {"potpanel6": 127, "potpanel4": 0}
CAPTION = "Potentiomètre numérique 10k (DS1803)"


def end_window(d, process, server, work):
    """Closes the display, ends the window (SIGTERM where it still runs,
    then a kill after 30 s), its X server and its temporary folder."""
    d.close()
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        process.wait(30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    server.terminate()
    server.wait()
    work.cleanup()


def free_display():
    n = 120
    while os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
        n += 1
    return n


def start_xvfb():
    n = free_display()
    server = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not os.path.exists(f"/tmp/.X11-unix/X{n}"):
        if time.monotonic() > deadline or server.poll() is not None:
            server.kill()
            sys.exit(f"window_lag: Xvfb :{n} did not start")
        time.sleep(0.05)
    return server, f":{n}"


def find_window(d, deadline):
    name_atom = d.intern_atom("_NET_WM_NAME")
    utf8 = d.intern_atom("UTF8_STRING")
    while time.monotonic() < deadline:
        for w in d.screen().root.query_tree().children:
            try:
                prop = w.get_full_property(name_atom, utf8)
                attrs = w.get_attributes()
            except error.XError:
                continue
            if prop and CAPTION in prop.value.decode("utf-8", "replace") and attrs.map_state == X.IsViewable:
                return w
        time.sleep(0.05)
    return None


class TraceWatch:
    """Times of the trace file's growth, by the monotonic clock."""

    def __init__(self, path):
        self.path = path
        self.size = 0
        self.growths = []

    def poll(self):
        try:
            size = os.path.getsize(self.path)
        except OSError:
            return
        if size != self.size:
            self.size = size
            self.growths.append(time.monotonic())

    def quiet_since(self):
        return self.growths[-1] if self.growths else 0.0


def last_exchange(path):
    """The position written by the last transaction in the trace, and the
    byte read back: the data byte is clocked 19th to 26th from the first
    START; the read byte is the CTS reads after the four acknowledges."""
    written = read = None
    clock, data, clocks, value, cts = 1, 1, -1, 0, []
    with open(path, encoding="utf-8", errors="replace") as trace:
        for line in trace:
            word = line.split()
            if not word:
                continue
            level = int(word[1]) if len(word) > 1 and word[1].lstrip("-").isdigit() else 0
            if line.startswith("REALTIME 1"):
                clocks, value, cts = -1, 0, []
            elif line.startswith("REALTIME 0"):
                written = value
                bits = cts[4:12]
                read = int("".join(map(str, bits)), 2) if len(bits) == 8 else None
            elif word[0] == "RTS":
                if level == 1 and clock == 0 and clocks >= 0:
                    clocks += 1
                    if 19 <= clocks <= 26:
                        value = value << 1 | data
                clock = level
            elif word[0] == "DTR":
                if clock == 1 and data == 1 and level == 0 and clocks < 0:
                    clocks = 0
                data = level
            elif word[0] == "CTS":
                cts.append(level)
    return written, read


def run(program, latency_us):
    server, name = start_xvfb()
    work = tempfile.TemporaryDirectory(prefix="window_lag-")
    trace_path = os.path.join(work.name, "trace.txt")
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("POTPANEL_") and k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
    env.update(DISPLAY=name, POTPANEL_COM=f"sim:latency={latency_us}" if latency_us else "sim",
               POTPANEL_TRACE=trace_path, XDG_CONFIG_HOME=work.name, XDG_RUNTIME_DIR=work.name)
    window_process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    d = display.Display(name)
    try:
        window = find_window(d, time.monotonic() + 30)
        if window is None:
            sys.exit(f"window_lag: no window came ({window_process.stderr.read1().decode(errors='replace')})")
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()
        watch = TraceWatch(trace_path)
        settle = max(1.0, 0.5 + 350 * latency_us / 1e6)  # the start's transactions, and a margin
        while True:
            watch.poll()
            if time.monotonic() - max(watch.quiet_since(), 0) > settle and watch.growths:
                break
            time.sleep(0.005)

        root = d.screen().root
        # Qt answers with the StructureNotify and SubstructureRedirect
        # masks (a window manager selects the latter).
        root.change_attributes(event_mask=X.StructureNotifyMask | X.SubstructureNotifyMask)
        protocols = d.intern_atom("WM_PROTOCOLS")
        ping_atom = d.intern_atom("_NET_WM_PING")
        right = d.keysym_to_keycode(XK.string_to_keysym("Right"))
        pings = {}     # serial -> time sent
        answers = {}   # serial -> delay
        serial = 0

        keys = [0.0] + [REPEAT_DELAY + i * REPEAT_INTERVAL for i in range(KEY_REPEATS)]
        start = time.monotonic()
        key_times = []
        next_ping = start
        watch.growths.clear()
        hold_offset = watch.size
        released = False
        while True:
            now = time.monotonic()
            if keys and now - start >= keys[0]:
                # A repeat as X makes one without detectable auto-repeat:
                # a release and a press at once; the last release ends it.
                if key_times:
                    xtest.fake_input(d, X.KeyRelease, right)
                xtest.fake_input(d, X.KeyPress, right)
                d.flush()
                key_times.append(time.monotonic())
                keys.pop(0)
            if not keys and not released:
                xtest.fake_input(d, X.KeyRelease, right)
                d.flush()
                released = True
            if now >= next_ping:
                serial += 1
                ping = event.ClientMessage(window=window, client_type=protocols,
                                           data=(32, [ping_atom, serial, window.id, 0, 0]))
                window.send_event(ping, event_mask=0)
                d.flush()
                pings[serial] = time.monotonic()
                next_ping += PING_INTERVAL
            select.select([d.fileno()], [], [], 0.001)
            for _ in range(d.pending_events()):
                ev = d.next_event()
                if ev.type == X.ClientMessage and ev.client_type == protocols:
                    fmt, data = ev.data
                    if data[0] == ping_atom and data[1] in pings and data[1] not in answers:
                        answers[data[1]] = time.monotonic() - pings[data[1]]
            watch.poll()
            if released:
                last = max(watch.quiet_since(), key_times[-1])
                quiet = max(1.0, 2.5 * 155 * latency_us / 1e6)
                if now - last > quiet:
                    break

        lag = watch.quiet_since() - key_times[-1] if watch.growths else float("nan")
        # On a slow port the wire is busy from the first key to the last
        # transaction: their number over that time is one transaction's.
        with open(trace_path, encoding="utf-8", errors="replace") as trace:
            trace.seek(hold_offset)
            sent = sum(1 for line in trace if line.startswith("REALTIME 1"))
        transaction = (watch.quiet_since() - key_times[0]) / sent if latency_us and sent else None
        written, read = last_exchange(trace_path)
        slider = min(255, START_POSITION.get(os.path.basename(program), 0) + len(key_times))
        delays = sorted(answers.values())
        # Pings still unanswered at the end were never answered.
        unanswered = len(pings) - len(answers)
        return {
            "latency_us": latency_us,
            "lag_ms": lag * 1e3,
            "lag_transactions": lag / transaction if transaction else None,
            "transaction_ms": transaction * 1e3 if transaction else None,
            "written": written, "read": read, "slider": slider,
            "ping_median_ms": statistics.median(delays) * 1e3 if delays else float("nan"),
            "ping_worst_ms": delays[-1] * 1e3 if delays else float("nan"),
            "pings": len(pings), "late": sum(1 for x in delays if x > LATE_PING), "unanswered": unanswered,
            "hold_s": key_times[-1] - key_times[0], "keys": len(key_times), "sent": sent,
        }
    finally:
        end_window(d, window_process, server, work)


def start_close(program, latency_us):
    """Start to shown, and close to gone, in seconds."""
    server, name = start_xvfb()
    work = tempfile.TemporaryDirectory(prefix="window_lag-")
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("POTPANEL_") and k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
    env.update(DISPLAY=name, POTPANEL_COM=f"sim:latency={latency_us}" if latency_us else "sim",
               XDG_CONFIG_HOME=work.name, XDG_RUNTIME_DIR=work.name)
    d = display.Display(name)
    started = time.monotonic()
    window_process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = find_window(d, time.monotonic() + 60)
        shown = time.monotonic() - started
        if window is None:
            sys.exit("window_lag: no window came")
        time.sleep(max(1.0, 3 * 155 * latency_us / 1e6))  # the start's transactions done
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        right = d.keysym_to_keycode(XK.string_to_keysym("Right"))
        xtest.fake_input(d, X.KeyPress, right)
        xtest.fake_input(d, X.KeyRelease, right)
        d.sync()
        time.sleep(0.01)  # the transaction on the wire
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        window.send_event(event.ClientMessage(window=window, client_type=protocols,
                                              data=(32, [delete, X.CurrentTime, 0, 0, 0])), event_mask=0)
        d.flush()
        closed = time.monotonic()
        gone = None
        while gone is None and time.monotonic() - closed < 30:
            try:
                if window.get_attributes().map_state != X.IsViewable:
                    gone = time.monotonic() - closed
            except error.XError:
                gone = time.monotonic() - closed
            time.sleep(0.001)
        return shown, gone
    finally:
        end_window(d, window_process, server, work)


class Window:
    """potpanel on an X server of its own, every port on `com`, its
    settings in a temporary folder; pinged as a window manager does."""

    def __init__(self, program, com):
        self.server, name = start_xvfb()
        self.work = tempfile.TemporaryDirectory(prefix="window_lag-")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("POTPANEL_") and k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
        env.update(DISPLAY=name, POTPANEL_COM=com, XDG_CONFIG_HOME=self.work.name, XDG_RUNTIME_DIR=self.work.name)
        self.d = display.Display(name)
        self.process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = find_window(self.d, time.monotonic() + 60)
        if self.window is None:
            self.close()
            sys.exit("window_lag: no window came")
        self.window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()
        self.protocols = self.d.intern_atom("WM_PROTOCOLS")
        self.ping_atom = self.d.intern_atom("_NET_WM_PING")
        self.serial = 0

    def key(self, name, shift=False):
        code = self.d.keysym_to_keycode(XK.string_to_keysym(name))
        shift_code = self.d.keysym_to_keycode(XK.string_to_keysym("Shift_L"))
        if shift:
            xtest.fake_input(self.d, X.KeyPress, shift_code)
        xtest.fake_input(self.d, X.KeyPress, code)
        xtest.fake_input(self.d, X.KeyRelease, code)
        if shift:
            xtest.fake_input(self.d, X.KeyRelease, shift_code)
        self.d.sync()

    def popup_shown(self):
        for w in self.d.screen().root.query_tree().children:
            try:
                attrs = w.get_attributes()
            except error.XError:
                continue
            if attrs.override_redirect and attrs.map_state == X.IsViewable:
                return True
        return False

    def open_port_menu(self):
        """Shift+F10 on the checked port button, reached with Tab."""
        for _ in range(8):
            self.key("F10", shift=True)
            self.pings(0.3)
            if self.popup_shown():
                return
            self.key("Tab")
        self.close()
        sys.exit("window_lag: the port menu did not open")

    def pings(self, seconds, until=None):
        """Pings every PING_INTERVAL for `seconds` (or until `until()`);
        the answers' delays, and how many never came."""
        sent, answers = {}, {}
        start = next_ping = time.monotonic()
        while True:
            now = time.monotonic()
            sending = now - start < seconds and not (until and until())
            # A ping not yet answered is waited for (up to 10 s), so a
            # freeze shows as late answers, not as missing ones.
            if not sending and (len(answers) == len(sent) or now - start > seconds + 10):
                break
            if sending and now >= next_ping:
                self.serial += 1
                ping = event.ClientMessage(window=self.window, client_type=self.protocols,
                                           data=(32, [self.ping_atom, self.serial, self.window.id, 0, 0]))
                self.window.send_event(ping, event_mask=0)
                self.d.flush()
                sent[self.serial] = time.monotonic()
                next_ping += PING_INTERVAL
            select.select([self.d.fileno()], [], [], 0.001)
            for _ in range(self.d.pending_events()):
                ev = self.d.next_event()
                if ev.type == X.ClientMessage and ev.client_type == self.protocols:
                    data = ev.data[1]
                    if data[0] == self.ping_atom and data[1] in sent and data[1] not in answers:
                        answers[data[1]] = time.monotonic() - sent[data[1]]
        return sorted(answers.values()), len(sent) - len(answers)

    def saved(self):
        """The saved port map's entries, as a check that a choice or a
        detection was made."""
        try:
            with open(os.path.join(self.work.name, "potpanel", "potpanel.conf"), encoding="utf-8") as conf:
                return "; ".join(line.strip() for line in conf if line.strip().upper().startswith("COM"))
        except OSError:
            return ""

    def listen(self):
        root = self.d.screen().root
        root.change_attributes(event_mask=X.StructureNotifyMask | X.SubstructureNotifyMask)

    def close_window(self):
        """WM_DELETE_WINDOW; seconds until the window is off the screen."""
        delete = self.d.intern_atom("WM_DELETE_WINDOW")
        self.window.send_event(event.ClientMessage(window=self.window, client_type=self.protocols,
                                                   data=(32, [delete, X.CurrentTime, 0, 0, 0])), event_mask=0)
        self.d.flush()
        closed = time.monotonic()
        while time.monotonic() - closed < 30:
            try:
                if self.window.get_attributes().map_state != X.IsViewable:
                    return time.monotonic() - closed
            except error.XError:
                return time.monotonic() - closed
            time.sleep(0.001)
        return None

    def close(self):
        end_window(self.d, self.process, self.server, self.work)


def ping_figures(delays, unanswered):
    if not delays:
        return "no answer"
    late = sum(1 for x in delays if x > LATE_PING)
    return (f"worst {delays[-1] * 1e3:6.1f} ms, median {statistics.median(delays) * 1e3:4.1f} ms, "
            f"late {late}/{len(delays) + unanswered}" + (f", {unanswered} unanswered" if unanswered else ""))


def transaction_cost(latency_us, read_delay_us=0):
    """One transaction's modelled cost: 155 line operations, 12 of them
    reads of CTS after the read delay."""
    return (155 * latency_us + 12 * read_delay_us) / 1e6


def freezes(program):
    settle = lambda latency_us: max(1.0, 3 * transaction_cost(latency_us))  # the start's transactions
    rows = []

    w = Window(program, "sim:latency=10000")
    try:
        w.listen()
        w.pings(settle(10000))
        w.open_port_menu()
        for _ in range(4):   # from the end: Détecter, Nom par défaut, Autre, Bus simulé
            w.key("Up")
        w.key("Return")
        rows.append(("device-choice", "10 ms a line op", transaction_cost(10000), w.pings(2.0), None))
        print(f"  device-choice saved: {w.saved() or 'nothing'}", flush=True)
    finally:
        w.close()

    w = Window(program, "sim:latency=10000")
    try:
        w.listen()
        w.pings(settle(10000))
        w.open_port_menu()
        w.key("Up")          # the last item: Détecter l'interface
        w.key("Return")
        delays = w.pings(0.3)
        gone = w.close_window()
        rows.append(("detect-close", "10 ms a line op", transaction_cost(10000), delays, gone))
    finally:
        w.close()

    w = Window(program, "sim:cts-lag=45000")
    try:
        w.listen()
        w.pings(1.0)
        w.open_port_menu()
        w.key("Up")
        w.key("Return")
        # Detection on this port took 3.85 s when it blocked the window.
        detection = w.pings(6.0)
        print(f"  detect saved: {w.saved() or 'nothing'}", flush=True)
        found = re.search(r"read-delay=(\d+)", w.saved())
        saved_cost = transaction_cost(0, int(found[1]) if found else 45000)
        rows.append(("detect", "0 ms, CTS 45 ms late", saved_cost, detection, None))
        w.key("Right")
        first = w.pings(1.5)
        w.key("Right")
        second = w.pings(1.5)
        rows.append(("after-detect", "0 ms, CTS 45 ms late", saved_cost,
                     (sorted(first[0] + second[0]), first[1] + second[1]), None))
    finally:
        w.close()

    for latency in (300, 650):
        w = Window(program, f"sim:latency={latency}")
        try:
            w.listen()
            w.pings(settle(latency))
            w.key("Right")
            first = w.pings(0.5)
            w.key("Right")
            second = w.pings(0.5)
            rows.append(("small-latency", f"{latency / 1000:g} ms a line op", transaction_cost(latency),
                         (sorted(first[0] + second[0]), first[1] + second[1]), None))
        finally:
            w.close()
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default="build/app/potpanel6")
    parser.add_argument("--latencies", default="0,1000,10000", help="microseconds a line operation, comma separated")
    parser.add_argument("--scenario", default="hold", choices=["hold", "start-close", "freezes"])
    args = parser.parse_args()
    if not os.access(args.program, os.X_OK):
        sys.exit(f"window_lag: {args.program} is not built")
    if args.scenario == "freezes":
        print(f"{os.path.basename(args.program)}: _NET_WM_PING every {PING_INTERVAL * 1e3:.0f} ms, late over "
              f"{LATE_PING * 1e3:.0f} ms (load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores)")
        for case, port, transaction, (delays, unanswered), gone in freezes(args.program):
            gone_text = "" if gone is None else f"; gone {gone * 1e3:.0f} ms after the close"
            print(f"{case:<14} {port:<21} a transaction {transaction * 1e3:5.0f} ms (modelled): "
                  f"{ping_figures(delays, unanswered)}{gone_text}", flush=True)
        return
    if args.scenario == "start-close":
        print(f"{os.path.basename(args.program)}: start to shown, close to gone "
              f"(load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores)")
        for latency in (int(x) for x in args.latencies.split(",")):
            shown, gone = start_close(args.program, latency)
            transaction = 155 * latency / 1e6
            ratio = (lambda t: f" = {t / transaction:.2f} tr." if transaction else "")
            gone_text = f"{gone * 1e3:.0f} ms{ratio(gone)}" if gone is not None else "never"
            print(f"{latency / 1000:>5g} ms a line op: shown after {shown * 1e3:.0f} ms{ratio(shown)}, "
                  f"gone {gone_text} after the close", flush=True)
        return
    print(f"{os.path.basename(args.program)}: Right held {KEY_REPEATS} repeats at {1 / REPEAT_INTERVAL:.0f} Hz, "
          f"a _NET_WM_PING every {PING_INTERVAL * 1e3:.0f} ms")
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print(f"{'line op':>8} {'transaction':>12} {'sent':>5} {'lag after last key':>26} {'wiper/read/slider':>18} "
          f"{'ping median':>12} {'ping worst':>11} {'late/unanswered/pings':>22}")
    for latency in (int(x) for x in args.latencies.split(",")):
        r = run(args.program, latency)
        transaction = f"{r['transaction_ms']:.0f} ms" if r["transaction_ms"] else "-"
        ratio = f" = {r['lag_transactions']:.2f} tr." if r["lag_transactions"] is not None else ""
        print(f"{latency / 1000:>5g} ms {transaction:>12} {r['sent']:>5} {r['lag_ms']:>12.0f} ms{ratio:>12} "
              f"{str(r['written']) + '/' + str(r['read']) + '/' + str(r['slider']):>18} "
              f"{r['ping_median_ms']:>9.1f} ms {r['ping_worst_ms']:>8.1f} ms "
              f"{str(r['late']) + '/' + str(r['unanswered']) + '/' + str(r['pings']):>22}", flush=True)


if __name__ == "__main__":
    main()
