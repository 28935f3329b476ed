// Small movies, each showing one case of the timecode lookup, with the frame
// number that the lookup must give.
#ifndef TESTS_QUORRAL_FIXTURES_H_
#define TESTS_QUORRAL_FIXTURES_H_

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/quorral/box_writer.h"

struct LookupCase {
  std::string name;  // the case or fault it shows
  box_writer::Bytes file;
  std::optional<uint32_t> frame;
};

std::vector<LookupCase> LookupCases();

// Test output names a case instead of dumping its bytes.
inline void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

#endif  // TESTS_QUORRAL_FIXTURES_H_
