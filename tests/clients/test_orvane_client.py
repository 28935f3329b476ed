"""The Python client against the real orvane (its path in ORVANE_PROGRAM)."""

import os
import unittest

from orvane_client import FrameClient

ORVANE = os.environ["ORVANE_PROGRAM"]

MIXED_SIZES = [(640, 480), (1, 1), (300, 200), (480, 640), (4096, 1),
               (1, 4096), (33, 17), (1280, 720), (2, 2), (640, 480)]


def picture(width, height):
    size = width * height * 4
    return (bytes(range(0, 256, 7)) * (size // 37 + 1))[:size]


class MaskSizes:
    def assert_mask_for(self, mask, size, accurate):
        """The picture's own size with --accurate, else its aspect ratio with a
        long side of at most 512."""
        self.assertIsNotNone(mask)
        self.assertEqual(len(mask.data), mask.width * mask.height)
        width, height = size
        if accurate:
            self.assertEqual((mask.width, mask.height), size)
            return
        scale = min(1.0, 512 / max(width, height))
        self.assertAlmostEqual(mask.width, width * scale, delta=1)
        self.assertAlmostEqual(mask.height, height * scale, delta=1)


class ConversationTest(MaskSizes, unittest.TestCase):
    CASES = [
        ("lock_step_balanced", False, 0, MIXED_SIZES),
        ("lock_step_accurate", True, 0, MIXED_SIZES),
        ("one_ahead_accurate", True, 1, MIXED_SIZES),
        ("three_ahead_balanced", False, 3, MIXED_SIZES),
        ("ahead_of_all_hd", False, 8, [(1920, 1080)] * 6),
    ]

    def test_answers_come_in_order(self):
        for name, accurate, ahead, sizes in self.CASES:
            with self.subTest(name), \
                    FrameClient(ORVANE, accurate=accurate, send_ahead=ahead) as orvane:
                received = 0
                for sent, size in enumerate(sizes):
                    self.assertTrue(orvane.send(*size, picture(*size)))
                    if sent - received >= ahead:
                        self.assert_mask_for(orvane.receive(), sizes[received], accurate)
                        received += 1
                orvane.close_input()
                for size in sizes[received:]:
                    self.assert_mask_for(orvane.receive(), size, accurate)
                self.assertIsNone(orvane.receive())
                self.assertEqual(orvane.wait(), 0)


class EarlyCloseTest(MaskSizes, unittest.TestCase):
    def test_pictures_sent_before_close_are_answered(self):
        for ahead in (0, 4):
            with self.subTest(ahead=ahead), FrameClient(ORVANE, send_ahead=ahead) as orvane:
                for _ in range(3):
                    self.assertTrue(orvane.send(64, 48, picture(64, 48)))
                orvane.close_input()
                self.assertFalse(orvane.send(64, 48, picture(64, 48)))
                for _ in range(3):
                    self.assert_mask_for(orvane.receive(), (64, 48), False)
                self.assertIsNone(orvane.receive())
                self.assertEqual(orvane.wait(), 0)

    def test_wait_without_reading_ends(self):
        """Answers larger than a pipe holds, never read: nothing stays blocked.
        In lock-step one picture is all a host may send before it reads."""
        hd = picture(1920, 1080)
        for ahead in (0, 4):
            with self.subTest(ahead=ahead):
                orvane = FrameClient(ORVANE, accurate=True, send_ahead=ahead)
                for _ in range(max(1, ahead)):
                    self.assertTrue(orvane.send(1920, 1080, hd))
                self.assertEqual(orvane.wait(), 0)


class BadSizeTest(MaskSizes, unittest.TestCase):
    CASES = [
        ("zero_width", (0, 5), 0),
        ("zero_height", (5, 0), 2),
        ("too_wide", (4097, 1), 0),
        ("too_tall", (1, 4097), 2),
        ("huge_lock_step", (5000, 5000), 0),  # 100 MB never read: the write fails
        ("huge_ahead", (5000, 5000), 2),
    ]

    def test_filter_ends_with_status_two(self):
        for name, (width, height), ahead in self.CASES:
            with self.subTest(name), FrameClient(ORVANE, send_ahead=ahead) as orvane:
                self.assertTrue(orvane.send(32, 32, picture(32, 32)))
                self.assert_mask_for(orvane.receive(), (32, 32), False)
                orvane.send(width, height, bytes(width * height * 4))
                self.assertIsNone(orvane.receive())
                self.assertEqual(orvane.wait(), 2)


class MisuseTest(unittest.TestCase):
    def test_missing_program_raises(self):
        with self.assertRaises(OSError):
            FrameClient("/nonexistent/orvane")

    def test_picture_of_the_wrong_length_is_refused(self):
        with FrameClient(ORVANE) as orvane:
            with self.assertRaises(ValueError):
                orvane.send(2, 2, bytes(15))
            orvane.close_input()
            self.assertIsNone(orvane.receive())
            self.assertEqual(orvane.wait(), 0)


if __name__ == "__main__":
    unittest.main()
