#!/usr/bin/python3
"""orva-player's window and sound, looked at and listened to as a person would.

  viewer_test.py --player PATH --ffmpeg PATH --work DIR --case CASE [--emulator CMD]

  scene: the built-in scene with a window under Xvfb, screenshots at 2, 5
         and 7 s: four tiles in a 2x2 grid, each tile's picture changes over
         time, and the camera dropped at half time says "dropped" in its
         tile (compared with a reference of that notice) and shows no picture
  keys:  the built-in scene driven by keys and a click sent through XTEST as
         a user would: `i` shows the live figures over the tiles, `2` shows
         camera 2 alone, `s` writes its snapshot at its full size, a click
         goes back to the grid, `q` ends the run early with its summary
  cameras: two cameras of the loopback RTSP server (GStreamer), the first
         cut by its server once it played, the second started only once the
         player runs, and a third that never answers: the window is there
         while they are dialled; the first camera's tile says "reconnecting"
         (compared with a reference) and then plays again, the late camera's
         tile, there from the start saying it does not answer, plays once it
         does, and the silent one says "connecting" (compared with a
         reference), then "not answering"
  states: four cameras, three of which never open (no server on its port, one
         answering 404, one asking for a password none was given for), and
         one losing 1 % of its packets: each has its tile from the start,
         named, the three saying why in words (compared with references);
         the lossy camera never reads "reconnecting", and after a loss keeps
         its last picture, dimmed, saying "lost packets"
  files: two clips made by ffmpeg (H.264 and HEVC) and a wav of noise,
         the first clip synchronised with the wav; each tile of a screenshot
         shows its own camera's picture (PSNR >= 30 dB against the same
         frame decoded by ffmpeg and scaled to the tile's picture size, and
         below that against the other camera's); SDL's disk audio driver
         records the sound: it matches the wav (correlation >= 0.99 once
         aligned) and starts within 40 ms of its video

  wall:  a --cameras list of three named cameras (one with a sub stream and
         sound, one with sound of another pitch, one without) in the 1+5
         layout, in a window of --window-size: the tiles sit where the layout
         puts them and their labels name and number the cameras (compared
         with references); Tab selects camera 1, whose tile goes from its sub
         stream to its main stream without a screenshot in between that shows
         it blank; Tab again selects camera 2, and the sound recorded by SDL's
         disk driver goes from camera 1's pitch to camera 2's; key 2 shows
         camera 2 alone
  fullscreen: no window manager: f makes the window cover the screen, as a
         grab of the X screen shows, and the tiles fill it; f again gives the
         window its size back; --fullscreen starts so
  sound: two cameras with sound on the command line, each a tone of its
         own: key 2 shows the second camera alone (its label says 2, not
         the number of its stream) and the sound recorded by SDL's disk
         driver goes from the first camera's tone to the second's
  xerror: another X client destroys the window, or kills its connection:
         the run ends as q ends it (exit 0, the summary, the camera's
         recording finished and readable)
  late:  a --cameras list of three: one playing with sound, one that never
         answers (nor does its sub stream) and one that answers only once the run is on: both waiting
         cameras have their tiles from the first screenshot, their labels
         numbered and named as listed (compared with a reference), the silent
         one saying why; key 3 shows the late camera's tile alone while it
         waits, and once it answers its sound is the one heard (SDL's disk
         driver records the first camera's tone, then its)

The player writes each screenshot's layout beside it (FILE.json: each tile's
rectangle, picture rectangle and the content time of its picture); the
pixels checked are the screenshot's. Exit status 77 (skipped) without Xvfb or
ffmpeg.
"""

import argparse
import array
import ctypes
import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import threading
import time
import wave

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))


class Display:
    """An Xvfb server of our own; DISPLAY names it while it runs."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


class Keyboard:
    """Keys and clicks as a user makes them, through the XTEST extension."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open " + display)

    def point(self, x, y):
        """Moves the pointer (the keyboard focus follows it without a window manager)."""
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XFlush(self.display)

    def key(self, name):
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))
        for down in (1, 0):
            self.xtst.XTestFakeKeyEvent(self.display, code, down, 0)
        self.x11.XFlush(self.display)

    def click(self):
        for down in (1, 0):
            self.xtst.XTestFakeButtonEvent(self.display, 1, down, 0)
        self.x11.XFlush(self.display)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def window_of(display, name="orva-player"):
    """The X id of the top-level window of that name, or None."""
    done = subprocess.run(["xwininfo", "-display", display.name, "-name", name],
                          capture_output=True, text=True)
    m = re.search(r"Window id: (0x[0-9a-f]+)", done.stdout)
    return int(m.group(1), 16) if m else None


def grab_screen(args, display, out):
    """What the X screen shows, as a person sees it (not what the player drew)."""
    ffmpeg(args, "-f", "x11grab", "-draw_mouse", "0", "-video_size", "1920x1080",
           "-i", display.name, "-frames:v", "1", out)


def run_player(args, work, emulator, env_extra, *player_args, during=None):
    """Runs the player; `during` (if any) runs on a thread of its own
    meanwhile."""
    summary = os.path.join(work, "summary.json")
    cmd = emulator + [args.player, "--quiet", "--no-pictures", "--summary-json", summary,
                      *player_args]
    env = dict(os.environ, **env_extra)
    print("$", " ".join(cmd), flush=True)
    process = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, cwd=work)
    errors = []

    def guarded():
        try:
            during()
        except Exception as e:  # reported once the player is done
            errors.append(e)

    helper = threading.Thread(target=guarded, daemon=True) if during else None
    if helper:
        helper.start()
    try:
        out, err = process.communicate(timeout=120)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    if helper:
        helper.join(30)
    done = subprocess.CompletedProcess(cmd, process.returncode, out, err)
    print(done.stdout, done.stderr, sep="\n", flush=True)
    if errors:
        raise errors[0]
    if done.returncode != 0:
        raise AssertionError(f"orva-player exited with {done.returncode}")
    with open(summary) as f:
        return json.load(f)


def ffmpeg(args, *cmd):
    done = subprocess.run([args.ffmpeg, "-v", "error", "-y", *cmd], capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("ffmpeg " + " ".join(cmd) + ":\n" + done.stderr)
    return done


def psnr(args, shot, rect, reference):
    """PSNR in dB of the screenshot's rectangle against a PNG of its size."""
    x, y, w, h = rect
    done = subprocess.run(
        [args.ffmpeg, "-v", "info", "-i", shot, "-i", reference, "-lavfi",
         f"[0:v]crop={w}:{h}:{x}:{y},format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr",
         "-f", "null", "-"], capture_output=True, text=True)
    m = re.search(r"average:(\S+)", done.stderr)
    if m is None:
        raise RuntimeError("no PSNR from ffmpeg:\n" + done.stderr)
    return float("inf") if m.group(1) == "inf" else float(m.group(1))


def crop(args, shot, rect, out):
    x, y, w, h = rect
    ffmpeg(args, "-i", shot, "-vf", f"crop={w}:{h}:{x}:{y}", out)


def frame_of(args, clip, rate, content_ms, size, out):
    """The clip's frame at `content_ms`, decoded and scaled by ffmpeg."""
    n = round(content_ms * rate / 1000)
    ffmpeg(args, "-i", clip, "-vf",
           f"select=eq(n\\,{n}),scale={size[0]}:{size[1]}:flags=bilinear", "-frames:v", "1",
           "-fps_mode", "passthrough", out)


def layout(shot):
    with open(shot + ".json") as f:
        return json.load(f)


def check_scene(args, work, emulator, env):
    shots = [os.path.join(work, f"scene-{t}.png") for t in (2, 5, 7)]
    summary = run_player(args, work, emulator, env,
                         *[f"--screenshot={t}:{s}" for t, s in zip((2, 5, 7), shots)])
    assert summary["accounted"], "units went astray"
    assert summary["window"] is not None, "no window was opened"
    first, mid, last = (layout(s) for s in shots)
    for shot in (first, mid, last):
        assert len(shot["tiles"]) == 4, f"{len(shot['tiles'])} tiles, expected 4"
        rects = [t["tile"] for t in shot["tiles"]]
        # Two columns and two rows filling the window.
        assert len({r[0] for r in rects}) == 2 and len({r[1] for r in rects}) == 2, rects
    # Every camera plays at 2 s and 7 s, and what it shows changes.
    for k in range(4):
        a, b = first["tiles"][k], last["tiles"][k]
        assert "picture" in a and "picture" in b, f"tile {k + 1}: {a['notice']!r} {b['notice']!r}"
        assert b["contentMs"] > a["contentMs"]
        before = os.path.join(work, f"tile{k + 1}-2s.png")
        crop(args, shots[0], a["picture"], before)
        if a["picture"][2:] == b["picture"][2:]:
            same = psnr(args, shots[2], b["picture"], before)
            print(f"tile {k + 1}: 2 s against 7 s: {same:.1f} dB")
            assert same < 40, f"tile {k + 1} did not change from 2 s to 7 s ({same:.1f} dB)"
    # The last camera was dropped at 4 s: at 5 s its tile shows the notice
    # and no picture.
    dropped = mid["tiles"][3]
    assert "picture" not in dropped, "the dropped camera's tile still shows a picture"
    x, y, w, h = dropped["tile"]
    label = 22  # the label bar at the text scale of a 640-pixel tile
    area = [x, y + label, w, h - label]
    notice = [area[0] + (area[2] - 82) // 2, area[1] + (area[3] - 14) // 2, 82, 14]
    seen = psnr(args, shots[1], notice, os.path.join(HERE, "reference", "notice-dropped.png"))
    print(f"dropped notice against its reference: {seen:.1f} dB")
    assert seen >= 30, f"the dropped tile does not say 'dropped' ({seen:.1f} dB)"
    # Outside the notice the picture area is the tile's black.
    black = os.path.join(work, "black.png")
    ffmpeg(args, "-f", "lavfi", "-i",
           f"color=black:size={area[2]}x{notice[1] - area[1]},format=rgb24", "-frames:v", "1",
           black)
    top = psnr(args, shots[1], [area[0], area[1], area[2], notice[1] - area[1]], black)
    assert top >= 40, f"the dropped tile shows something above its notice ({top:.1f} dB)"
    if not emulator:
        check_chosen_renderer(args, work, emulator, env, shots[0], first)


def check_chosen_renderer(args, work, emulator, env, forced_shot, forced):
    """Left to choose, the player takes SDL's software renderer where OpenGL
    draws on the CPU (Xvfb's is Mesa's), and shows the scene as the forced
    software renderer does."""
    own = {k: v for k, v in env.items()
           if k not in ("SDL_RENDER_DRIVER", "SDL_FRAMEBUFFER_ACCELERATION")}
    shot = os.path.join(work, "chosen-2.png")
    summary = run_player(args, work, emulator, own, "--duration", "3", f"--screenshot=2:{shot}")
    renderer = summary["window"]["renderer"]
    assert renderer == "software", f"the window drew with {renderer!r} under Xvfb"
    chosen = layout(shot)["tiles"]
    compared = 0
    for k, (a, b) in enumerate(zip(forced["tiles"][:3], chosen[:3])):
        assert "picture" in b, f"tile {k + 1}: {b['notice']!r}"
        if a["contentMs"] != b["contentMs"] or a["picture"] != b["picture"]:
            continue  # another frame of that camera: nothing to compare with
        crop(args, forced_shot, a["picture"], os.path.join(work, f"forced-{k + 1}.png"))
        same = psnr(args, shot, b["picture"], os.path.join(work, f"forced-{k + 1}.png"))
        print(f"tile {k + 1} at {b['contentMs']} ms, chosen against forced renderer: {same:.1f} dB")
        assert same >= 35, f"tile {k + 1} differs from the forced renderer's ({same:.1f} dB)"
        compared += 1
    print(f"{compared} tiles compared with the forced renderer's")


def wait_for(path, seconds=60):
    end = time.monotonic() + seconds
    while not os.path.exists(path):
        if time.monotonic() > end:
            raise AssertionError(f"{path} was never written")
        time.sleep(0.02)


def pixels(args, shot, rect):
    """The RGB24 bytes of a rectangle of a PNG."""
    x, y, w, h = rect
    done = subprocess.run([args.ffmpeg, "-v", "error", "-i", shot, "-vf",
                           f"crop={w}:{h}:{x}:{y}", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          capture_output=True, check=True)
    return done.stdout


def check_keys(args, work, emulator, env, display):
    # Two seconds between a key and the screenshot that shows it: an
    # emulator (wine) hands keys over late.
    times = (1, 3, 5, 7, 11)
    shots = [os.path.join(work, f"keys-{t}.png") for t in times]
    out = os.path.join(work, "out")
    keyboard = Keyboard(display.name)

    def user():
        # The window sits in the middle of the 1920x1080 screen.
        keyboard.point(960, 540)
        wait_for(shots[0] + ".json")
        keyboard.key("i")
        wait_for(shots[1] + ".json")
        keyboard.key("2")
        wait_for(shots[2] + ".json")
        keyboard.key("s")
        keyboard.click()
        wait_for(shots[3] + ".json")
        keyboard.key("q")

    try:
        summary = run_player(args, work, emulator, env, "--out", out, "--duration", "12",
                             *[f"--screenshot={t}:{s}" for t, s in zip(times, shots)],
                             during=user)
    finally:
        keyboard.close()
    assert summary["accounted"], "units went astray"
    grid, figures, alone, back = (layout(s) for s in shots[:4])
    assert not os.path.exists(shots[4]), "q did not end the run"
    # The scene is 12 s long here; q came after the 7 s screenshot.
    assert summary["contentSeconds"] < 10, f"{summary['contentSeconds']} s pushed: q did not stop it"
    # `i`: the first line of the figures is drawn at the tile's top left,
    # where camera 2's picture leaves a black bar.
    tile, picture = grid["tiles"][1]["tile"], grid["tiles"][1]["picture"]
    assert picture[0] - tile[0] >= 20, picture
    corner = [tile[0] + 8, tile[1] + 30, 12, 14]
    before = pixels(args, shots[0], corner)
    after = pixels(args, shots[1], corner)
    assert max(before) < 40, "something is drawn in the black bar before `i`"
    assert sum(1 for v in after if v > 200) > 30, "no figures over the tile after `i`"
    # `2`: camera 2 alone, filling the window.
    assert [t["stream"] for t in alone["tiles"]] == [2], alone["tiles"]
    assert alone["tiles"][0]["tile"][2:] == [alone["width"], alone["height"]]
    # `s`: its snapshot at its full size.
    snapshot = os.path.join(out, "snapshot-2-cam2-1.png")
    probe = subprocess.run([args.ffmpeg, "-v", "info", "-i", snapshot], capture_output=True,
                           text=True)
    assert "640x360" in probe.stderr, probe.stderr
    # A click: the grid again.
    assert len(back["tiles"]) == 4, back["tiles"]


def check_notice(args, shot, tile, reference, scale=2):
    """The tile shows no picture but the notice of `reference`, centred."""
    probe = subprocess.run([args.ffmpeg, "-v", "info", "-i", reference], capture_output=True,
                           text=True)
    w, h = map(int, re.search(r", (\d+)x(\d+)", probe.stderr).groups())
    x, y, tw, th = tile["tile"]
    label = 11 * scale
    area = [x, y + label, tw, th - label]
    notice = [area[0] + (area[2] - w) // 2, area[1] + (area[3] - h) // 2, w, h]
    return psnr(args, shot, notice, reference)


def check_cameras(args, work, emulator, env):
    sys.path.insert(0, os.path.join(HERE, "..", "sources"))
    import rtsp_player_test as rtsp
    why = rtsp.have_gstreamer()
    if why is not None:
        print("skipped:", why)
        return SKIP
    clip = os.path.join(work, "camera.mp4")
    rtsp.make_clip(args.ffmpeg, clip, "h264", audio=False, seconds=14)
    ports = [rtsp.free_port(), rtsp.free_port()]
    servers = [rtsp.Server([f"/cam1={clip},video=h264"], port=ports[0])]
    # A third camera takes the connection and never answers.
    silent = rtsp.SilentCamera()
    times = [round(0.5 + 0.2 * i, 1) for i in range(57)]
    shots = {t: os.path.join(work, f"cameras-{t:.1f}.png") for t in times}

    def until_shown(what, since=0):
        """The time of the first screenshot from `since` on whose layout
        satisfies `what`."""
        for t in times:
            if t >= since:
                wait_for(shots[t] + ".json")
                if what(layout(shots[t])):
                    return t
        raise AssertionError("no screenshot showed what was waited for")

    def user():
        # The second camera answers once the player has started without it;
        # the first one's server goes away, once it has played, for two
        # seconds after its tile said so.
        wait_for(shots[1.1] + ".json")
        servers.append(rtsp.Server([f"/cam2={clip},video=h264"], port=ports[1]))
        played = until_shown(lambda j: "picture" in j["tiles"][0])
        servers[0].stop()
        gone = until_shown(lambda j: j["tiles"][0]["notice"] == "reconnecting", played)
        wait_for(shots[round(gone + 2, 1)] + ".json")
        servers[0] = rtsp.Server([f"/cam1={clip},video=h264"], port=ports[0])

    try:
        summary = run_player(args, work, emulator, env, "--duration", "12",
                             *[f"--screenshot={t}:{s}" for t, s in shots.items()],
                             *[f"rtsp://127.0.0.1:{p}/cam{k + 1}" for k, p in enumerate(ports)],
                             silent.url(), during=user)
    finally:
        for server in servers:
            server.stop()
        silent.stop()
    assert summary["accounted"], "units went astray"
    assert summary["cameras"][0]["reconnects"] >= 1, "the first camera did not reconnect"
    taken = [s for s in shots.values() if os.path.exists(s + ".json")]
    seen = [layout(s) for s in taken]
    # The window is there from the first screenshot, while the cameras are
    # dialled: the late camera has its tile from the start, named, saying
    # that it does not answer yet, and the silent one says it is connecting
    # until the player gives up on its answer.
    early = seen[0]["tiles"]
    assert taken[0] == shots[0.5], f"the first screenshot is {taken[0]}"
    assert len(early) == 3 and [t["name"] for t in early[1:]] == ["cam2", "cam"], early
    assert early[1]["notice"] in ("connecting", "not answering"), early[1]
    assert early[2]["notice"] == "connecting", early[2]
    said = check_notice(args, taken[0], early[2],
                        os.path.join(HERE, "reference", "notice-connecting.png"))
    print(f"connecting notice against its reference: {said:.1f} dB")
    assert said >= 30, f"the silent camera's tile does not say 'connecting' ({said:.1f} dB)"
    silent_states = [j["tiles"][2]["notice"] for j in seen]
    print("silent camera:", " ".join(silent_states))
    assert all("picture" not in j["tiles"][2] for j in seen), "the silent camera shows a picture"
    assert silent_states[-1] == "not answering", silent_states
    # The first camera: playing, reconnecting (it says so), playing again.
    states = [("picture" in j["tiles"][0], j["tiles"][0]["notice"]) for j in seen]
    print("camera 1:", " ".join("picture" if p else repr(n) for p, n in states))
    gap = next((k for k, (p, n) in enumerate(states) if n == "reconnecting"), None)
    assert gap is not None, "the cut camera's tile never said it was reconnecting"
    assert any(p for p, _ in states[:gap]), "the first camera played nothing before the cut"
    assert any(p for p, _ in states[gap:]), "the cut camera never played again"
    said = check_notice(args, taken[gap], seen[gap]["tiles"][0],
                        os.path.join(HERE, "reference", "notice-reconnecting.png"))
    print(f"reconnecting notice against its reference: {said:.1f} dB")
    assert said >= 30, f"the tile does not say 'reconnecting' ({said:.1f} dB)"
    # The late camera joined the grid and plays.
    last = seen[-1]["tiles"]
    assert len(last) == 3 and last[1]["name"].startswith("cam2"), last
    assert "picture" in last[1], f"the late camera shows no picture: {last[1]['notice']!r}"


def check_caution(args, shot, tile, reference):
    """The tile shows its picture, dimmed, with the words of `reference`
    centred over it on a black bar."""
    probe = subprocess.run([args.ffmpeg, "-v", "info", "-i", reference], capture_output=True,
                           text=True)
    w, h = map(int, re.search(r", (\d+)x(\d+)", probe.stderr).groups())
    x, y, pw, ph = tile["picture"]
    return psnr(args, shot, [x + (pw - w) // 2, y + (ph - h) // 2, w, h], reference)


def check_states(args, work, emulator, env):
    sys.path.insert(0, os.path.join(HERE, "..", "sources"))
    import rtsp_player_test as rtsp
    why = rtsp.have_gstreamer()
    if why is not None:
        print("skipped:", why)
        return SKIP
    # A camera losing 1 % of its packets, one key frame every 2 s: under
    # --on-loss wait its picture stands still for up to 2 s after a loss.
    clip = os.path.join(work, "lossy.mp4")
    rtsp.make_clip(args.ffmpeg, clip, "h264", audio=False, seconds=12, size="640x360", gop=60)
    lossy = rtsp.Server([f"/lossy={clip},video=h264"], "--drop", "0.01", "--seed", "3")
    missing = rtsp.RefusingCamera(404, "/missing")
    locked = rtsp.RefusingCamera(401, "/locked")
    absent = f"rtsp://127.0.0.1:{rtsp.free_port()}/absent"
    times = [round(1 + 0.25 * i, 2) for i in range(28)]
    shots = {t: os.path.join(work, f"wall-{t:.2f}.png") for t in times}
    try:
        summary = run_player(args, work, emulator, env, "--duration", "8",
                             *[f"--screenshot={t}:{s}" for t, s in shots.items()],
                             lossy.url("/lossy"), absent, missing.url(), locked.url())
    finally:
        lossy.stop()
        missing.stop()
        locked.stop()
    assert summary["accounted"], "units went astray"
    assert summary["cameras"][0]["reconnects"] == 0, summary["cameras"][0]
    assert summary["cameras"][0]["lostPackets"] > 0, "the lossy camera lost nothing"
    seen = [(t, layout(s)) for t, s in shots.items()]
    # Every camera has its tile from the start, named, in the order given
    # (the lossy one by its stream once it opened); those that never open
    # say why in words, compared with references.
    words = {"absent": "not answering", "missing": "refused: not found (404)",
             "locked": "refused: no password given"}
    for t, shot in seen:
        tiles = shot["tiles"]
        names = [tile["name"] for tile in tiles]
        assert names[0] in ("lossy", "lossy:0") and names[1:] == ["absent", "missing", "locked"], \
            f"{t} s: {names}"
        assert not any("picture" in tile for tile in tiles[1:]), (t, tiles)
    # Each says it is connecting until its first answer or failure, then why.
    for k, name in enumerate(words, 1):
        said = [shot["tiles"][k]["notice"] for _, shot in seen]
        n = said.index(words[name]) if words[name] in said else len(said)
        assert n < len(said) and set(said[:n]) <= {"connecting"} and \
            set(said[n:]) == {words[name]}, f"{name}: {said}"
    for tile in seen[-1][1]["tiles"][1:]:
        reference = os.path.join(HERE, "reference", f"notice-{tile['name']}.png")
        said = check_notice(args, shots[seen[-1][0]], tile, reference)
        print(f"{tile['name']}: '{tile['notice']}' against its reference: {said:.1f} dB")
        assert said >= 30, f"{tile['name']}'s tile does not say '{tile['notice']}' ({said:.1f} dB)"
    # The lossy camera is connected all along: never "reconnecting"; after a
    # loss its last picture stays, dimmed, saying it lost packets.
    states = [(t, shot["tiles"][0]) for t, shot in seen]
    print("lossy camera:", " ".join(
        f"{t}:{'dimmed' if tile['dimmed'] else 'picture' if 'picture' in tile else '-'}"
        f"{'/' + tile['notice'] if tile['notice'] else ''}" for t, tile in states))
    assert not any(tile["notice"] == "reconnecting" for _, tile in states), \
        "the lossy camera's tile said it was reconnecting"
    held = [(t, tile) for t, tile in states if tile["dimmed"] and tile["notice"] == "lost packets"]
    assert held, "the lossy camera's tile never said it lost packets over its picture"
    first = next((k for k, (_, tile) in enumerate(states) if "picture" in tile), None)
    assert first is not None, "the lossy camera showed no picture"
    assert all("picture" in tile for _, tile in states[first:]), "the lossy camera lost its picture"
    t, tile = held[0]
    said = check_caution(args, shots[t], tile,
                         os.path.join(HERE, "reference", "notice-lost-packets.png"))
    print(f"lost packets at {t} s against its reference: {said:.1f} dB")
    assert said >= 30, f"the lossy tile does not say 'lost packets' ({said:.1f} dB)"
    # Dimmed, not wiped: above the words the picture is still there.
    x, y, w, h = tile["picture"]
    above = pixels(args, shots[t], [x, y, w, h // 3])
    mean = sum(above) / len(above)
    print(f"dimmed picture: mean level {mean:.1f}")
    assert 8 < mean < 140, f"the held picture is not shown dimmed (mean level {mean:.1f})"


def write_noise(path, rate, seconds):
    """A wav of pseudo-random samples: a stretch of it matches only itself."""
    rng = random.Random(25)
    samples = array.array("h", (int(rng.gauss(0, 6000)) for _ in range(int(rate * seconds))))
    samples = array.array("h", (max(-32767, min(32767, s)) for s in samples))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.tobytes())
    return samples


def correlation(a, b):
    n = min(len(a), len(b))
    ma, mb = sum(a[:n]) / n, sum(b[:n]) / n
    num = sum((a[i] - ma) * (b[i] - mb) for i in range(n))
    da = math.sqrt(sum((a[i] - ma) ** 2 for i in range(n)))
    db = math.sqrt(sum((b[i] - mb) ** 2 for i in range(n)))
    return num / (da * db) if da > 0 and db > 0 else 0.0


def check_files(args, work, emulator, env):
    # Uncompressed audio goes out as a camera's G.711 at 8 kHz: a wav at that
    # rate is heard as it is, but for the quantisation.
    rate = 8000
    clips = [(os.path.join(work, "one.mp4"), 30, "testsrc2=size=640x360:rate=30", "libx264"),
             (os.path.join(work, "two.mkv"), 25, "testsrc=size=320x240:rate=25", "libx265")]
    for path, _, source, codec in clips:
        extra = ["-x265-params", "log-level=error"] if codec == "libx265" else []
        ffmpeg(args, "-f", "lavfi", "-i", source, "-t", "5", "-c:v", codec, "-preset",
               "ultrafast", "-bf", "0", "-g", "15", *extra, "-pix_fmt", "yuv420p", path)
    noise = os.path.join(work, "noise.wav")
    source = write_noise(noise, rate, 5)
    recorded = os.path.join(work, "sound.raw")
    shots = [os.path.join(work, f"files-{t}.png") for t in (2.5, 4)]
    env = dict(env, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=recorded)
    summary = run_player(args, work, emulator, env, "--no-changes", "--no-stream-set",
                         "--sync", "1,3", *[f"--screenshot={t}:{s}" for t, s in
                                            zip((2.5, 4), shots)],
                         clips[0][0], clips[1][0], noise)
    assert summary["accounted"], "units went astray"
    window = summary["window"]
    assert window is not None, "no window was opened"
    # Each tile shows its own camera's frame of the time it says.
    for shot in shots:
        tiles = layout(shot)["tiles"]
        assert len(tiles) == 2, f"{len(tiles)} tiles, expected 2"
        for k, tile in enumerate(tiles):
            assert "picture" in tile, f"tile {k + 1} shows no picture: {tile['notice']!r}"
            size = tile["picture"][2:]
            scores = []
            for j, (clip, fps, _, _) in enumerate(clips):
                reference = os.path.join(work, f"ref-{k}-{j}.png")
                frame_of(args, clip, fps, tile["contentMs"], size, reference)
                scores.append(psnr(args, shot, tile["picture"], reference))
            print(f"{os.path.basename(shot)} tile {k + 1} at {tile['contentMs']} ms: "
                  + ", ".join(f"{s:.1f} dB against clip {j + 1}" for j, s in enumerate(scores)))
            assert scores[k] >= 30, f"tile {k + 1}: {scores[k]:.1f} dB against its own camera"
            assert scores[1 - k] < scores[k] - 10, f"tile {k + 1} looks like the other camera"
    # The sound: what the device played is the wav's, and starts with its video.
    sound = window["sound"]
    assert sound["driver"] == "disk", sound
    assert sound["rate"] == rate and sound["channels"] == 1, sound
    with open(recorded, "rb") as f:
        heard = array.array("h", f.read())
    first = next((i for i, s in enumerate(heard) if s != 0), None)
    assert first is not None, "the device played only silence"
    # Align: where in the wav the first samples heard best match, within a
    # second of where the player says the sound started.
    def best_lag(at, lo, hi):
        probe = heard[at:at + 128]
        lags = range(max(0, lo), min(len(source) - len(probe), hi))
        return max(lags, key=lambda lag: sum(p * source[lag + i] for i, p in enumerate(probe)))

    near = sound["firstContentMs"] * rate // 1000
    start = best_lag(first, near - rate, near + rate)
    # The first second heard, in blocks of 50 ms, each aligned on its own: a
    # machine too slow to deliver in time (a sanitizer build) leaves gaps of
    # silence in the sound, and a block that holds one is not compared.
    block = rate // 20
    at, lag, scores = first, start, []
    while at + block <= min(len(heard), first + rate):
        piece = heard[at:at + block]
        if any(piece[i:i + 4] == array.array("h", [0] * 4) for i in range(0, block - 3)):
            at += block
            continue
        lag = best_lag(at, lag - block, lag + rate)
        scores.append(correlation(piece, source[lag:lag + block]))
        lag += block
        at += block
    print(f"sound: {len(scores)} blocks of {block} samples from source sample {start}: "
          f"correlation {min(scores or [0]):.4f} at the least")
    assert len(scores) >= 5, f"only {len(scores)} whole blocks in the first second heard"
    assert min(scores) >= 0.99, f"correlations {scores}"
    # When the first sample was heard, and when its video was on the screen.
    heard_us = sound["startUs"] + first * 1e6 / rate
    content_ms = start * 1000 / rate
    video_us = window["pairFirstShownUs"] + (content_ms - window["pairFirstContentMs"]) * 1000
    print(f"sound of {content_ms:.0f} ms heard at {heard_us / 1000:.1f} ms, "
          f"its picture shown at {video_us / 1000:.1f} ms")
    tolerance_us = args.sync_tolerance_ms * 1000
    assert abs(heard_us - video_us) <= tolerance_us, f"{(heard_us - video_us) / 1000:.1f} ms apart"


class Shots:
    """The run's screenshots, looked at in turn as the player writes them."""

    def __init__(self, work, prefix, times):
        self.times = times
        self.paths = [os.path.join(work, f"{prefix}-{t:.1f}.png") for t in times]
        self.next = 0

    def args(self):
        return [f"--screenshot={t}:{p}" for t, p in zip(self.times, self.paths)]

    def until(self, check, what):
        """The first screenshot from the next one on that `check` accepts."""
        while self.next < len(self.paths):
            path = self.paths[self.next]
            self.next += 1
            wait_for(path + ".json")
            while True:  # the player may be writing it still
                try:
                    shot = layout(path)
                    break
                except ValueError:
                    time.sleep(0.02)
            shot["path"] = path
            if check(shot):
                return shot
        raise AssertionError("no screenshot showed " + what)

    def taken(self):
        found = []
        for path in self.paths:
            if os.path.exists(path + ".json"):
                shot = layout(path)
                shot["path"] = path
                found.append(shot)
        return found


def pixel(args, shot, x, y):
    return tuple(pixels(args, shot, [x, y, 1, 1]))


LABEL_BAR = (48, 48, 56)


def camera_clip(args, path, size, source, tone=None, seconds=20):
    cmd = ["-f", "lavfi", "-i", f"{source}=size={size}:rate=25"]
    if tone:
        cmd += ["-f", "lavfi", "-i", f"sine=frequency={tone}:sample_rate=48000", "-c:a", "aac"]
    ffmpeg(args, *cmd, "-t", str(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0",
           "-g", "12", "-pix_fmt", "yuv420p", path)


def tone_of(samples, rate, tones):
    """Which of `tones` (Hz) a stretch of sound plays, by the power of each
    (Goertzel); 0 for silence or a mixture. A short gap in the sound does not
    change which tone it is."""
    if max(abs(v) for v in samples) < 500:
        return 0
    powers = []
    for tone in tones:
        k = 2 * math.cos(2 * math.pi * tone / rate)
        a = b = 0.0
        for v in samples:
            a, b = v + k * a - b, a
        powers.append(a * a + b * b - k * a * b)
    best = max(range(len(tones)), key=lambda i: powers[i])
    alone = all(powers[best] > 20 * p for i, p in enumerate(powers) if i != best)
    return tones[best] if alone else 0


def check_wall(args, work, emulator, env, display):
    sys.path.insert(0, os.path.join(HERE, "..", "sources"))
    import rtsp_player_test as rtsp
    why = rtsp.have_gstreamer()
    if why is not None:
        print("skipped:", why)
        return SKIP
    clips = {"lobby": ("1280x720", "testsrc2", 300), "lobbysub": ("320x180", "testsrc2", None),
             "gate": ("640x360", "testsrc", 1000), "yard": ("640x360", "smptebars", None)}
    mounts = []
    for name, (size, source, tone) in clips.items():
        path = os.path.join(work, name + ".mp4")
        camera_clip(args, path, size, source, tone)
        mounts.append(f"/{name}={path},video=h264" + (",audio=aac" if tone else ""))
    server = rtsp.Server(mounts)
    base = f"rtsp://127.0.0.1:{server.port}"
    cameras = os.path.join(work, "cameras.toml")
    with open(cameras, "w") as f:
        f.write(f'layout = "1+5"\n\n[[camera]]\nname = "LOBBY"\nurl = "{base}/lobby"\n'
                f'sub = "{base}/lobbysub"\n\n[[camera]]\nname = "GATE"\nurl = "{base}/gate"\n\n'
                f'[[camera]]\nname = "YARD"\nurl = "{base}/yard"\n')
    recorded = os.path.join(work, "sound.raw")
    env = dict(env, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=recorded)
    shots = Shots(work, "wall", [round(0.5 + 0.2 * i, 1) for i in range(90)])
    keyboard = Keyboard(display.name)
    seen = {}

    def playing(shot):
        return len(shot["tiles"]) == 3 and all("picture" in t for t in shot["tiles"])

    def user():
        # The window sits in the middle of the 1920x1080 screen.
        keyboard.point(960, 540)
        seen["wall"] = shots.until(playing, "the three cameras playing")
        keyboard.key("Tab")
        seen["main"] = shots.until(
            lambda s: playing(s) and s["tiles"][0].get("pictureSize") == [1280, 720],
            "camera 1 on its main stream once selected")
        seen["before"] = shots.until(lambda s: True, "one more screenshot")
        keyboard.key("Tab")
        seen["second"] = shots.until(
            lambda s: playing(s) and s["tiles"][1]["selected"]
            and s["tiles"][0].get("pictureSize") == [320, 180],
            "camera 2 selected and camera 1 back on its sub stream")
        for _ in range(8):  # camera 2's sound is heard a while
            shots.until(lambda s: True, "more screenshots")
        keyboard.key("2")
        seen["alone"] = shots.until(lambda s: len(s["tiles"]) == 1, "camera 2 alone")
        keyboard.key("q")

    try:
        summary = run_player(args, work, emulator, env, "--cameras", cameras, "--window-size",
                             "960x540", "--duration", "25", *shots.args(), during=user)
    finally:
        keyboard.close()
        server.stop()
    assert summary["accounted"], "units went astray"
    # 1+5: camera 1 over 2x2 of the 3x3 cells, the others to its right.
    wall = seen["wall"]
    assert (wall["width"], wall["height"]) == (960, 540), (wall["width"], wall["height"])
    cw, ch = (960 - 4) // 3, (540 - 4) // 3
    expected = [[0, 0, 2 * cw + 2, 2 * ch + 2], [2 * (cw + 2), 0, cw, ch],
                [2 * (cw + 2), ch + 2, cw, ch]]
    assert [t["tile"] for t in wall["tiles"]] == expected, [t["tile"] for t in wall["tiles"]]
    # The labels number and name the cameras, as the references read.
    for tile, text in zip(wall["tiles"], ("1 LOBBY", "2 GATE", "3 YARD")):
        assert tile["label"].startswith(text + " "), tile["label"]
        x, y = tile["tile"][:2]
        reference = os.path.join(HERE, "reference", "label-" + text.replace(" ", "-") + ".png")
        said = psnr(args, wall["path"], [x + 2, y + 2, 6 * len(text), 9], reference)
        print(f"label {text!r} against its reference: {said:.1f} dB")
        assert said >= 30, f"the label does not read {text!r} ({said:.1f} dB)"
    # Camera 1: its sub stream, then its main stream once selected, then its
    # sub stream again; never a blank tile in between.
    sizes = []
    for shot in shots.taken():
        if shot["atSeconds"] < wall["atSeconds"] or len(shot["tiles"]) != 3:
            continue
        tile = shot["tiles"][0]
        assert "picture" in tile, f"{shot['path']}: camera 1 blank: {tile['notice']!r}"
        x, y, w, h = tile["picture"]
        middle = pixels(args, shot["path"], [x + w // 4, y + h // 4, w // 2, h // 2])
        assert sum(middle) / len(middle) > 30, f"{shot['path']}: camera 1's picture is dark"
        if not sizes or sizes[-1] != tile["pictureSize"]:
            sizes.append(tile["pictureSize"])
    print("camera 1's pictures:", " -> ".join(f"{w}x{h}" for w, h in sizes))
    assert sizes == [[320, 180], [1280, 720], [320, 180]], sizes
    rows = {r["name"]: r for r in summary["streams"]}
    assert rows["LOBBY:0"]["delivered"] > 0, "camera 1's main stream delivered nothing"
    # Key 2: camera 2, GATE, alone.
    alone = seen["alone"]["tiles"]
    assert alone[0]["camera"] == 2 and alone[0]["label"].startswith("2 GATE "), alone
    # The sound: camera 1's tone, then camera 2's once it was selected.
    check_sound_moved(summary, recorded, seen["before"], seen["second"])


def check_sound_moved(summary, recorded, before, after):
    """The recorded sound is camera 1's tone (300 Hz), then camera 2's (1000
    Hz) from between the screenshot `before` the key and the one `after` it
    showed."""
    sound = summary["window"]["sound"]
    assert sound["driver"] == "disk", sound
    rate, channels = sound["rate"], sound["channels"]
    with open(recorded, "rb") as f:
        heard = array.array("h", f.read())[::channels]
    block = rate // 10
    tones = [(sound["startUs"] / 1e6 + at / rate, tone_of(heard[at:at + block], rate, (300, 1000)))
             for at in range(0, len(heard) - block, block)]
    print("heard:", " ".join(f"{t:.1f}s:{p}" for t, p in tones))
    assert any(p == 300 for _, p in tones), "camera 1's sound was never heard"
    first_gate = next((t for t, p in tones if p == 1000), None)
    assert first_gate is not None, "camera 2's sound was never heard"
    assert all(p != 300 for t, p in tones if t > first_gate), "camera 1 heard after camera 2"
    assert all(p != 1000 for t, p in tones if t < first_gate), "camera 2 heard before"
    assert before["atSeconds"] - 0.3 <= first_gate <= after["atSeconds"] + 0.5, (
        first_gate, before["atSeconds"], after["atSeconds"])


def check_sound(args, work, emulator, env, display):
    sys.path.insert(0, os.path.join(HERE, "..", "sources"))
    import rtsp_player_test as rtsp
    why = rtsp.have_gstreamer()
    if why is not None:
        print("skipped:", why)
        return SKIP
    mounts = []
    for name, tone in (("lobby", 300), ("gate", 1000)):
        path = os.path.join(work, name + ".mp4")
        camera_clip(args, path, "320x180", "testsrc2", tone)
        mounts.append(f"/{name}={path},video=h264,audio=aac")
    server = rtsp.Server(mounts)
    recorded = os.path.join(work, "sound.raw")
    env = dict(env, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=recorded)
    shots = Shots(work, "sound", [round(0.5 + 0.2 * i, 1) for i in range(90)])
    keyboard = Keyboard(display.name)
    seen = {}

    def user():
        keyboard.point(960, 540)
        shots.until(lambda s: len(s["tiles"]) == 2 and all("picture" in t for t in s["tiles"]),
                    "both cameras playing")
        for _ in range(5):  # camera 1's sound is heard a while
            shots.until(lambda s: True, "more screenshots")
        seen["before"] = shots.until(lambda s: True, "one more screenshot")
        keyboard.key("2")
        seen["alone"] = shots.until(lambda s: len(s["tiles"]) == 1, "camera 2 alone")
        for _ in range(8):  # camera 2's sound is heard a while
            shots.until(lambda s: True, "more screenshots")
        keyboard.key("q")

    try:
        summary = run_player(args, work, emulator, env, "--duration", "25", *shots.args(),
                             f"rtsp://127.0.0.1:{server.port}/lobby",
                             f"rtsp://127.0.0.1:{server.port}/gate", during=user)
    finally:
        keyboard.close()
        server.stop()
    assert summary["accounted"], "units went astray"
    # Key 2 is the second camera, as its label numbers it (its audio stream
    # does not count).
    alone = seen["alone"]["tiles"][0]
    assert alone["label"].startswith("2 gate"), alone["label"]
    check_sound_moved(summary, recorded, seen["before"], seen["alone"])


def check_late(args, work, emulator, env, display):
    sys.path.insert(0, os.path.join(HERE, "..", "sources"))
    import rtsp_player_test as rtsp
    why = rtsp.have_gstreamer()
    if why is not None:
        print("skipped:", why)
        return SKIP
    clips = {}
    for name, tone in (("gate", 300), ("yard", 1000)):
        clips[name] = os.path.join(work, name + ".mp4")
        camera_clip(args, clips[name], "320x180", "testsrc2", tone)
    gate = rtsp.Server([f"/gate={clips['gate']},video=h264,audio=aac"])
    late_port = rtsp.free_port()
    servers = [gate]
    cameras = os.path.join(work, "cameras.toml")
    with open(cameras, "w") as f:
        f.write(f'[[camera]]\nname = "GATE"\nurl = "rtsp://127.0.0.1:{gate.port}/gate"\n\n'
                f'[[camera]]\nname = "PORCH"\nurl = "rtsp://127.0.0.1:{rtsp.free_port()}/porch"\n'
                f'sub = "rtsp://127.0.0.1:{rtsp.free_port()}/porchsub"\n\n'
                f'[[camera]]\nname = "YARD"\nurl = "rtsp://127.0.0.1:{late_port}/yard"\n')
    recorded = os.path.join(work, "sound.raw")
    env = dict(env, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=recorded)
    shots = Shots(work, "late", [round(0.5 + 0.2 * i, 1) for i in range(150)])
    keyboard = Keyboard(display.name)
    seen = {}

    def user():
        # The window sits in the middle of the 1920x1080 screen.
        keyboard.point(960, 540)
        seen["first"] = shots.until(lambda s: True, "the first screenshot")
        shots.until(lambda s: len(s["tiles"]) == 3 and "picture" in s["tiles"][0],
                    "camera 1 playing")
        for _ in range(5):  # camera 1's sound is heard a while
            shots.until(lambda s: True, "more screenshots")
        # Key 3 while camera 3 has not answered: its tile alone, then it
        # answers.
        keyboard.key("3")
        seen["alone"] = shots.until(lambda s: len(s["tiles"]) == 1, "camera 3 alone")
        servers.append(rtsp.Server([f"/yard={clips['yard']},video=h264,audio=aac"],
                                   port=late_port))
        seen["opened"] = shots.until(
            lambda s: len(s["tiles"]) == 1 and "picture" in s["tiles"][0], "camera 3 playing")
        for _ in range(8):  # camera 3's sound is heard a while
            shots.until(lambda s: True, "more screenshots")
        keyboard.key("q")

    try:
        summary = run_player(args, work, emulator, env, "--cameras", cameras, "--window-size",
                             "960x540", "--duration", "32", *shots.args(), during=user)
    finally:
        keyboard.close()
        for server in servers:
            server.stop()
    assert summary["accounted"], "units went astray"
    # Every listed camera has its tile from the first screenshot, numbered
    # and named as listed (one tile for a camera with a sub stream); the one
    # that never answers says so.
    first = seen["first"]["tiles"]
    assert [t["name"] for t in first] == ["GATE", "PORCH", "YARD"], first
    assert [t["camera"] for t in first] == [1, 2, 3], first
    for tile, text in zip(first[1:], ("2 PORCH", "3 YARD")):
        assert tile["label"] == text, tile["label"]
    for shot in shots.taken():
        if len(shot["tiles"]) != 3:
            continue
        porch = shot["tiles"][1]
        assert "picture" not in porch, shot["path"]
        assert porch["notice"] in ("connecting", "not answering"), (shot["path"], porch)
    x, y = first[1]["tile"][:2]
    reference = os.path.join(HERE, "reference", "label-2-PORCH.png")
    said = psnr(args, seen["first"]["path"], [x + 2, y + 2, 6 * len("2 PORCH"), 9], reference)
    print(f"label '2 PORCH' against its reference: {said:.1f} dB")
    assert said >= 30, f"the waiting camera's label does not read '2 PORCH' ({said:.1f} dB)"
    # Key 3 is the third camera, as its label numbers it, before it answers.
    alone = seen["alone"]["tiles"][0]
    assert alone["camera"] == 3 and alone["label"] == "3 YARD", alone
    assert seen["opened"]["tiles"][0]["label"].startswith("3 YARD "), seen["opened"]
    # Its sound is heard once it answers, as it is the one selected.
    check_sound_moved(summary, recorded, seen["alone"], seen["opened"])


def check_fullscreen(args, work, emulator, env, display):
    clip = os.path.join(work, "clip.mp4")
    camera_clip(args, clip, "640x360", "testsrc2", seconds=20)
    shots = Shots(work, "full", [round(0.5 + 0.5 * i, 1) for i in range(36)])
    keyboard = Keyboard(display.name)
    seen = {}

    def size_is(w, h):
        return lambda s: (s["width"], s["height"]) == (w, h) and all(
            "picture" in t for t in s["tiles"])

    def user():
        keyboard.point(960, 540)
        seen["window"] = shots.until(size_is(1280, 720), "the window playing")
        keyboard.key("f")
        seen["full"] = shots.until(size_is(1920, 1080), "the wall laid out for the screen")
        grab_screen(args, display, os.path.join(work, "grab-full.png"))
        keyboard.key("f")
        seen["back"] = shots.until(size_is(1280, 720), "the wall back in its window")
        grab_screen(args, display, os.path.join(work, "grab-back.png"))
        seen["where"] = subprocess.run(
            ["xwininfo", "-display", display.name, "-id", str(window_of(display))],
            capture_output=True, text=True).stdout
        keyboard.key("q")

    try:
        summary = run_player(args, work, emulator, env, "--copies", "4", "--no-sync",
                             "--duration", "18", *shots.args(), clip, during=user)
    finally:
        keyboard.close()
    assert summary["accounted"], "units went astray"

    def bars(grab, shot, dx, dy):
        """Whether the screen shows each tile's label bar where the shot has it."""
        return [pixel(args, grab, dx + t["tile"][0] + t["tile"][2] - 3, dy + t["tile"][1] + 1)
                == LABEL_BAR for t in shot["tiles"]]

    # Full screen: the screen shows the four tiles over all of it.
    full = seen["full"]
    assert [t["tile"][2:] for t in full["tiles"]] == [[959, 539]] * 4, full["tiles"]
    shown = bars(os.path.join(work, "grab-full.png"), full, 0, 0)
    assert all(shown), f"the screen does not show the full-screen wall: {shown}"
    # Back: the window where it was, at its size, the rest of the screen not the wall's.
    left = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", seen["where"]).group(1))
    top = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", seen["where"]).group(1))
    width = int(re.search(r"Width:\s+(\d+)", seen["where"]).group(1))
    height = int(re.search(r"Height:\s+(\d+)", seen["where"]).group(1))
    assert (width, height) == (1280, 720), seen["where"]
    back = os.path.join(work, "grab-back.png")
    shown = bars(back, seen["back"], left, top)
    assert all(shown), f"the screen does not show the window's wall: {shown}"
    assert left > 0 and pixel(args, back, left - 1, top + 1) != LABEL_BAR, "the wall spills over"
    # Started full screen.
    start = Shots(work, "start", [1.5, 2.5])
    summary = run_player(args, work, emulator, env, "--fullscreen", "--copies", "2", "--no-sync",
                         "--duration", "3", *start.args(), clip,
                         during=lambda: (start.until(lambda s: True, "the start"),
                                         grab_screen(args, display,
                                                     os.path.join(work, "grab-start.png"))))
    first = layout(start.paths[0])
    assert (first["width"], first["height"]) == (1920, 1080), (first["width"], first["height"])
    shown = bars(os.path.join(work, "grab-start.png"), first, 0, 0)
    assert all(shown), f"--fullscreen: the screen does not show the wall: {shown}"


def check_xerror(args, work, emulator, env, display):
    sys.path.insert(0, os.path.join(HERE, "..", "sources"))
    import rtsp_player_test as rtsp
    why = rtsp.have_gstreamer()
    if why is not None:
        print("skipped:", why)
        return SKIP
    clip = os.path.join(work, "camera.mp4")
    camera_clip(args, clip, "320x240", "testsrc2", seconds=30)
    server = rtsp.Server([f"/cam1={clip},video=h264"])
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    for f in (x11.XDestroyWindow, x11.XKillClient):
        f.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    try:
        # The connection killed: also with SDL's default renderer (OpenGL, as on
        # a desktop), whose library waits for the connection when the
        # process exits.
        default_renderer = {k: v for k, v in env.items()
                            if k not in ("SDL_RENDER_DRIVER", "SDL_FRAMEBUFFER_ACCELERATION")}
        for how, call, run_env in (("destroyed", x11.XDestroyWindow, env),
                                   ("killed", x11.XKillClient, env),
                                   ("killed-opengl", x11.XKillClient, default_renderer)):
            run = os.path.join(work, how)
            os.makedirs(run)
            shots = Shots(run, "x", [1.0, 2.0, 29.0])

            def other_client():
                shots.until(lambda s: "picture" in s["tiles"][0], "the camera playing")
                other = x11.XOpenDisplay(display.name.encode())
                call(other, window_of(display))
                x11.XSync(other, 0)
                x11.XCloseDisplay(other)

            print(f"-- the window {how} by another client")
            record = os.path.join(run, "rec")
            summary = run_player(args, run, emulator, run_env, "--record", record,
                                 "--duration", "30", *shots.args(),
                                 f"rtsp://127.0.0.1:{server.port}/cam1", during=other_client)
            assert summary["accounted"], "units went astray"
            assert summary["contentSeconds"] < 20, "the run went on after the X error"
            files = [f for f in os.listdir(record) if f.endswith(".mkv")]
            assert len(files) == 1, files
            probe = subprocess.run(
                [args.ffmpeg, "-v", "info", "-i", os.path.join(record, files[0])],
                capture_output=True, text=True).stderr
            m = re.search(r"Duration: (\d+):(\d+):([\d.]+)", probe)
            assert m is not None, f"the recording was not finished:\n{probe}"
            assert float(m.group(3)) >= 1, probe
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--player", required=True)
    parser.add_argument("--ffmpeg", default="")
    parser.add_argument("--work", required=True)
    parser.add_argument("--case", required=True,
                        choices=["scene", "keys", "cameras", "files", "states", "wall",
                                 "fullscreen", "xerror", "sound", "late"])
    parser.add_argument("--emulator", default="", help="runs a cross-built player (wine)")
    parser.add_argument("--sync-tolerance-ms", type=float, default=40,
                        help="how far the first sound heard may lie from its picture")
    args = parser.parse_args()
    args.player = os.path.abspath(args.player)
    if not args.ffmpeg or shutil.which(args.ffmpeg) is None or shutil.which("Xvfb") is None:
        print("skipped: needs ffmpeg and Xvfb")
        return SKIP
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    emulator = args.emulator.split() if args.emulator else []
    display = Display()
    try:
        # The software renderer straight into X11, with no OpenGL underneath:
        # the same pixels on every machine.
        env = {"DISPLAY": display.name, "SDL_RENDER_DRIVER": "software",
               "SDL_FRAMEBUFFER_ACCELERATION": "0"}
        env.setdefault("SDL_AUDIODRIVER", "dummy")
        if args.case in ("keys", "fullscreen"):
            {"keys": check_keys, "fullscreen": check_fullscreen}[args.case](
                args, args.work, emulator, env, display)
        elif args.case in ("wall", "xerror", "sound", "late"):
            checks = {"wall": check_wall, "xerror": check_xerror, "sound": check_sound,
                      "late": check_late}
            if checks[args.case](args, args.work, emulator, env, display) == SKIP:
                return SKIP
        else:
            checks = {"scene": check_scene, "cameras": check_cameras, "files": check_files,
                      "states": check_states}
            if checks[args.case](args, args.work, emulator, env) == SKIP:
                return SKIP
    finally:
        display.stop()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
