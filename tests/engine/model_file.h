#pragma once

// The model files that the program does not embed, read at run time from the
// model folder that scripts/setup.sh fills. The targets that include this get
// that folder as ORVANE_MODEL_DIR.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvane::engine::test {

// The bytes of the model file `name` in ORVANE_MODEL_DIR; empty, with *error
// naming the file, when it cannot be read or is empty.
inline std::vector<uint8_t> ReadModelFile(const std::string& name, std::string* error) {
  const std::string path = std::string(ORVANE_MODEL_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.is_open() || in.bad() || bytes.empty()) {
    *error = "cannot read the model file " + path + ": run scripts/setup.sh to fetch it";
    bytes.clear();
  }
  return bytes;
}

}  // namespace orvane::engine::test
