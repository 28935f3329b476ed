"""orvane-preview end to end, on sample photos and on videos made with ffmpeg
here (ORVANE_PREVIEW: the tool; ORVANE_PROGRAM: the orvane it runs)."""

import array
import collections
import ctypes
import itertools
import math
import operator
import os
import pty
import signal
import subprocess
import tempfile
import time
import unittest

PREVIEW = os.environ["ORVANE_PREVIEW"]
ORVANE = os.environ["ORVANE_PROGRAM"]
PHOTOS = os.environ.get("TEST_PHOTO_DIR", "/usr/share/doc/opencv-doc/examples/data")
MESSI = os.path.join(PHOTOS, "messi5.jpg")  # 548 x 342, a player before a crowd
COURT = os.path.join(PHOTOS, "basketball1.png")  # 640 x 480
PR_SET_CHILD_SUBREAPER = 36


def preview(*args, **kwargs):
    return subprocess.run([PREVIEW, f"--orvane={ORVANE}", *args], capture_output=True,
                          text=True, timeout=300, **kwargs)


def ffprobe(path):
    """Width, height and frame count of the first video stream."""
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=width,height,nb_read_frames", "-of", "csv=p=0", path],
        capture_output=True, text=True, check=True).stdout
    return tuple(int(field) for field in out.strip().split(","))


def rgb_pixels(path):
    """The picture at `path` as raw RGB bytes."""
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                           "rgb24", "-"], capture_output=True, check=True).stdout


def streams(path):
    """(codec_type, codec_name, pix_fmt) of every stream."""
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,pix_fmt", "-of",
         "csv=p=0", path], capture_output=True, text=True, check=True).stdout
    rows = [(line.split(",") + [""])[:3] for line in out.split()]
    return [(kind, codec, pix_fmt) for codec, kind, pix_fmt in rows]


def pixels(path, pix_fmt="rgb24", decoder=()):
    """The first frame at `path` as raw bytes in `pix_fmt`."""
    return subprocess.run(["ffmpeg", "-v", "error", *decoder, "-i", path, "-frames:v", "1", "-f",
                           "rawvideo", "-pix_fmt", pix_fmt, "-"],
                          capture_output=True, check=True).stdout


def bytes_written(pid):
    """What the process has written so far, to files and pipes alike."""
    with open(f"/proc/{pid}/io", encoding="ascii") as counters:
        return next(int(line.split()[1]) for line in counters if line.startswith("wchar:"))


def make_video(path, photo, seconds, rate, sound=False):
    """The photo as a video; with a 440 Hz tone when `sound`."""
    tone = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"] if sound else []
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-loop", "1", "-i", photo, *tone, "-t",
                    str(seconds), "-r", str(rate), "-pix_fmt", "yuv420p", "-preset", "ultrafast",
                    path], check=True)


def rgba_frames(path, width, height, before=(), after=()):
    """Every frame at `path` as width x height RGBA bytes, decoded to RGBA as
    the tool decodes its input (4:2:0 to RGB differs with the pixel format it
    goes to); ffmpeg options `before` and `after` the input."""
    data = subprocess.run(["ffmpeg", "-v", "error", *before, "-i", path, *after, "-f", "rawvideo",
                           "-pix_fmt", "rgba", "-"], capture_output=True, check=True).stdout
    size = width * height * 4
    return [data[at:at + size] for at in range(0, len(data), size)]


def sound(path, start=0, seconds=0):
    """The first sound track (from `start`, for `seconds` when given) as 48 kHz
    mono: its length in seconds and its RMS level in dB below full scale."""
    span = (["-ss", str(start)] if start else []) + (["-t", str(seconds)] if seconds else [])
    data = subprocess.run(["ffmpeg", "-v", "error", *span, "-i", path, "-map", "0:a:0", "-f",
                           "s16le", "-ac", "1", "-ar", "48000", "-"],
                          capture_output=True, check=True).stdout
    samples = array.array("h", data)
    power = sum(sample * sample for sample in samples) / max(len(samples), 1)
    level = 10 * math.log10(power / 32768 ** 2) if power > 0 else -math.inf
    return len(samples) / 48000, level


def away_from(plane, values, width, radius):
    """Flags (one byte, 0 or 1, a pixel) for the pixels of `plane` with none of
    `values` within `radius` pixels across or down: the pixels that codecs
    cannot have blended with those."""
    near = plane.translate(bytes(int(value in values) for value in range(256)))
    # A big integer a byte a pixel: shifting it by 8 bits moves a flag one
    # pixel along, by 8 * width one row; a flag that wraps into the next row
    # only makes fewer pixels count.
    bits = int.from_bytes(near, "little")
    for step in (8, 8 * width):
        for _ in range(radius):
            bits |= (bits << step) | (bits >> step)
    near = (bits & ((1 << 8 * len(plane)) - 1)).to_bytes(len(plane), "little")
    return near.translate(bytes([1, 0]) + bytes(254))


def differences(got, want, where, counts):
    """Counts |got - want| at the flagged pixels; `want` is a plane or one value."""
    wanted = itertools.compress(want, where) if isinstance(want, bytes) else itertools.repeat(want)
    counts.update(map(abs, map(operator.sub, itertools.compress(got, where), wanted)))


def mean_and_p99(counts):
    """The mean of counted differences and the value that 99% stay within."""
    total = sum(counts.values())
    seen = 0
    for value in sorted(counts):
        seen += counts[value]
        if seen >= 0.99 * total:
            return sum(value * n for value, n in counts.items()) / total, value
    return 0.0, 0


class PreviewTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.video = os.path.join(cls.dir.name, "messi.mp4")
        make_video(cls.video, MESSI, 1, 10, sound=True)  # 10 frames and a tone

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def out(self, name):
        return os.path.join(self.dir.name, name)

    def test_outputs(self):
        """Each kind of output at its size, with the sound of the input in
        videos; only the first frame when the output is a picture."""
        cases = [
            ("photo_to_png", MESSI, "photo.png", [], (548, 342, 1), []),
            ("photo_side_by_side", MESSI, "photo.jpg", ["--side-by-side", "--accurate"],
             (1096, 342, 1), []),
            ("photo_mask_only", MESSI, "mask.png", ["--mask-only"], (548, 342, 1), []),
            ("photo_transparent", MESSI, "cut.png", ["--transparent"], (548, 342, 1), []),
            ("video_to_mp4", self.video, "video.mp4", [], (548, 342, 10),
             [("video", "h264"), ("audio", "aac")]),
            ("video_to_mkv_colour", self.video, "video.mkv", ["--color", "green"],
             (548, 342, 10), [("video", "h264"), ("audio", "aac")]),
            ("video_part", self.video, "part.mp4", ["--start=0.3", "--duration", "0.5"],
             (548, 342, 5), [("video", "h264"), ("audio", "aac")]),
            ("video_transparent_webm", self.video, "cut.webm", ["--transparent"],
             (548, 342, 10), [("video", "vp9"), ("audio", "opus")]),
            ("video_transparent_mov", self.video, "cut.mov", ["--transparent"], (548, 342, 10),
             [("video", "prores"), ("audio", "aac")]),
            ("video_to_png_first_frame", self.video, "first.png", [], (548, 342, 1), []),
        ]
        for name, source, output, options, expected, kinds in cases:
            with self.subTest(name):
                result = preview(*options, source, self.out(output))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")  # no progress bar without a terminal
                self.assertEqual(ffprobe(self.out(output)), expected)
                found = [(kind, codec) for kind, codec, _ in streams(self.out(output))]
                for kind in kinds:
                    self.assertIn(kind, found)
        self.assertEqual(streams(self.out("cut.mov"))[0][2], "yuva444p12le")

    def test_stats(self):
        """--stats ends the run with where each frame's time went: the four
        stages, the frames and their rate, the latency."""
        result = preview("--stats", self.video, self.out("stats.mp4"))
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 7, result.stderr)
        self.assertEqual([line.split()[0] for line in lines[1:5]],
                         ["read", "orvane", "compose", "write"])
        for line in lines[1:5]:
            self.assertRegex(line, r"^\w+( +[\d.]+){4}$")
        self.assertRegex(lines[5], r"^10 frames in [\d.]+ s: [\d.]+ frames/s$")
        self.assertRegex(lines[6], r"^latency .* median [\d.]+ ms, p99 [\d.]+ ms$")

    def test_transparent_alpha_is_the_mask(self):
        """The alpha of --transparent is the --mask-only mask: 0 on the crowd
        in the top left corner, 255 on the shirt; the colours are the photo's."""
        width = 548
        alpha = pixels(self.out("cut.png") if os.path.exists(self.out("cut.png")) else
                       self._make("cut.png", "--transparent"), "rgba")[3::4]
        mask = pixels(self._make("mask2.png", "--mask-only"), "gray")
        self.assertEqual(alpha, mask)
        self.assertEqual(alpha[2 * width + 2], 0)
        self.assertEqual(alpha[150 * width + 230], 255)
        colours = pixels(self.out("cut.png"), "rgb24")
        self.assertEqual(colours[:3 * width], pixels(MESSI)[:3 * width])
        # VP9 keeps the alpha in a stream of its own, which its own decoder reads.
        webm = self.out("alpha.webm")
        result = preview("--transparent", self.video, webm)
        self.assertEqual(result.returncode, 0, result.stderr)
        alpha = pixels(webm, "rgba", ("-c:v", "libvpx-vp9"))[3::4]
        self.assertLess(alpha[2 * width + 2], 8)
        self.assertGreater(alpha[150 * width + 230], 247)

    def _make(self, name, *options):
        result = preview(*options, MESSI, self.out(name))
        self.assertEqual(result.returncode, 0, result.stderr)
        return self.out(name)

    def test_mask_controls(self):
        """Growing adds person pixels, shrinking and a higher threshold take
        them away; feathering makes grey edges that a hard cut has not."""
        def person(*options):
            mask = pixels(self._make("control.png", "--mask-only", *options), "gray")
            return sum(1 for value in mask if value >= 128), sum(
                1 for value in mask if 0 < value < 255)

        base, _ = person()
        self.assertGreater(person("--grow=6")[0], base)
        self.assertLess(person("--shrink", "6")[0], base)
        self.assertLess(person("--threshold=0.95")[0], base)
        self.assertEqual(person("--feather=0")[1], 0)
        self.assertGreater(person("--feather=8")[1], person("--feather=1")[1])

    def test_backgrounds(self):
        """The crowd in the top left corner is background: it takes the new
        colour, or keeps its own colours blurred; the shirt stays as it is."""
        width = 548
        original = pixels(MESSI)
        corner = original[(2 * width + 2) * 3:(2 * width + 2) * 3 + 3]
        cases = [
            ("colour_hex", ["--color=#00b140"], bytes([0x00, 0xB1, 0x40])),
            ("colour_name", ["--color", "white"], bytes([255, 255, 255])),
            ("picture", [f"--image={COURT}"], None),
            ("blur", ["--blur"], None),
            ("blur_radius", ["--blur=40"], None),
        ]
        for name, options, corner_colour in cases:
            with self.subTest(name):
                got = pixels(self._make(f"{name}.png", *options))
                at = (2 * width + 2) * 3
                if corner_colour is not None:
                    for value, want in zip(got[at:at + 3], corner_colour):
                        self.assertAlmostEqual(value, want, delta=3)
                else:
                    self.assertNotEqual(got[at:at + 3], corner)
                shirt = (150 * width + 230) * 3
                for value, want in zip(got[shirt:shirt + 3], original[shirt:shirt + 3]):
                    self.assertAlmostEqual(value, want, delta=4)
                self.assertEqual(len(got), len(original))

    def test_finds_orvane_beside_itself(self):
        """Without --orvane the build tree's orvane is found."""
        result = subprocess.run([PREVIEW, MESSI, self.out("beside.png")], capture_output=True,
                                text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_failures(self):
        """One line of our own, before any ffmpeg message."""
        cases = [
            ("no_arguments", [], 2, "give an INPUT and an OUTPUT"),
            ("missing_input", [self.out("nothing.mp4"), self.out("x.mp4")], 1,
             "cannot read " + self.out("nothing.mp4") + ": No such file"),
            ("not_media", [__file__, self.out("x.png")], 1, "not a picture or video"),
            ("no_output_folder", [MESSI, self.out("none/x.png")], 1, "no folder"),
            ("output_is_input", [self.video, self.video], 1, "overwrite the input"),
            ("bad_colour", ["--color=notacolour", MESSI, self.out("x.png")], 2, "--color"),
            ("alpha_in_mp4", ["--transparent", self.video, self.out("x.mp4")], 1,
             "--transparent videos are"),
            ("missing_orvane", ["--orvane=/nonexistent/orvane", MESSI, self.out("x.png")], 1,
             "cannot start /nonexistent/orvane"),
        ]
        for name, args, status, message in cases:
            with self.subTest(name):
                result = preview(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("orvane-preview: "), result.stderr)

    def test_an_encoder_that_cannot_write(self):
        """The output device is full: the tool ends with status 1 and says so
        last, whether the encoder fails on the way or, with a short video it
        keeps whole until the end, only at the file's end (where ffmpeg
        itself still exits with 0)."""
        for name, seconds, rate in [("on the way: 100 frames, more than the pipes hold", 4, 25),
                                    ("at the end: 5 frames", 1, 5)]:
            with self.subTest(name):
                video = self.out(f"court-{rate}.mp4")
                make_video(video, COURT, seconds, rate)
                result = subprocess.run([PREVIEW, f"--orvane={ORVANE}", "--output-format=nut",
                                         video, "/dev/full"], capture_output=True, text=True,
                                        timeout=60)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("orvane-preview: ffmpeg", result.stderr.splitlines()[-1])

    def test_help_and_version(self):
        for option, text in [("--help", "usage: orvane-preview"), ("--version", "orvane-preview ")]:
            result = subprocess.run([PREVIEW, option], capture_output=True, text=True)
            self.assertEqual(result.returncode, 0)
            self.assertTrue(result.stdout.startswith(text), result.stdout)

    def test_progress_bar_on_a_terminal(self):
        primary, secondary = pty.openpty()
        with subprocess.Popen([PREVIEW, f"--orvane={ORVANE}", self.video, self.out("bar.mp4")],
                              stdout=subprocess.DEVNULL, stderr=secondary) as process:
            os.close(secondary)
            drawn = b""
            while True:
                try:
                    chunk = os.read(primary, 4096)
                except OSError:  # the terminal's last user has gone
                    break
                if not chunk:
                    break
                drawn += chunk
            self.assertEqual(process.wait(), 0)
        os.close(primary)
        self.assertIn(b"\r[########################] 100%  10/10 frames", drawn)
        self.assertRegex(drawn, rb"fps  0:0\d elapsed\x1b\[K\r?\n")


class VideoContentTest(unittest.TestCase):
    """What video outputs show and sound like, against the input and against
    the masks that --mask-only writes for the same input: orvane answers the
    same frames with the same masks. The input pans across the photo, so that
    a frame put together with another frame's picture or mask shows."""

    WIDTH, HEIGHT, FRAMES, RATE = 480, 320, 10, 10
    COLOUR = (0x20, 0x60, 0xC0)
    ORANGE = (255, 165, 0)
    # Every output the tests look at, made once when first needed.
    OUTPUTS = {
        "colour.mp4": ["--color=#2060c0"],
        "colour.webm": ["--color=orange"],
        "picture.mkv": [f"--image={COURT}"],
        "cut.webm": ["--transparent"],
        "cut.mov": ["--transparent"],
        "part.mp4": ["--color=#2060c0", "--start=0.3", "--duration=0.5"],
    }

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.made = {}
        cls.video = os.path.join(cls.dir.name, "pan.mp4")
        # 10 frames moving 6 pixels a frame; a 440 Hz tone that gets 14 dB
        # louder at 0.3 s and outlasts the pictures by half a second.
        subprocess.run(
            ["ffmpeg", "-v", "error", "-y", "-loop", "1", "-framerate", str(cls.RATE), "-t", "1",
             "-i", MESSI, "-f", "lavfi", "-i",
             "aevalsrc='(0.1+0.4*gte(t,0.3))*sin(2*PI*440*t)':s=48000:d=1.5", "-vf",
             f"crop={cls.WIDTH}:{cls.HEIGHT}:6*n:11", "-pix_fmt", "yuv420p", "-preset",
             "ultrafast", cls.video], check=True)
        cls.frames = rgba_frames(cls.video, cls.WIDTH, cls.HEIGHT)
        # Raw 4:2:0 keeps the masks but for a rounding: ffmpeg turns its
        # luma back into grey.
        masks = os.path.join(cls.dir.name, "masks.yuv")
        result = preview("--mask-only", "--output-format=rawvideo", cls.video, masks)
        if result.returncode != 0:
            raise RuntimeError(result.stderr)
        size = f"{cls.WIDTH}x{cls.HEIGHT}"
        cls.masks = [frame[0::4] for frame in rgba_frames(
            masks, cls.WIDTH, cls.HEIGHT, ("-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size))]

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def output(self, name):
        if name not in self.made:
            path = os.path.join(self.dir.name, name)
            result = preview(*self.OUTPUTS[name], self.video, path)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.made[name] = path
        return self.made[name]

    def assert_within(self, counts, mean, p99, what):
        self.assertGreater(sum(counts.values()), 10000, f"{what}: too few pixels to judge")
        got_mean, got_p99 = mean_and_p99(counts)
        self.assertLessEqual(got_mean, mean, f"{what}: off by {got_mean:.2f} on average")
        self.assertLessEqual(got_p99, p99, f"{what}: over 1% off by {got_p99} or more")

    def test_masks(self):
        """One mask a frame, with the person in it (so that the checks below
        look at both the person and the background)."""
        self.assertEqual(len(self.masks), self.FRAMES)
        for mask in self.masks:
            self.assertGreater(mask.count(255), len(mask) // 10)
            self.assertGreater(mask.count(0), len(mask) // 2)

    def test_person_over_background(self):
        """Where the mask is 0 the background is the colour or the picture;
        where it is 255 the pixels are the input's. Pixels within 4 of the
        other side are left out: 4:2:0 and the codecs' blocks blend across
        the edge."""
        size = f"{self.WIDTH}:{self.HEIGHT}"
        court = rgba_frames(COURT, self.WIDTH, self.HEIGHT, after=(
            "-vf", f"scale={size}:force_original_aspect_ratio=increase,crop={size}"))[0]
        cases = [
            ("colour_h264_mp4", "colour.mp4", self.COLOUR),
            ("colour_vp9_webm", "colour.webm", self.ORANGE),
            ("picture_h264_mkv", "picture.mkv", court),
        ]
        for name, output, backdrop in cases:
            with self.subTest(name):
                frames = rgba_frames(self.output(output), self.WIDTH, self.HEIGHT)
                self.assertEqual(len(frames), self.FRAMES)
                background = collections.Counter()
                person = collections.Counter()
                for got, picture, mask in zip(frames, self.frames, self.masks):
                    clear = away_from(mask, range(1, 256), self.WIDTH, 4)
                    inside = away_from(mask, range(0, 255), self.WIDTH, 4)
                    for channel in range(3):
                        plane = got[channel::4]
                        want = (backdrop[channel::4] if isinstance(backdrop, bytes)
                                else backdrop[channel])
                        differences(plane, want, clear, background)
                        differences(plane, picture[channel::4], inside, person)
                # Measured: at most 1.7 and 5 on the background (the colour
                # comes back 1 to 3 off from 4:2:0), 3.8 and 17 on the person.
                self.assert_within(background, 3.0, 8, "background")
                self.assert_within(person, 6.0, 25, "person")

    def test_transparent(self):
        """The alpha is the mask; the colours are the input's everywhere, not
        darkened where the alpha is low. VP9 keeps the alpha in a stream of
        its own, which its own decoder reads."""
        # Limits (mean, 99%) for the alpha and the colours; measured: VP9
        # 0.28 and 6, 2.2 and 10; ProRes 0.06 and 2, 0.04 and 1.
        cases = [
            ("vp9_webm", "cut.webm", ("-c:v", "libvpx-vp9"), (1.0, 12), (4.0, 16)),
            ("prores_mov", "cut.mov", (), (0.25, 3), (0.25, 2)),
        ]
        for name, output, decoder, alpha_limits, colour_limits in cases:
            with self.subTest(name):
                frames = rgba_frames(self.output(output), self.WIDTH, self.HEIGHT, decoder)
                self.assertEqual(len(frames), self.FRAMES)
                everywhere = bytes([1]) * (self.WIDTH * self.HEIGHT)
                alpha = collections.Counter()
                colours = collections.Counter()
                for got, picture, mask in zip(frames, self.frames, self.masks):
                    differences(got[3::4], mask, everywhere, alpha)
                    for channel in range(3):
                        differences(got[channel::4], picture[channel::4], everywhere, colours)
                self.assert_within(alpha, *alpha_limits, "alpha")
                self.assert_within(colours, *colour_limits, "colours")

    def test_sound(self):
        """The input's sound for the frames written: as long as they last,
        at the input's level over the same span (the level steps up at 0.3 s,
        so sound from the wrong place is too loud or too quiet)."""
        cases = [
            ("aac_copied_into_mp4", "colour.mp4", 0, self.FRAMES),
            ("aac_copied_into_mkv", "picture.mkv", 0, self.FRAMES),
            ("opus_in_webm", "colour.webm", 0, self.FRAMES),
            ("aac_copied_into_mov", "cut.mov", 0, self.FRAMES),
            ("part", "part.mp4", 0.3, 5),
        ]
        for name, output, start, frames in cases:
            with self.subTest(name):
                seconds = frames / self.RATE
                _, want_level = sound(self.video, start, seconds)
                length, level = sound(self.output(output))
                self.assertAlmostEqual(length, seconds, delta=0.05)
                self.assertAlmostEqual(level, want_level, delta=1.0)


class LiveTest(unittest.TestCase):
    """--live from ffmpeg's synthetic source, paced in real time."""

    FRAME_BYTES = 320 * 240 * 4  # the sources' RGBA frames

    def run_live(self, source, output, stop_after=None):
        process = subprocess.Popen(
            [PREVIEW, f"--orvane={ORVANE}", "--live", "--input-format", "lavfi", source, output],
            stderr=subprocess.PIPE, text=True)
        if stop_after is not None:
            time.sleep(stop_after)
            # On a busy machine ffmpeg may take longer to start: Ctrl-C once
            # the tool has passed on two frames' bytes (the output's muxer
            # holds them back), so that some are under way.
            while process.poll() is None and bytes_written(process.pid) < 2 * self.FRAME_BYTES:
                time.sleep(0.02)
            process.send_signal(signal.SIGINT)
        stderr = process.communicate(timeout=120)[1]
        return process.returncode, stderr

    def test_ends_at_the_end_of_input_and_on_ctrl_c(self):
        with tempfile.TemporaryDirectory() as folder:
            cases = [
                ("end_of_input", "testsrc2=size=320x240:rate=30:duration=2", None, 0),
                ("ctrl_c", "testsrc2=size=320x240:rate=30", 2.0, 130),
            ]
            for name, source, stop_after, status in cases:
                with self.subTest(name):
                    output = os.path.join(folder, f"{name}.mkv")
                    started = time.monotonic()
                    returncode, stderr = self.run_live(source, output, stop_after)
                    seconds = time.monotonic() - started
                    self.assertEqual(returncode, status, stderr)
                    for line in stderr.strip().splitlines():  # nothing from ffmpeg
                        self.assertTrue(line.startswith("orvane-preview: "), stderr)
                    summary = stderr.strip().splitlines()[0]
                    self.assertRegex(summary, r"^orvane-preview: live  0:0\d  \d+ frames  "
                                              r"[\d.]+ fps  \d+ dropped \([\d.]+%\)$")
                    done = int(summary.split()[3])
                    self.assertGreater(done, 0)
                    self.assertGreaterEqual(seconds, 1.5)  # real time, not as fast as it can
                    width, height, frames = ffprobe(output)
                    self.assertEqual((width, height), (320, 240))
                    self.assertEqual(frames, done)


class StopTest(unittest.TestCase):
    def test_ctrl_c_finishes_the_file_and_reaps_children(self):
        """SIGINT: the frames under way are finished, the video is closed
        properly, no child process outlives the tool, status 130."""
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        with tempfile.TemporaryDirectory() as folder:
            video = os.path.join(folder, "long.mp4")
            output = os.path.join(folder, "cut.mp4")
            make_video(video, COURT, 40, 25)  # 1,000 frames
            process = subprocess.Popen([PREVIEW, f"--orvane={ORVANE}", video, output],
                                       stderr=subprocess.PIPE, text=True)
            # The encoder has its first frames once the file has a header.
            while process.poll() is None and (not os.path.exists(output)
                                              or os.path.getsize(output) == 0):
                time.sleep(0.02)
            process.send_signal(signal.SIGINT)
            stderr = process.communicate(timeout=120)[1]
            self.assertEqual(process.returncode, 130, stderr)
            self.assertIn("stopped after", stderr)
            with self.assertRaises(ChildProcessError):
                os.waitpid(-1, os.WNOHANG)  # no orphan was handed to us
            width, height, frames = ffprobe(output)
            self.assertEqual((width, height), (640, 480))
            self.assertGreater(frames, 0)
            self.assertLess(frames, 1000)


if __name__ == "__main__":
    unittest.main()
