// Small movies, each showing one case of the timecode lookup, with the frame
// number that the lookup must give.
#ifndef TESTS_QUORRAL_FIXTURES_H_
#define TESTS_QUORRAL_FIXTURES_H_

#include <cstdint>
#include <functional>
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

// Movies of up to a few megabytes whose content asks for much work, each with
// one usable sample behind that work: the lookup gives up on those that ask
// for more than it may do, and finds the sample in the others. Each is made
// only when a test runs it, and never kept as a file.
struct CostlyCase {
  std::string name;  // the work that it asks for
  std::function<box_writer::Bytes()> make;
  std::optional<uint32_t> frame;
};

std::vector<CostlyCase> CostlyCases();

inline void PrintTo(const CostlyCase& c, std::ostream* os) { *os << c.name; }

// Test output names a case instead of dumping its bytes.
inline void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

#endif  // TESTS_QUORRAL_FIXTURES_H_
