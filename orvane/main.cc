// orvane: segments the people in a stream of pictures (see frame_pipe.h and frame_loop.h).
#include "orvane/frame_loop.h"

int main(int argc, char** argv) {
  orvane::StartUp(argc, argv);
  return orvane::RunFrameLoop();
}
