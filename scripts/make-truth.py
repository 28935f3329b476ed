#!/usr/bin/python3
"""Makes the true masks of people for the engine's quality tests.

Each person is cut out of a Debian sample photo (opencv-doc, python3-skimage)
or a frame of opencv-doc's vtest.avi with OpenCV's GrabCut, started from a box
around the person and steered by correction strokes (sure person / sure
background) chosen by looking at the overlays this script writes. Fixed
strokes, a fixed iteration count and a fixed random seed make the result the
same on every run.

Writes into tests/engine/data/:
  truth_<name>.png   a whole-body person's mask over its box (255 person,
                     0 background) for photos the tests read at run time; for
                     video frames an RGBA cut-out of the box (alpha = mask),
                     since the tests do not decode video.
  truth_people.txt   one line per whole-body person: name, source, box x y w h.
  truth_edge_people.txt
                     the same for people cut by the picture's edge (their box
                     reaches it), kept apart so that they are not pasted as
                     whole bodies into composites.
  <name>.png         a shape: the mask over a fixed part of its photo (the
                     person's cut-out cleared outside that part), for tests
                     that paste the photo's pixels inside it.
With --overlay DIR it also writes DIR/<name>.png: the photo with the mask's
outside darkened and its outline in red, to check each cut-out by eye.

Needs python3-opencv and ffmpeg (for the video frames).
"""

import argparse
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

PHOTO_DIR = "/usr/share/doc/opencv-doc/examples/data"
SKIMAGE_DIR = "/usr/lib/python3/dist-packages/skimage/data"
ITERATIONS = 8
UPSCALE_BELOW = 200  # boxes shorter than this are cut at 4x for finer edges

# name, source (photo file, "skimage/" photo file or vtest.avi@frame), box
# (x, y, w, h), strokes.
# A stroke is (label, kind, points, thickness): label "fg" (sure person) or
# "bg" (sure background); kind "line" (a polyline through the points), "rect"
# (filled, two corners) or "poly" (a filled polygon); points in source-picture
# pixels.
PEOPLE = [
    ("basketball1_left", "basketball1.png", (28, 76, 140, 404), [
        ("fg", "line", [(85, 105), (85, 200), (88, 290), (70, 380), (60, 460)], 6),
        ("fg", "line", [(88, 290), (112, 380), (125, 455)], 6),
        ("fg", "line", [(55, 474), (72, 474)], 4),  # shoes
        ("fg", "line", [(118, 458), (145, 464)], 4),
        ("fg", "line", [(60, 160), (45, 230)], 5),
        ("fg", "line", [(85, 200), (125, 170), (145, 155)], 4),
        ("bg", "rect", [(118, 90), (168, 148)], 0),   # the ball
        ("bg", "rect", [(148, 200), (168, 300)], 0),
        ("bg", "rect", [(28, 76), (60, 125)], 0),
        ("bg", "rect", [(108, 76), (168, 92)], 0),
        ("fg", "line", [(64, 110), (66, 97), (75, 90), (90, 89), (99, 102)], 3),  # dark hair
        ("bg", "poly", [(91, 340), (96, 340), (103, 385), (106, 440), (106, 470), (84, 470),
                        (74, 440), (80, 385)], 0),  # between the legs
    ]),
    ("messi5", "messi5.jpg", (60, 55, 405, 285), [
        ("fg", "line", [(232, 90), (240, 150), (260, 220), (290, 240), (350, 250), (400, 258), (440, 270)], 6),
        ("fg", "line", [(260, 220), (240, 280), (275, 325)], 6),
        ("fg", "line", [(80, 95), (160, 120), (210, 135)], 4),
        ("fg", "line", [(290, 135), (320, 155), (360, 165)], 4),
        ("fg", "line", [(424, 262), (440, 268), (452, 281)], 4),  # shoes
        ("fg", "line", [(258, 328), (280, 326), (302, 322)], 4),
        ("bg", "rect", [(330, 285), (392, 336)], 0),  # the ball
        ("bg", "rect", [(60, 150), (150, 340)], 0),
        ("bg", "rect", [(60, 55), (200, 90)], 0),
        ("bg", "rect", [(300, 55), (465, 120)], 0),
        ("bg", "rect", [(380, 180), (465, 240)], 0),
        ("bg", "rect", [(300, 290), (330, 340)], 0),
    ]),
    ("vtest_stride", "vtest.avi@400", (683, 296, 66, 120), [
        ("fg", "line", [(718, 305), (717, 355)], 3),
        ("fg", "line", [(714, 362), (697, 400)], 3),
        ("fg", "line", [(722, 362), (736, 402)], 3),
        ("bg", "poly", [(716, 374), (712, 386), (709, 414), (726, 414), (724, 386)], 0),
    ]),
    ("vtest_standing", "vtest.avi@600", (634, 298, 44, 120), [
        ("fg", "line", [(658, 314), (659, 360), (660, 402)], 3),
        ("fg", "line", [(649, 408), (659, 410)], 2),  # shoes
    ]),
    ("vtest_black", "vtest.avi@500", (610, 270, 34, 108), [
        ("fg", "line", [(626, 282), (627, 330), (626, 368)], 3),
    ]),
    ("vtest_red", "vtest.avi@500", (300, 182, 36, 88), [
        ("fg", "line", [(320, 192), (320, 230), (320, 258)], 3),
    ]),
    ("vtest_walker", "vtest.avi@300", (310, 204, 40, 96), [
        ("fg", "line", [(328, 216), (329, 250), (332, 290)], 3),
    ]),
]

# People cut by the picture's edge, as PEOPLE; the box reaches the edge where
# the person leaves the picture. Held objects are background, as the ball is
# for basketball1_left.
EDGE_PEOPLE = [
    # Bent over his camera, cut by the left and bottom edges. The camera, the
    # tripod and its pan handle are background; the hand on the camera shows
    # only beside the tripod's column and is kept by its stroke.
    ("camera_photographer", "skimage/camera.png", (0, 60, 336, 452), [
        ("fg", "line", [(205, 80), (212, 130), (190, 200), (150, 280), (90, 380), (50, 500)], 6),
        ("fg", "line", [(20, 300), (150, 300), (250, 285)], 6),
        ("fg", "line", [(215, 130), (238, 148), (244, 172), (232, 190)], 3),  # the face
        ("fg", "line", [(176, 178), (180, 196)], 3),  # the collar
        ("fg", "line", [(322, 182), (325, 214)], 4),  # the hand on the camera
        ("fg", "line", [(282, 228), (262, 280)], 4),  # the forearm
        ("fg", "line", [(299, 257), (299, 277)], 1),  # the sleeve beside the column
        ("bg", "poly", [(245, 214), (262, 214), (263, 223), (249, 246), (247, 246), (245, 232)], 0),
        ("bg", "poly", [(257, 139), (323, 137), (323, 168), (311, 177), (262, 181)], 0),  # the camera
        ("bg", "rect", [(272, 182), (306, 200)], 0),  # its mount
        ("bg", "line", [(293, 200), (293, 492)], 8),  # the tripod's column
        ("bg", "rect", [(278, 313), (312, 342)], 0),  # the pan head
        ("bg", "line", [(306, 304), (336, 299)], 5),  # the pan handle
        ("bg", "line", [(288, 338), (236, 508)], 6),  # the legs
        ("bg", "line", [(302, 336), (336, 398)], 6),
        ("bg", "line", [(242, 486), (296, 481)], 5),  # the spreader
    ]),
    # Catching, cut by the right and bottom edges. The black picture frame
    # behind his hands and the chair behind him are background.
    ("basketball1_right", "basketball1.png", (436, 20, 204, 460), [
        ("fg", "line", [(560, 50), (560, 120), (570, 200), (570, 300), (570, 400), (560, 470)], 6),
        ("fg", "line", [(530, 42), (595, 42)], 3),  # hair
        ("fg", "line", [(525, 76), (522, 96), (530, 114)], 3),  # the face
        ("fg", "line", [(505, 300), (485, 290), (470, 279)], 3),  # the forearm
        ("fg", "line", [(445, 236), (465, 246)], 4),  # the hands
        ("fg", "line", [(500, 470), (600, 470)], 4),  # shorts
        ("fg", "line", [(620, 200), (620, 400)], 6),
        ("fg", "line", [(510, 392), (508, 436)], 3),  # the shirt beside the chair
        ("bg", "rect", [(436, 20), (505, 195)], 0),
        ("bg", "rect", [(622, 20), (640, 125)], 0),  # the door frame
        ("bg", "poly", [(606, 124), (640, 124), (640, 164), (630, 160), (622, 154), (613, 143),
                        (607, 131)], 0),  # the wall and door frame beyond his back
        ("bg", "poly", [(462, 199), (505, 199), (503, 212), (499, 212), (498, 268), (490, 268),
                        (480, 255), (468, 236), (463, 215)], 0),  # the frame beyond the forearm
        ("bg", "poly", [(479, 378), (503, 378), (503, 383), (497, 383), (497, 430), (484, 440),
                        (479, 440)], 0),  # the chair's frame
        ("bg", "poly", [(438, 280), (455, 282), (488, 318), (494, 340), (494, 378), (478, 384),
                        (478, 470), (468, 470), (455, 440), (445, 380), (438, 320)], 0),  # the chair
    ]),
]

# Shapes: name, source, box, kept part (x, y, w, h) written out, strokes.
SHAPES = [
    # The head and shoulders in the top 340 rows, cut below the shoulders so
    # that the helmet held lower down is not part of it. The box reaches the
    # photo's bottom so that no orange of the suit is taken for background.
    ("astronaut_shape", "skimage/astronaut.png", (14, 6, 364, 506), (0, 0, 512, 340), [
        ("fg", "line", [(225, 40), (225, 150), (215, 230), (200, 330), (150, 450)], 6),
        ("fg", "line", [(60, 330), (150, 270), (300, 275), (345, 320)], 6),
        ("fg", "poly", [(125, 200), (140, 165), (182, 160), (255, 185), (292, 230), (288, 260),
                        (240, 272), (178, 258), (130, 225)], 0),  # the collar ring and inside it
        ("fg", "line", [(126, 176), (123, 192), (120, 205)], 3),  # the ring's rim and its latch
        ("fg", "line", [(116, 188), (117, 204)], 4),
        ("fg", "line", [(349, 286), (353, 300), (357, 320), (360, 332)], 2),  # the sleeve's pale edge
        ("bg", "poly", [(285, 512), (290, 400), (330, 355), (400, 345), (378, 512)], 0),  # the helmet
    ]),
]


def read_source(source, cache):
    """Returns the BGR picture named by source (a photo or vtest.avi@frame)."""
    if source in cache:
        return cache[source]
    if "@" in source:
        video, frame = source.split("@")
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "frame.png")
            subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", os.path.join(PHOTO_DIR, video),
                            "-vf", "select=eq(n\\,%d)" % int(frame), "-vsync", "0", "-frames:v", "1",
                            out], check=True)
            picture = cv2.imread(out)
    elif source.startswith("skimage/"):
        picture = cv2.imread(os.path.join(SKIMAGE_DIR, source[len("skimage/"):]))
    else:
        picture = cv2.imread(os.path.join(PHOTO_DIR, source))
    if picture is None:
        sys.exit("cannot read " + source)
    cache[source] = picture
    return picture


def cut(picture, box, strokes, keep=None):
    """GrabCut inside box with the strokes; returns the box's mask (0/255).

    With keep (x, y, w, h) the cut-out is cleared outside that part of the
    picture before its largest connected part is taken and its holes filled.
    """
    x, y, w, h = box
    scale = 4 if h < UPSCALE_BELOW else 1
    # Margin around the box so GrabCut learns the background from outside it.
    m = max(8, h // 8)
    x0, y0 = max(0, x - m), max(0, y - m)
    x1, y1 = min(picture.shape[1], x + w + m), min(picture.shape[0], y + h + m)
    region = picture[y0:y1, x0:x1]
    if scale > 1:
        region = cv2.resize(region, None, fx=scale, fy=scale, interpolation=cv2.INTER_CUBIC)
    mask = np.full(region.shape[:2], cv2.GC_BGD, np.uint8)
    inner = ((x - x0) * scale, (y - y0) * scale, w * scale, h * scale)
    mask[inner[1]:inner[1] + inner[3], inner[0]:inner[0] + inner[2]] = cv2.GC_PR_BGD
    # A first pass from the box alone, then the strokes on top of its result.
    bgd, fgd = np.zeros((1, 65), np.float64), np.zeros((1, 65), np.float64)
    cv2.setRNGSeed(0)
    cv2.grabCut(region, mask, inner, bgd, fgd, ITERATIONS, cv2.GC_INIT_WITH_RECT)

    def local(p):
        return ((p[0] - x0) * scale, (p[1] - y0) * scale)

    for label, kind, points, thickness in strokes:
        value = cv2.GC_FGD if label == "fg" else cv2.GC_BGD
        if kind == "rect":
            cv2.rectangle(mask, local(points[0]), local(points[1]), int(value), -1)
        elif kind == "poly":
            cv2.fillPoly(mask, [np.array([local(p) for p in points], np.int32)], int(value))
        else:
            pts = np.array([local(p) for p in points], np.int32)
            cv2.polylines(mask, [pts], False, int(value), thickness * scale)
    # Outside the box is background whatever the strokes say.
    outside = np.ones(mask.shape, bool)
    outside[inner[1]:inner[1] + inner[3], inner[0]:inner[0] + inner[2]] = False
    mask[outside] = cv2.GC_BGD
    cv2.setRNGSeed(0)
    cv2.grabCut(region, mask, None, bgd, fgd, ITERATIONS, cv2.GC_INIT_WITH_MASK)
    person = np.where((mask == cv2.GC_FGD) | (mask == cv2.GC_PR_FGD), 255, 0).astype(np.uint8)
    if keep is not None:
        kx, ky = local((keep[0], keep[1]))
        kept = np.zeros_like(person)
        kept[max(0, ky):ky + keep[3] * scale, max(0, kx):kx + keep[2] * scale] = \
            person[max(0, ky):ky + keep[3] * scale, max(0, kx):kx + keep[2] * scale]
        person = kept
    # Keep the largest connected part and any part a sure-person stroke lies
    # in (a hand seen only beside something in front of the arm), and fill
    # their holes smaller than 1% of them.
    count, labels, stats, _ = cv2.connectedComponentsWithStats(person, connectivity=8)
    if count > 1:
        largest = 1 + int(np.argmax(stats[1:, cv2.CC_STAT_AREA]))
        kept = np.zeros(count, bool)
        kept[largest] = True
        kept[np.unique(labels[(mask == cv2.GC_FGD) & (person > 0)])] = True
        kept[0] = False
        person = np.where(kept[labels], 255, 0).astype(np.uint8)
    holes = 255 - person
    count, labels, stats, _ = cv2.connectedComponentsWithStats(holes, connectivity=4)
    area = int(np.count_nonzero(person))
    for i in range(1, count):
        sx, sy, sw, sh, sa = stats[i]
        touches = sx == 0 or sy == 0 or sx + sw == holes.shape[1] or sy + sh == holes.shape[0]
        if not touches and sa < area // 100:
            person[labels == i] = 255
    if scale > 1:
        person = cv2.resize(person, None, fx=1.0 / scale, fy=1.0 / scale, interpolation=cv2.INTER_AREA)
        person = np.where(person >= 128, 255, 0).astype(np.uint8)
    bx, by = x - x0, y - y0
    return person[by:by + h, bx:bx + w]


def overlay(picture, box, person):
    """The picture with the outside of the mask darkened and its outline red."""
    x, y, w, h = box
    full = np.zeros(picture.shape[:2], np.uint8)
    full[y:y + h, x:x + w] = person
    shown = picture.copy()
    shown[full == 0] = (shown[full == 0] * 0.35).astype(np.uint8)
    contours, _ = cv2.findContours(full, cv2.RETR_LIST, cv2.CHAIN_APPROX_NONE)
    cv2.drawContours(shown, contours, -1, (0, 0, 255), 1)
    cv2.rectangle(shown, (x, y), (x + w - 1, y + h - 1), (255, 128, 0), 1)
    pad = max(10, h // 6)
    crop = shown[max(0, y - pad):y + h + pad, max(0, x - pad):x + w + pad]
    zoom = max(1, 400 // crop.shape[0])
    return cv2.resize(crop, None, fx=zoom, fy=zoom, interpolation=cv2.INTER_NEAREST)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--out", default=os.path.join(root, "tests", "engine", "data"))
    parser.add_argument("--overlay", help="directory for the overlays to check by eye")
    parser.add_argument("--only", help="make only this person")
    args = parser.parse_args()
    cache = {}
    lines = {"truth_people.txt": [], "truth_edge_people.txt": []}
    listed = [(p, "truth_people.txt") for p in PEOPLE] + [(p, "truth_edge_people.txt") for p in EDGE_PEOPLE]
    for (name, source, box, strokes), listing in listed:
        x, y, w, h = box
        lines[listing].append("%s %s %d %d %d %d" % (name, source, x, y, w, h))
        if args.only and name != args.only:
            continue
        picture = read_source(source, cache)
        person = cut(picture, box, strokes)
        out = os.path.join(args.out, "truth_%s.png" % name)
        if "@" in source:
            rgba = cv2.cvtColor(picture[y:y + h, x:x + w], cv2.COLOR_BGR2BGRA)
            rgba[:, :, 3] = person
            cv2.imwrite(out, rgba, [cv2.IMWRITE_PNG_COMPRESSION, 9])
        else:
            cv2.imwrite(out, person, [cv2.IMWRITE_PNG_COMPRESSION, 9, cv2.IMWRITE_PNG_BILEVEL, 1])
        if args.overlay:
            os.makedirs(args.overlay, exist_ok=True)
            cv2.imwrite(os.path.join(args.overlay, name + ".png"), overlay(picture, box, person))
        print("%-18s %5.1f%% of its box" % (name, 100.0 * np.count_nonzero(person) / person.size))
    for name, source, box, keep, strokes in SHAPES:
        if args.only and name != args.only:
            continue
        picture = read_source(source, cache)
        x, y, w, h = box
        full = np.zeros(picture.shape[:2], np.uint8)
        full[y:y + h, x:x + w] = cut(picture, box, strokes, keep)
        kx, ky, kw, kh = keep
        shape = full[ky:ky + kh, kx:kx + kw]
        cv2.imwrite(os.path.join(args.out, name + ".png"), shape,
                    [cv2.IMWRITE_PNG_COMPRESSION, 9, cv2.IMWRITE_PNG_BILEVEL, 1])
        if args.overlay:
            os.makedirs(args.overlay, exist_ok=True)
            cv2.imwrite(os.path.join(args.overlay, name + ".png"), overlay(picture, keep, shape))
        print("%-18s %5.1f%% of its part" % (name, 100.0 * np.count_nonzero(shape) / shape.size))
    if not args.only:
        for listing, rows in lines.items():
            with open(os.path.join(args.out, listing), "w") as f:
                f.write("# name source x y w h (made by scripts/make-truth.py)\n")
                f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
