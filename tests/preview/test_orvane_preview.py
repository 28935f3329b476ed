"""orvane-preview end to end, on sample photos and on videos made with ffmpeg
here (ORVANE_PREVIEW: the tool; ORVANE_PROGRAM: the orvane it runs)."""

import ctypes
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


def make_video(path, photo, seconds, rate):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-loop", "1", "-i", photo, "-t", str(seconds),
                    "-r", str(rate), "-pix_fmt", "yuv420p", path], check=True)


class PreviewTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.video = os.path.join(cls.dir.name, "messi.mp4")
        make_video(cls.video, MESSI, 1, 10)  # 10 frames

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def out(self, name):
        return os.path.join(self.dir.name, name)

    def test_outputs(self):
        """Picture and video outputs: the picture and its mask side by side,
        every frame of a video, only the first when the output is a picture."""
        cases = [
            ("photo_to_png", MESSI, "photo.png", [], (1096, 342, 1)),
            ("photo_to_jpeg_accurate", MESSI, "photo.jpg", ["--accurate"], (1096, 342, 1)),
            ("video_to_mp4", self.video, "video.mp4", [], (1096, 342, 10)),
            ("video_to_mkv_colour", self.video, "video.mkv", ["--color=00b140"], (1096, 342, 10)),
            ("video_to_png_first_frame", self.video, "first.png", [], (1096, 342, 1)),
        ]
        for name, source, output, options, expected in cases:
            with self.subTest(name):
                result = preview(*options, source, self.out(output))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")  # no progress bar without a terminal
                self.assertEqual(ffprobe(self.out(output)), expected)

    def test_backgrounds_and_mask(self):
        """The crowd in the top left corner is background: it takes the new
        colour, or keeps its own colours blurred; the mask beside it is black
        there and white on the player's shirt."""
        width, height = 548, 342
        original = rgb_pixels(MESSI)
        corner = original[(2 * width + 2) * 3:(2 * width + 2) * 3 + 3]
        cases = [
            ("colour", ["--color=#00b140"], bytes([0x00, 0xB1, 0x40])),
            ("picture", [f"--image={COURT}"], None),
            ("blur", ["--blur"], None),
        ]
        for name, options, corner_colour in cases:
            with self.subTest(name):
                output = self.out(f"{name}.png")
                result = preview(*options, MESSI, output)
                self.assertEqual(result.returncode, 0, result.stderr)
                pixels = rgb_pixels(output)

                def at(x, y):
                    start = (y * 2 * width + x) * 3
                    return pixels[start:start + 3]

                if corner_colour is not None:
                    for got, want in zip(at(2, 2), corner_colour):
                        self.assertAlmostEqual(got, want, delta=3)
                else:
                    self.assertNotEqual(at(2, 2), corner)
                self.assertLess(at(width + 2, 2)[0], 30)  # mask: background
                self.assertGreater(at(width + 230, 150)[0], 200)  # mask: the shirt
                self.assertEqual(len(pixels), 2 * width * height * 3)

    def test_failures(self):
        cases = [
            ("no_arguments", [], 2, "give an INPUT and an OUTPUT"),
            ("missing_input", [self.out("nothing.mp4"), self.out("x.mp4")], 1, "cannot read"),
            ("not_media", [__file__, self.out("x.png")], 1, "cannot read"),
            ("output_is_input", [self.video, self.video], 1, "overwrite the input"),
            ("bad_colour", ["--color=purple", MESSI, self.out("x.png")], 2, "--color"),
            ("missing_orvane", ["--orvane=/nonexistent/orvane", MESSI, self.out("x.png")], 1,
             "cannot start /nonexistent/orvane"),
        ]
        for name, args, status, message in cases:
            with self.subTest(name):
                result = preview(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)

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
        self.assertIn(b"fps", drawn)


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
            self.assertEqual((width, height), (1280, 480))
            self.assertGreater(frames, 0)
            self.assertLess(frames, 1000)


if __name__ == "__main__":
    unittest.main()
