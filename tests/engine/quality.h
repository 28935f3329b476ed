#pragma once

// Mask quality against trusted truth, shared by the quality test and the
// quality benchmark: whole-body people cut out by hand-steered GrabCut
// (tests/engine/data/truth_*.png), composites of them on person-free photos,
// and the measures (IoU, boundary F, leg recall, ghost level, flicker on a
// noisy still clip), a street scene whose people were boxed by hand with
// the share of each person a mask finds, and people cut by the picture's edge.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orvane/engine/segmenter.h"
#include "tests/engine/pictures.h"

namespace orvane::engine::test {

// A rectangle of pixels: [x, x + width) x [y, y + height).
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// A whole-body person cut out of a photo or a video frame.
struct Person {
  std::string name;
  Cutout cutout;  // the person's box; shape 255 inside the person
};

// The people listed in tests/engine/data/truth_people.txt; empty if a file
// cannot be read.
std::vector<Person> LoadWholeBodies();

// Pastes the cut-out scaled to `height` rows with its top-left corner at
// (x, y), alpha-blended through its shape averaged over a square of
// 2 * feather + 1 pixels; the truth takes the same alpha. Returns the pasted person's box
// within the picture (where the shape is >= 128).
Box PasteFeathered(const Cutout& cutout, int x, int y, int height, bool mirror, int feather,
                   Composite* composite);

// A composite with the boxes of its people, and the group it belongs to.
struct QualityScene {
  std::string group;  // "large", "third", "eighth", "two", "body"
  std::string name;
  Composite composite;
  std::vector<Box> people;
};

// The groups of KnownTruthScenes (head and shoulders: large, a third, an
// eighth of the height, two people), then "body": whole-body people at 1/4
// to 3/4 of the height, one to three per picture, on person-free photos.
// `body_scenes` limits how many of the latter (all when negative).
std::vector<QualityScene> QualityScenes(int width, int height, int body_scenes = -1);

// The picture sizes the whole-body composites are made at.
struct Size {
  int width, height;
};
inline constexpr Size kQualitySizes[] = {{640, 480}, {1280, 720}, {1920, 1080}, {1080, 1920}};

// Boundary F with the tolerance a share of the picture's diagonal (at least
// one pixel).
double BoundaryFAt(const Plane& mask, const Plane& truth, double share_of_diagonal);
// Share of the true mask (>= 128) in the lower 40% of `box` that the mask
// (>= 128) covers; 1 where that part is empty.
double LegRecall(const Plane& mask, const Plane& truth, const Box& box);

// The highest and the mean mask level inside a box.
struct Level {
  int max = 0;
  double mean = 0;
};
Level MaskLevel(const Plane& mask, const Box& box);

// A sample photo with regions a person segmenter should leave out.
struct GhostPhoto {
  std::string name;
  Picture picture;
  std::vector<Box> ghosts;  // in the photo's own pixels
};
// The astronaut (flag, shuttle model), basketball2 (door and wall notices),
// messi5 (ball, grass at his feet).
std::vector<GhostPhoto> LoadGhostPhotos();
// Photos without any person: the whole mask should stay low.
std::vector<GhostPhoto> LoadPersonFreePhotos();
// Paths of person-free photos of many kinds (animals, fruit, objects, rooms,
// buildings, landscapes, flowers, paintings), each to be seen at its own size.
std::vector<std::string> PersonFreeGallery();

// Adds noise as a camera's 4:2:0 video would carry it: Gaussian noise of
// strength / sqrt(3) levels on luma per pixel and on each chroma plane per
// 2x2 block, turned into RGB by BT.601 (what ffmpeg's noise=alls=strength
// does to yuv420p video). Drawn from `seed`: one seed per frame makes
// temporal noise (allf=t).
Picture AddSensorNoise(const Picture& src, int strength, uint32_t seed);

// Flicker of a mask sequence on a still scene.
struct Flicker {
  double changed = 0;  // share of pixels changing by > 32 levels, frame to frame
  double far = 0;      // share of those more than 8 px from the person's outline
};
// `masks` at one size; the person's outline is that of the sequence's mean
// mask (>= 128).
Flicker MeasureFlicker(const std::vector<Plane>& masks);

// A person boxed by hand in a street frame, head to feet over the part in view.
struct StreetPerson {
  Box box;
  std::string view;  // "whole", "hidden" (partly behind something), "edge" (cut by it)
};

// A frame of opencv-doc's vtest.avi and every person in view in it.
struct StreetFrame {
  int number = 0;  // counted from 0 at 10 frames/s
  Picture picture;
  std::vector<StreetPerson> people;
};

// The frames listed in tests/engine/data/street_people.txt with their people,
// in order, decoded from vtest.avi by ffmpeg; empty with *error set on failure.
std::vector<StreetFrame> LoadStreetFrames(std::string* error);

// Plays vtest.avi from its first frame through frame `last` (numbered as in
// StreetFrame), handing each frame's number and picture to `each` in order;
// stops early when `each` returns false. False with *error set when ffmpeg
// fails or `each` stops.
bool PlayStreetClip(int last, const std::function<bool(int, const Picture&)>& each,
                    std::string* error);

// Shares of a person's box (clipped to the mask) that the mask (>= 128)
// covers: the upper 60% (head and torso), the lower 40% (legs) and the whole.
struct BoxShare {
  double upper = 0, legs = 0, all = 0;
};
BoxShare MaskShare(const Plane& mask, const Box& box);

// A box holds background around a person: silhouettes cut by OpenCV's
// GrabCut from the 50 boxes of street_people.txt alone cover a median 56% of
// a box's upper 60% (tenth percentile 40%, least 32%) and 40% of its lower
// 40% (in the 46 where GrabCut kept the legs). A mask finds a part when it
// covers about half of that; 45 of the 50 silhouettes pass both floors.
inline constexpr double kUpperFloor = 0.28;
inline constexpr double kLegsFloor = 0.20;
// Some mask in a box: a tenth of a silhouette's median share of its whole box
// (50%), more than stray pixels at its edge.
inline constexpr double kSomeFloor = 0.05;

// The person in `box` is found whole: head and torso and legs are covered.
bool FoundWhole(const Plane& mask, const Box& box);
// Some of the person in `box` is covered.
bool FoundSome(const Plane& mask, const Box& box);

// Share of the picture where the mask is >= 128 outside every person's box,
// each box grown on every side by 10% of its width and height (hair, arms,
// what a person holds).
double FalseArea(const Plane& mask, const std::vector<Box>& people);

// A person cut by the picture's edge, in the photo they were cut out of.
struct EdgePerson {
  std::string name;
  Picture photo;
  Plane truth;  // at the photo's size; 255 inside this person and every other
                // person of the photo with a true mask
  Box box;      // the person's box, reaching the edge where they leave the photo
};

// The people listed in tests/engine/data/truth_edge_people.txt (the camera's
// photographer in skimage's camera.png, the man on the right of opencv-doc's
// basketball1.png, whose truth also holds the man on the left from
// truth_people.txt); empty with *error set on failure.
std::vector<EdgePerson> EdgeCutPeople(std::string* error);

// Runs the segmenter on one picture and returns its mask at picture size.
// Returns an empty plane and sets *error on failure.
Plane SegmentAtPictureSize(Segmenter* segmenter, const Picture& picture, std::string* error);

}  // namespace orvane::engine::test
