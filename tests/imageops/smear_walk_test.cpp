#include "imageops/smear_walk.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "imageops/falloff.h"
#include "imageops/turn_kernels.h"
#include "tests/support/environment.h"

namespace {

// A row of destinations around a source pixel in its middle, with stale
// sums, weights and alphas (some of them not numbers, some above the
// weights) that the walk adds to.
struct Row {
  static constexpr A_long kSide = 300;
  static constexpr std::size_t kSize = 2 * kSide + 1;
  std::vector<float> planes = std::vector<float>(kSize * 5);

  explicit Row(unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 2.0f);
    for (float& v : planes) v = dist(gen);
    for (std::size_t i = kSize * 3; i < kSize * 4; i += 7) planes[i] = std::numeric_limits<float>::quiet_NaN();
  }
  SmearRow sums() {
    float* p = planes.data();
    return SmearRow{p, p + kSize, p + 2 * kSize, p + 3 * kSize, p + 4 * kSize};
  }
};

struct WalkCase {
  A_long count;
  float step;
};

// Counts around every vector width (a whole number of vectors and every
// remainder), and steps that take entry j (1), stretch the table (below 1)
// or shrink it (above 1: the entries of a vector's lanes then spread over
// two, three or four vectors of the table, or more, which are gathered).
std::vector<WalkCase> walk_cases() {
  std::vector<WalkCase> cases;
  for (A_long count : {0, 1, 2, 3, 4, 5, 8, 9, 16, 17, 18, 31, 33, 63, 64, 65, 66, 250}) {
    for (float step : {1.0f, 1.0f / 0.7f, 0.3333333f, 0.9999999f, 1.0000001f, 1.9f, 2.5f, 3.6f, 5.0f}) {
      cases.push_back(WalkCase{count, step});
    }
  }
  return cases;
}

std::vector<SmearKernels> every_kernel() {
  std::size_t count = 0;
  const SmearKernels* kernels = runnable_smear_kernels(&count);
  return std::vector<SmearKernels>(kernels, kernels + count);
}

// Every instruction set that the walk was compiled for and this processor
// runs, with and without the backwards table.
TEST(SmearWalk, EveryVectorWalkGivesThePlainWalksBitsForEveryCountStepAndDirection) {
  constexpr A_long kLength = 1000;
  std::vector<float> entries(kLength), backwards(kLength);
  build_falloff_table(entries.data(), kLength);
  for (A_long i = 0; i < kLength; ++i) backwards[i] = entries[kLength - 1 - i];
  const std::vector<SmearKernels> kernels = every_kernel();
  ASSERT_EQ(std::string(kernels.back().name), "scalar");
  for (const SmearKernels& k : kernels) {
    for (const WalkCase& c : walk_cases()) {
      // Every index the walk takes stays below the count that the table allows.
      const A_long length = c.step < 1.0f ? c.count : static_cast<A_long>(static_cast<float>(c.count) * c.step) + 1;
      if (length > kLength) continue;
      for (int dir : {1, -1}) {
        // Last, the table only as long as the walk needs: its last entries
        // are read where a vector step would reach beyond them.
        // (A block of its own, so that memory checkers see a read beyond it.)
        const std::vector<float> tight(entries.begin(), entries.begin() + std::max<A_long>(1, length));
        struct Tables {
          const float* entry;
          const float* reversed;
          A_long size;
        };
        for (const Tables t : {Tables{entries.data(), backwards.data(), kLength}, Tables{entries.data(), nullptr, kLength},
                               Tables{tight.data(), nullptr, length}}) {
          const float* reversed = t.reversed;
          const SmearTable table{t.entry, reversed, t.size};
          Row plain(static_cast<unsigned>(c.count * 2 + (dir > 0 ? 1 : 0)));
          Row vector = plain;
          smear_walk_scalar(plain.sums(), Row::kSide, table, c.count, c.step, dir, 0.8f, 0.25f, -1.5f, 3.0f);
          k.walk(vector.sums(), Row::kSide, table, c.count, c.step, dir, 0.8f, 0.25f, -1.5f, 3.0f);
          EXPECT_EQ(std::memcmp(plain.planes.data(), vector.planes.data(), plain.planes.size() * sizeof(float)), 0)
              << "count " << c.count << " step " << c.step << " dir " << dir << (reversed ? "" : " no backwards table")
              << " (" << k.name << ")";
        }
      }
    }
  }
}

// The environment is read once, when the kernels are first asked for: a
// second run of this test with VYT_SCALAR_SMEAR=1 (registered in CMake)
// takes the plain loops, of the smear and of the turn; setting it later
// changes nothing.
TEST(SmearKernels, ThePlainLoopsAreChosenByTheEnvironmentAtTheStartOrByForce) {
  const char* value = getenv("VYT_SCALAR_SMEAR");
  const bool set = value != nullptr;
  const std::string saved = set ? value : "";
  const bool plain = set && !saved.empty() && saved != "0";
  const std::vector<SmearKernels> kernels = every_kernel();
  std::size_t turns = 0;
  const TurnKernels* turn = runnable_turn_kernels(&turns);
  EXPECT_EQ(smear_kernels().walk, plain ? smear_walk_scalar : kernels.front().walk);
  EXPECT_EQ(turn_kernels().rgba, plain ? turn_rgba_run_plain : turn[0].rgba);
  vyt_test::set_environment("VYT_SCALAR_SMEAR", plain ? "0" : "1");
  EXPECT_EQ(smear_kernels().walk, plain ? smear_walk_scalar : kernels.front().walk);
  EXPECT_EQ(turn_kernels().rgba, plain ? turn_rgba_run_plain : turn[0].rgba);
  vyt_test::set_environment("VYT_SCALAR_SMEAR", set ? saved.c_str() : nullptr);
  for (const SmearKernels& k : kernels) {
    force_smear_kernels(&k);
    EXPECT_EQ(smear_kernels().walk, k.walk) << k.name;
  }
  force_smear_kernels(nullptr);
  EXPECT_EQ(smear_kernels().walk, plain ? smear_walk_scalar : kernels.front().walk);
}

}  // namespace
