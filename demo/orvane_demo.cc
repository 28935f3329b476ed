// Sends photos through the orvane filter in the frame protocol and writes,
// for each photo, its mask and an overlay of the mask on the photo as PNGs.
//
//   orvane_demo ORVANE OUT_DIR [--accurate] PHOTO...
#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "clients/cpp/frame_client.h"

namespace {

struct Photo {
  std::string name;  // file name without folder and extension
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// Reads a photo as RGBA; width 0 when it cannot be read.
Photo LoadPhoto(const std::string& path) {
  Photo photo;
  const size_t slash = path.find_last_of('/');
  photo.name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  photo.name = photo.name.substr(0, photo.name.find_last_of('.'));
  int channels = 0;
  stbi_uc* rgba = stbi_load(path.c_str(), &photo.width, &photo.height, &channels, 4);
  if (rgba == nullptr) return Photo{};
  photo.rgba.assign(rgba, rgba + size_t(photo.width) * size_t(photo.height) * 4);
  stbi_image_free(rgba);
  return photo;
}

// The photo with the background darkened and the people tinted by the mask,
// which is sampled at the nearest pixel when its size differs.
std::vector<uint8_t> Overlay(const Photo& photo, const orvane::host::Mask& mask) {
  std::vector<uint8_t> out(photo.rgba.size());
  for (int y = 0; y < photo.height; ++y) {
    for (int x = 0; x < photo.width; ++x) {
      const size_t mx = size_t(x) * mask.width / size_t(photo.width);
      const size_t my = size_t(y) * mask.height / size_t(photo.height);
      const int person = mask.data[my * mask.width + mx];
      const size_t i = (size_t(y) * size_t(photo.width) + size_t(x)) * 4;
      for (int c = 0; c < 3; ++c) {
        const int tint = c == 1 ? 255 : photo.rgba[i + c];
        const int lit = (photo.rgba[i + c] * 2 + tint) / 3;
        const int dim = photo.rgba[i + c] / 3;
        out[i + c] = uint8_t((lit * person + dim * (255 - person)) / 255);
      }
      out[i + 3] = 255;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ORVANE OUT_DIR [--accurate] PHOTO...\n", argv[0]);
    return 2;
  }
  const std::string out_dir = argv[2];
  orvane::host::FrameClient::Options options;
  std::vector<Photo> photos;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--accurate") == 0) {
      options.accurate = true;
      continue;
    }
    Photo photo = LoadPhoto(argv[i]);
    if (photo.width == 0) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    photos.push_back(std::move(photo));
  }

  orvane::host::FrameClient filter;
  std::string error;
  if (!filter.Start(argv[1], options, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // Requests go out on their own thread while answers come back on this one.
  std::thread writer([&] {
    for (const Photo& photo : photos) {
      if (!filter.Send(uint32_t(photo.width), uint32_t(photo.height), photo.rgba.data())) break;
    }
    filter.CloseInput();
  });

  int failures = 0;
  orvane::host::Mask mask;
  for (const Photo& photo : photos) {
    if (!filter.Receive(&mask)) {
      std::fprintf(stderr, "orvane ended before answering %s\n", photo.name.c_str());
      ++failures;
      break;
    }
    if (mask.width == 0 || mask.height == 0) {
      std::fprintf(stderr, "%s: no mask\n", photo.name.c_str());
      ++failures;
      continue;
    }
    const std::string stem = out_dir + "/" + photo.name;
    const bool saved =
        stbi_write_png((stem + "-mask.png").c_str(), int(mask.width), int(mask.height), 1,
                       mask.data.data(), int(mask.width)) != 0 &&
        stbi_write_png((stem + "-overlay.png").c_str(), photo.width, photo.height, 4,
                       Overlay(photo, mask).data(), photo.width * 4) != 0;
    if (!saved) ++failures;
    std::printf("%s: %dx%d photo, %ux%u mask -> %s-{mask,overlay}.png\n", photo.name.c_str(),
                photo.width, photo.height, mask.width, mask.height, stem.c_str());
  }
  writer.join();
  const int status = filter.Wait();
  return failures == 0 && status == 0 ? 0 : 1;
}
