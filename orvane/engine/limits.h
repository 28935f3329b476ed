#pragma once

namespace orvane::engine {

// Largest picture side, in pixels, that the frame protocol accepts and the
// engine sizes its buffers for. Hosts such as the preview tool scale larger
// pictures down to it.
inline constexpr int kMaxPictureSide = 4096;

}  // namespace orvane::engine
