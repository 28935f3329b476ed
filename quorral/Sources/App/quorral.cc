#include "quorral/Sources/App/quorral.h"

#include <array>

#include "quorral/Sources/App/asset.h"
#include "quorral/Sources/App/bytes.h"

namespace {

using media::FourCC;
using media::MakeFourCC;

// Timecode sample formats: a 64-bit and a 32-bit big-endian frame number.
constexpr FourCC kTimecode64 = MakeFourCC("tc64");
constexpr FourCC kTimecode32 = MakeFourCC("tmcd");

// The frame number of one timecode sample, or none when it is unusable: no
// format description, another format, data shorter than the frame number, or
// a 64-bit frame number that does not fit in 32 bits.
std::optional<uint32_t> FrameNumber(const media::Sample& sample) {
  if (!sample.format_description) return std::nullopt;
  std::array<uint8_t, 8> bytes;
  const FourCC subtype = sample.format_description->media_subtype;
  if (subtype == kTimecode64) {
    if (!sample.data.CopyBytes(bytes)) return std::nullopt;
    const uint64_t frame = media::LoadBigEndian64(bytes, 0);
    if (frame > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(frame);
  }
  if (subtype == kTimecode32) {
    if (!sample.data.CopyBytes(std::span(bytes).first<4>())) return std::nullopt;
    return media::LoadBigEndian32(bytes, 0);
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint32_t> quorral(const std::filesystem::path& from) {
  // A file can describe billions of samples, chunks or boxes in a few bytes:
  // once it has caused all the work that the media layer allows, it is taken
  // to hold no usable timecode.
  media::Asset asset(from);
  for (const media::Track& track : asset.tracks()) {
    if (track.media_type != media::kMediaTypeTimecode) continue;
    std::optional<media::TrackReader> reader = media::TrackReader::Create(asset, track);
    if (reader) {
      while (const std::optional<media::Sample> sample = reader->NextSample()) {
        if (const std::optional<uint32_t> frame = FrameNumber(*sample)) return frame;
      }
    }
    if (asset.budget_spent()) return std::nullopt;
  }
  return std::nullopt;
}
