// The start timecode lookup.
#ifndef QUORRAL_SOURCES_APP_QUORRAL_H_
#define QUORRAL_SOURCES_APP_QUORRAL_H_

#include <cstdint>
#include <filesystem>
#include <optional>

// The frame number held in the first usable timecode sample of the media file
// at from, walking its timecode tracks in file order and each one's samples
// in stored order; none when there is no usable sample.
std::optional<uint32_t> quorral(const std::filesystem::path& from);

#endif  // QUORRAL_SOURCES_APP_QUORRAL_H_
