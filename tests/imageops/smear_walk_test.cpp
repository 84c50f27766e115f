#include "imageops/smear_walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "imageops/falloff.h"
#include "render/render_state.h"
#include "tests/support/environment.h"

namespace {

// A row of destinations around a source pixel in its middle, with stale
// sums, weights and alphas (some of them not numbers, some above the
// weights) that the walk adds to.
struct Row {
  static constexpr A_long kSide = 300;
  std::vector<float> out = std::vector<float>((2 * kSide + 1) * 4);
  std::vector<float> weights = std::vector<float>(2 * kSide + 1);

  explicit Row(unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 2.0f);
    for (float& v : out) v = dist(gen);
    for (float& v : weights) v = dist(gen);
    for (std::size_t i = 3; i < out.size(); i += 4 * 7) out[i] = std::numeric_limits<float>::quiet_NaN();
  }
  float* centre_out() { return &out[kSide * 4]; }
  float* centre_weight() { return &weights[kSide]; }
};

struct WalkCase {
  A_long count;
  float step;
};

// Counts around every vector width (a whole number of vectors and every
// remainder), and steps that take entry j (1), stretch the table (below 1)
// or shrink it (above 1).
std::vector<WalkCase> walk_cases() {
  std::vector<WalkCase> cases;
  for (A_long count : {0, 1, 2, 3, 4, 5, 8, 9, 16, 17, 18, 31, 33, 63, 64, 65, 66, 250}) {
    for (float step : {1.0f, 1.0f / 0.7f, 0.3333333f, 0.9999999f, 1.0000001f, 2.5f}) {
      cases.push_back(WalkCase{count, step});
    }
  }
  return cases;
}

TEST(SmearWalk, TheVectorWalkGivesThePlainWalksBitsForEveryCountStepAndDirection) {
  std::vector<float> table(kMaxBlurLength);
  build_falloff_table(table.data(), 1000);
  for (const WalkCase& c : walk_cases()) {
    // Every index the walk takes stays below the count that the table allows.
    const A_long length = c.step < 1.0f ? c.count : static_cast<A_long>(static_cast<float>(c.count) * c.step) + 1;
    if (length > 1000) continue;
    for (int dir : {1, -1}) {
      Row plain(static_cast<unsigned>(c.count * 2 + (dir > 0 ? 1 : 0)));
      Row vector = plain;
      force_smear_kernel(SmearKernel::scalar);
      smear_walk()(plain.centre_out(), plain.centre_weight(), table.data(), c.count, c.step, dir, 0.8f, 0.25f, -1.5f,
                   3.0f);
      force_smear_kernel(SmearKernel::vector);
      smear_walk()(vector.centre_out(), vector.centre_weight(), table.data(), c.count, c.step, dir, 0.8f, 0.25f,
                   -1.5f, 3.0f);
      force_smear_kernel(SmearKernel::automatic);
      const std::string where = "count " + std::to_string(c.count) + " step " + std::to_string(c.step) + " dir " +
                                std::to_string(dir) + " (" + smear_walk_name() + ")";
      EXPECT_EQ(std::memcmp(plain.out.data(), vector.out.data(), plain.out.size() * sizeof(float)), 0) << where;
      EXPECT_EQ(std::memcmp(plain.weights.data(), vector.weights.data(), plain.weights.size() * sizeof(float)), 0)
          << where;
    }
  }
}

TEST(SmearWalk, ThePlainWalkIsChosenByTheEnvironmentOrByForce) {
  struct Case {
    const char* env;  // nullptr: not set
    SmearKernel forced;
    bool plain;
  };
  const Case cases[] = {
      {nullptr, SmearKernel::scalar, true}, {"1", SmearKernel::automatic, true},
      {"0", SmearKernel::automatic, false}, {"", SmearKernel::automatic, false},
      {"1", SmearKernel::vector, false},
  };
  force_smear_kernel(SmearKernel::vector);
  const SmearWalk vector = smear_walk();
  for (const Case& c : cases) {
    vyt_test::set_environment("VYT_SCALAR_SMEAR", c.env);
    force_smear_kernel(c.forced);
    EXPECT_EQ(smear_walk(), c.plain ? smear_walk_scalar : vector) << (c.env ? c.env : "unset");
    EXPECT_EQ(std::string(smear_walk_name()) == "scalar", c.plain || vector == smear_walk_scalar);
  }
  vyt_test::set_environment("VYT_SCALAR_SMEAR", nullptr);
  force_smear_kernel(SmearKernel::automatic);
}

}  // namespace
