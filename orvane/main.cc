// orvane: segments the people in a stream of pictures (see frame_pipe.h and filter.h).
#include "orvane/filter.h"

int main(int argc, char** argv) {
  orvane::StartUp(argc, argv);
  return orvane::RunFrameLoop();
}
