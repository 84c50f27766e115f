/*
 * Tests the shape analysis, which joins marked pixels that touch along rows or columns into shapes
 * and gives each shape a record of area, top row, center row and half height. Scene carries the
 * data: a picture or pattern fills its image, analyze() runs the per-pixel form, and the test
 * reads the records back through the buffer that the render state points to. A second form works
 * on row spans and keeps runs, which shape_row() turns into records until give_back() releases
 * them. Results are held against hand-worked records and against the neighbour_lists analysis. The
 * memory tests make handle calls fail or throw and check that the books still balance.
 */
#include "imageops/shapes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/imageops/neighbour_list_shapes.h"
#include "tests/support/test_memory.h"

namespace {

// A written record has an area of at least 1, as it counts pixels, so -7 cannot be mistaken for a
// result.
constexpr ShapeInfo kUntouched{-7.0f, -7.0f, -7.0f, -7.0f};

// Exact float comparison is enough because the expected values are small whole numbers. A NaN in
// any field makes the records unequal, even against themselves.
bool same(const ShapeInfo& a, const ShapeInfo& b) {
  return a.area == b.area && a.top_row == b.top_row && a.center_row == b.center_row && a.half_height == b.half_height;
}

std::string show(const ShapeInfo& r) {
  return "{" + std::to_string(r.area) + ", " + std::to_string(r.top_row) + ", " + std::to_string(r.center_row) +
         ", " + std::to_string(r.half_height) + "}";
}

// A working image with its shape records, every record preset to kUntouched
// so that a write shows.
struct Scene {
  // The cast comes before the multiplications so that they are done in std::size_t and not in
  // A_long.
  Scene(A_long w, A_long h)
      : width(w), height(h), image(static_cast<std::size_t>(w) * h * 4, 0.0f),
        info(static_cast<std::size_t>(w) * h, kUntouched), state(std::make_unique<RenderState>()) {
    // Above the 0.0001 threshold, so the analysis runs unless a test overrides the settings.
    state->size_variation = 1.0f;
    // No pixel count is negative, so a value still at -3 shows that the largest area was not
    // written.
    state->max_shape_area = -3.0f;
    // Points into this Scene's own vector. Moving a Scene hands over the vector's buffer, so the
    // pointer stays good; resizing info would break it.
    state->shape_info = info.data();
  }

  // Rows of a picture: '.' is transparent, any other character opaque.
  static Scene from(const std::vector<std::string>& rows) {
    // The first row sets the width, so rows must not be empty and no row may be shorter than the
    // first; the loop below indexes without checks.
    Scene s(static_cast<A_long>(rows[0].size()), static_cast<A_long>(rows.size()));
    for (A_long y = 0; y < s.height; ++y) {
      for (A_long x = 0; x < s.width; ++x) {
        if (rows[y][x] != '.') s.alpha(x, y) = 1.0f;
      }
    }
    return s;
  }

  // Four floats per pixel, row after row, with alpha last. In a picture 3 wide, pixel (1, 10) has
  // its alpha at (10 * 3 + 1) * 4 + 3 = 127.
  float& alpha(A_long x, A_long y) { return image[(static_cast<std::size_t>(y) * width + x) * 4 + 3]; }
  const ShapeInfo& record(A_long x, A_long y) const { return info[static_cast<std::size_t>(y) * width + x]; }
  bool untouched() const {
    for (const ShapeInfo& r : info) {
      if (!same(r, kUntouched)) return false;
    }
    return true;
  }

  PF_Err analyze(const HandleMemory& memory) { return analyze_shapes(memory, image.data(), width, height, *state); }

  A_long width;
  A_long height;
  std::vector<float> image;
  std::vector<ShapeInfo> info;
  // The unique_ptr also makes Scene move-only, which rules out a copy whose state would point at
  // the records of the first one.
  std::unique_ptr<RenderState> state;
};

// A picture whose letters name shapes, with the record every pixel of each
// letter must carry.
struct PictureCase {
  const char* name;
  std::vector<std::string> rows;
  // Needs an entry for each letter used in rows, since the lookup is by at(), which throws for an
  // unknown key. '.' needs none.
  std::map<char, ShapeInfo> records;
  float max_area;
};

TEST(AnalyzeShapes, RecordsOfEveryShapePixel) {
  // The center is the truncated mean of the first and last row, and the half height is the last
  // row minus the center: rows 2 to 5 give (2 + 5) / 2 = 3 and 5 - 3 = 2. A shape within a single
  // row carries the numbers that a last row of 0 would give: row 10 gives 10 / 2 = 5 and 0 - 5 =
  // -5.
  const std::vector<PictureCase> cases = {
      {"single pixel in row 10",
       {"...", "...", "...", "...", "...", "...", "...", "...", "...", "...", ".a.", "..."},
       {{'a', {1, 10, 5, -5}}},
       1},
      {"single pixel in row 0", {"a..", "..."}, {{'a', {1, 0, 0, 0}}}, 1},
      {"vertical line in rows 4 to 6",
       {"...", "...", "...", "...", ".a.", ".a.", ".a.", "..."},
       {{'a', {3, 4, 5, 1}}},
       3},
      {"shape over rows 2 to 5",
       {"....", "....", ".aa.", "aaa.", "..a.", ".aaa", "...."},
       {{'a', {9, 2, 3, 2}}},
       9},
      {"corner contact makes two shapes",
       {"......", "......", "......", "......", "....a.", ".....b"},
       {{'a', {1, 4, 2, -2}}, {'b', {1, 5, 2, -2}}},
       1},
      {"gap in a row keeps runs apart", {"aa.bbb", "......"}, {{'a', {2, 0, 0, 0}}, {'b', {3, 0, 0, 0}}}, 3},
      {"U shape is one shape",
       {".....", ".....", ".....", "u...u", "u...u", "uuuuu"},
       {{'u', {9, 3, 4, 1}}},
       9},
      {"upside-down U",
       {".....", "rrr..", "r.r..", "....."},
       {{'r', {5, 1, 1, 1}}},
       5},
      {"row end and next row start are not linked",
       {"....", "...a", "b...", "...."}, {{'a', {1, 1, 0, 0}}, {'b', {1, 2, 1, -1}}}, 1},
      {"shapes of 10 and 25 pixels",
       {"aaaaa.bbbbb", "aaaaa.bbbbb", "......bbbbb", "......bbbbb", "......bbbbb"},
       {{'a', {10, 0, 0, 1}}, {'b', {25, 0, 2, 2}}},
       25},
      {"more runs than half the pixels: odd width, alternate columns",
       {"a.b.c", "a.b.c", "a.b.c", "a.b.c", "a.b.c", "a.b.c", "a.b.c"},
       {{'a', {7, 0, 3, 3}}, {'b', {7, 0, 3, 3}}, {'c', {7, 0, 3, 3}}},
       7},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene = Scene::from(c.rows);
    TestMemory memory;
    ASSERT_EQ(scene.analyze(memory.memory()), PF_Err_NONE);
    EXPECT_TRUE(memory.balanced());
    EXPECT_EQ(scene.state->max_shape_area, c.max_area);
    for (A_long y = 0; y < scene.height; ++y) {
      for (A_long x = 0; x < scene.width; ++x) {
        const char label = c.rows[y][x];
        // Pixels outside the shapes must still hold the preset, so a stray write fails here too.
        const ShapeInfo expected = label == '.' ? kUntouched : c.records.at(label);
        EXPECT_TRUE(same(scene.record(x, y), expected))
            << "pixel (" << x << ", " << y << "): " << show(scene.record(x, y)) << " expected " << show(expected);
      }
    }
    // The same as with a neighbour list per run.
    Scene before = Scene::from(c.rows);
    TestMemory memory_before;
    ASSERT_EQ(neighbour_lists::analyze_shapes(memory_before.memory(), before.image.data(), before.width,
                                              before.height, *before.state),
              PF_Err_NONE);
    // Both buffers began with the same preset, so this covers unwritten pixels as well. Unlike
    // same(), it tells 0.0 from -0.0.
    EXPECT_EQ(std::memcmp(before.info.data(), scene.info.data(), scene.info.size() * sizeof(ShapeInfo)), 0);
  }
}

TEST(AnalyzeShapes, AlphaAboveZeroOrNaNMarksAPixel) {
  Scene scene(7, 1);
  // Columns 1 to 3 are empty and split the row into a run of one pixel and a run of three. NaN has
  // to join its neighbours 5 and 6: a plain "alpha > 0" would drop it, as comparisons with NaN are
  // false.
  const float alphas[] = {std::numeric_limits<float>::denorm_min(), 0.0f, -0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 0.25f, 1e-30f};
  for (A_long x = 0; x < 7; ++x) scene.alpha(x, 0) = alphas[x];
  TestMemory memory;
  ASSERT_EQ(scene.analyze(memory.memory()), PF_Err_NONE);
  EXPECT_EQ(scene.record(0, 0).area, 1.0f);
  for (A_long x = 1; x <= 3; ++x) EXPECT_TRUE(same(scene.record(x, 0), kUntouched)) << x;
  for (A_long x = 4; x <= 6; ++x) EXPECT_EQ(scene.record(x, 0).area, 3.0f) << x;
  EXPECT_EQ(scene.state->max_shape_area, 3.0f);
}

// With spans, pixels outside them count as empty whatever they hold: a shape
// is cut where it leaves its span, and a span's pixel outside every shape
// reads a record of zeros. No record is written per pixel; the shapes stay
// as runs, whose memory the caller gives back.
TEST(AnalyzeShapes, OnlyThePixelsOfTheSpansAreLookedAt) {
  Scene scene = Scene::from({"aaaaaa", ".aa...", ".a....", "aaaaaa"});
  // The box's right and bottom edges are exclusive: 4 and 3 stand for a last column of 3 and a
  // last row of 2.
  const RowSpans spans = RowSpans::of_box(PixelBox{1, 0, 4, 3}, 6);  // columns 1 to 3 of rows 0 to 2
  TestMemory memory;
  ShapeTables tables;
  ASSERT_EQ(analyze_shapes(memory.memory(), scene.image.data(), 6, spans, 4, *scene.state, tables), PF_Err_NONE);
  EXPECT_TRUE(scene.untouched());
  // Area 3 + 2 + 1 = 6 from the three rows, center (0 + 2) / 2 = 1, half height 2 - 1 = 1. The
  // full row 3 touches the shape in the picture but adds nothing, being outside the spans.
  const ShapeInfo shape{6, 0, 1, 1};  // rows 0 to 2 inside the columns
  const ShapeInfo none{0, 0, 0, 0};
  // 's' is the shape, '0' an empty pixel within a span and '-' a pixel outside the spans. The last
  // two both read zeros.
  const std::vector<std::string> expected = {"-sss--", "-ss0--", "-s00--", "------"};
  for (A_long y = 0; y < 4; ++y) {
    // Preset again for each row, so an entry that shape_row() fails to write does not pass for a
    // record of zeros.
    std::vector<ShapeInfo> row(6, kUntouched);
    shape_row(scene.state->shape_runs, y, 0, 6, row.data());
    for (A_long x = 0; x < 6; ++x) {
      const ShapeInfo want = expected[y][x] == 's' ? shape : none;
      EXPECT_TRUE(same(row[x], want)) << "pixel (" << x << ", " << y << "): " << show(row[x]);
    }
  }
  // A part of a row: its first column is the output's first.
  std::vector<ShapeInfo> part(2, kUntouched);
  // Columns 2 and 3 of row 1, the end column being exclusive: the first is in the shape, the
  // second is empty.
  shape_row(scene.state->shape_runs, 1, 2, 4, part.data());
  EXPECT_TRUE(same(part[0], shape));
  EXPECT_TRUE(same(part[1], none));
  EXPECT_EQ(scene.state->max_shape_area, 6.0f);
  // The handles behind the runs are still held here, so reading rows has to come before
  // give_back().
  EXPECT_EQ(memory.live(), 2u);
  give_back(memory.memory(), tables);
  EXPECT_TRUE(memory.balanced());
}

TEST(AnalyzeShapes, InactiveSettingsRequestNothing) {
  struct Settings {
    float back_tail, front_tail, size;
    bool active;
  };
  // 0.0001f is a little below 0.0001 once widened to double.
  const Settings cases[] = {
      {0.0f, 0.0f, 0.0f, false},     {0.0001f, 0.0001f, 0.0001f, false}, {0.00011f, 0.0f, 0.0f, true},
      {0.0f, 0.00011f, 0.0f, true},  {0.0f, 0.0f, 0.00011f, true},       {-1.0f, -1.0f, -1.0f, false},
  };
  for (const Settings& c : cases) {
    SCOPED_TRACE(std::to_string(c.back_tail) + " " + std::to_string(c.front_tail) + " " + std::to_string(c.size));
    Scene scene = Scene::from({"a.", ".."});
    scene.state->back_sharp_tail = c.back_tail;
    scene.state->front_sharp_tail = c.front_tail;
    // Replaces the 1.0f preset by Scene, which would otherwise keep every case active.
    scene.state->size_variation = c.size;
    TestMemory memory;
    ASSERT_EQ(scene.analyze(memory.memory()), PF_Err_NONE);
    EXPECT_EQ(memory.new_calls > 0, c.active);
    EXPECT_EQ(scene.untouched(), !c.active);
    // The picture has one marked pixel, so an active run writes 1; an inactive one leaves the
    // preset.
    EXPECT_EQ(scene.state->max_shape_area, c.active ? 1.0f : -3.0f);
  }
}

TEST(AnalyzeShapes, TransparentImageHasNoShapes) {
  Scene scene(9, 5);
  TestMemory memory;
  ASSERT_EQ(scene.analyze(memory.memory()), PF_Err_NONE);
  // Zero and not the preset -3: the analysis did run and stored its result.
  EXPECT_EQ(scene.state->max_shape_area, 0.0f);
  EXPECT_TRUE(scene.untouched());
  EXPECT_EQ(memory.new_calls, 1);  // the row starts: no runs, no shapes
  EXPECT_TRUE(memory.balanced());
}

// Tall enough that one nesting level per run would exhaust a thread's stack.
TEST(AnalyzeShapes, VeryTallShapeIsOneShape) {
  const A_long height = 60000;
  Scene scene(3, height);
  for (A_long y = 0; y < height; ++y) {
    scene.alpha(0, y) = 1.0f;
    scene.alpha(2, y) = 1.0f;
    // The odd rows bridge columns 0 and 2. Without them the picture would be two separate lines.
    if (y % 2 == 1) scene.alpha(1, y) = 1.0f;
  }
  TestMemory memory;
  ASSERT_EQ(scene.analyze(memory.memory()), PF_Err_NONE);
  EXPECT_TRUE(memory.balanced());
  // 30000 even rows of 2 pixels and 30000 odd rows of 3 make 150000, which a float holds exactly.
  // The center is 59999 / 2 = 29999 after truncation, and the half height 59999 - 29999 = 30000.
  const ShapeInfo expected{150000.0f, 0.0f, 29999.0f, 30000.0f};
  EXPECT_EQ(scene.state->max_shape_area, 150000.0f);
  // Counted rather than checked pixel by pixel, so a failure gives one message and not up to
  // 180000.
  A_long mismatches = 0;
  for (A_long y = 0; y < height; ++y) {
    for (A_long x = 0; x < 3; ++x) {
      const ShapeInfo& want = (x == 1 && y % 2 == 0) ? kUntouched : expected;
      if (!same(scene.record(x, y), want)) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A picture with several shapes, runs of one and several pixels.
Scene failure_scene() { return Scene::from({"aa..b", ".a.bb", "aaa..", "....c"}); }

TEST(AnalyzeShapes, MemoryFailureGivesEverythingBack) {
  // A run without failures first, to learn how many calls there are to fail.
  TestMemory counting;
  {
    Scene scene = failure_scene();
    ASSERT_EQ(scene.analyze(counting.memory()), PF_Err_NONE);
  }
  // the runs, the shapes' records
  ASSERT_EQ(counting.new_calls, 2);
  // The loop below uses new_calls as the bound for locks too, so the two counts have to agree.
  ASSERT_EQ(counting.lock_calls, 2);

  for (int k = 1; k <= counting.new_calls; ++k) {
    for (bool at_lock : {false, true}) {
      SCOPED_TRACE((at_lock ? "lock " : "new handle ") + std::to_string(k));
      Scene scene = failure_scene();
      TestMemory memory;
      (at_lock ? memory.fail_lock_at : memory.fail_new_at) = k;
      EXPECT_EQ(scene.analyze(memory.memory()), PF_Err_OUT_OF_MEMORY);
      EXPECT_TRUE(memory.balanced());
      // Holds for a failed lock as well, because each handle is locked before the next one is
      // requested.
      EXPECT_EQ(memory.new_calls, k);
      // Records and largest area are written after the last request for memory has succeeded, so a
      // failure leaves the caller's state as it was.
      EXPECT_TRUE(scene.untouched());
      EXPECT_EQ(scene.state->max_shape_area, -3.0f);
    }
  }
}

// Forwards to a TestMemory, but the Nth call of one operation raises instead,
// as the host's memory calls do when their suite cannot be had.
struct Refused {};
struct RefusingMemory {
  TestMemory heap;
  // Taken from heap, so heap must stay declared before it: members are initialized in the order of
  // declaration.
  HandleMemory inner = heap.memory();
  int operation = 0;  // 0 new handle, 1 lock, 2 unlock, 3 dispose
  int refuse_at = 0;
  int calls[4] = {0, 0, 0, 0};

  void check(int op) {
    // Counts calls of the chosen operation alone and throws before the call is forwarded, so heap
    // never sees the refused one. The test is for equality, so later calls go through.
    if (op == operation && ++calls[op] == refuse_at) throw Refused{};
  }
  HandleMemory memory() {
    HandleMemory m;
    // The lambdas below capture nothing and find this object through the context, so it must
    // outlive the returned HandleMemory and stay where it is.
    m.context = this;
    m.new_handle = [](void* c, A_u_longlong bytes) {
      auto* self = static_cast<RefusingMemory*>(c);
      self->check(0);
      return self->inner.new_handle(self->inner.context, bytes);
    };
    m.lock = [](void* c, PF_Handle h) {
      auto* self = static_cast<RefusingMemory*>(c);
      self->check(1);
      return self->inner.lock(self->inner.context, h);
    };
    m.unlock = [](void* c, PF_Handle h) {
      auto* self = static_cast<RefusingMemory*>(c);
      self->check(2);
      self->inner.unlock(self->inner.context, h);
    };
    m.dispose = [](void* c, PF_Handle h) {
      auto* self = static_cast<RefusingMemory*>(c);
      self->check(3);
      self->inner.dispose(self->inner.context, h);
    };
    return m;
  }
};

TEST(AnalyzeShapes, RaisedMemoryCallGivesEverythingBack) {
  for (int operation = 0; operation < 4; ++operation) {
    // Two, as a full analysis of this picture makes two new handle calls and two locks.
    for (int k = 1; k <= 2; ++k) {
      SCOPED_TRACE("operation " + std::to_string(operation) + " call " + std::to_string(k));
      Scene scene = failure_scene();
      RefusingMemory memory;
      memory.operation = operation;
      memory.refuse_at = k;
      // The exception has to reach the caller, unlike a failed call, which comes back as
      // PF_Err_OUT_OF_MEMORY.
      EXPECT_THROW(scene.analyze(memory.memory()), Refused);
      // The refused call is repeated on the way out and then succeeds.
      EXPECT_TRUE(memory.heap.balanced());
    }
  }
}

// The analysis against the one with a neighbour list per run, bit for bit:
// every record and the largest area, on pictures where runs meet in every
// way, patterns with the most runs a row can hold, and random masks.
struct PatternCase {
  const char* name;
  A_long width;
  A_long height;
  // A plain function pointer, so a pattern cannot capture anything; it depends on the position and
  // the random number handed in.
  bool (*marked)(A_long x, A_long y, std::uint32_t noise);
};

TEST(AnalyzeShapes, SameRecordsAsWithANeighbourListPerRun) {
  const PatternCase cases[] = {
      {"checkerboard", 31, 17, [](A_long x, A_long y, std::uint32_t) { return (x + y) % 2 == 0; }},
      {"checkerboard, even width", 32, 16, [](A_long x, A_long y, std::uint32_t) { return (x + y) % 2 == 1; }},
      {"odd width, alternate columns in alternate rows", 33, 20,
       [](A_long x, A_long y, std::uint32_t) { return y % 2 == 0 && x % 2 == 0; }},
      {"odd width, alternate columns, rows shifted by one", 35, 21,
       [](A_long x, A_long y, std::uint32_t) { return x % 2 == (y / 2) % 2; }},
      {"runs ending at the last column, next row starting at column 0", 9, 12,
       [](A_long x, A_long y, std::uint32_t) { return y % 2 == 0 ? x >= 6 : x <= 2; }},
      {"runs at the last column in every row", 7, 9, [](A_long x, A_long y, std::uint32_t) { return x == 6 || (x + y) % 3 == 0; }},
      {"staircase", 24, 24, [](A_long x, A_long y, std::uint32_t) { return x >= y && x <= y + 2; }},
      {"comb: one shape of many runs", 41, 15,
       [](A_long x, A_long y, std::uint32_t) { return y == 14 || x % 3 == 0; }},
      {"alpha noise, half marked", 64, 48, [](A_long, A_long, std::uint32_t n) { return n % 2 == 0; }},
      {"alpha noise, a tenth marked", 64, 48, [](A_long, A_long, std::uint32_t n) { return n % 10 == 0; }},
      {"alpha noise, nine tenths marked", 64, 48, [](A_long, A_long, std::uint32_t n) { return n % 10 != 0; }},
      {"one column", 1, 30, [](A_long, A_long y, std::uint32_t) { return y % 4 != 3; }},
      {"one row", 50, 1, [](A_long x, A_long, std::uint32_t) { return x % 5 < 3; }},
  };
  // The fixed seed gives the same masks on each run, so a failure can be repeated.
  std::mt19937 noise(27);
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(c.width, c.height);
    Scene before(c.width, c.height);
    for (A_long y = 0; y < c.height; ++y) {
      for (A_long x = 0; x < c.width; ++x) {
        // A number is drawn for each pixel even when the pattern ignores it. The noise masks
        // therefore depend on the sizes of the cases before them, and inserting a case changes the
        // later ones.
        const float alpha = c.marked(x, y, static_cast<std::uint32_t>(noise())) ? 0.5f : 0.0f;
        scene.alpha(x, y) = before.alpha(x, y) = alpha;
      }
    }
    TestMemory memory, memory_before;
    ASSERT_EQ(scene.analyze(memory.memory()), PF_Err_NONE);
    ASSERT_EQ(neighbour_lists::analyze_shapes(memory_before.memory(), before.image.data(), c.width, c.height,
                                              *before.state),
              PF_Err_NONE);
    EXPECT_TRUE(memory.balanced());
    EXPECT_EQ(scene.state->max_shape_area, before.state->max_shape_area);
    A_long differences = 0;
    for (std::size_t p = 0; p < scene.info.size(); ++p) {
      // The increment comes after the comparison, so it counts each difference, while the message
      // is given for the first alone.
      if (std::memcmp(&scene.info[p], &before.info[p], sizeof(ShapeInfo)) != 0 && ++differences == 1) {
        ADD_FAILURE() << "first difference at pixel " << p % c.width << ", " << p / c.width << ": "
                      << show(scene.info[p]) << " against " << show(before.info[p]);
      }
    }
    EXPECT_EQ(differences, 0);

    // The runs that the render keeps give the same records, row by row.
    ShapeTables tables;
    Scene runs(c.width, c.height);
    runs.image = scene.image;
    ASSERT_EQ(analyze_shapes(memory.memory(), runs.image.data(), c.width,
                             RowSpans::of_box(PixelBox{0, 0, c.width, c.height}, c.width), c.height, *runs.state,
                             tables),
              PF_Err_NONE);
    std::vector<ShapeInfo> row(static_cast<std::size_t>(c.width));
    for (A_long y = 0; y < c.height; ++y) {
      shape_row(runs.state->shape_runs, y, 0, c.width, row.data());
      for (A_long x = 0; x < c.width; ++x) {
        const ShapeInfo& want = before.record(x, y);
        // An unmarked pixel keeps the preset in the per-pixel form but reads as zeros from the
        // runs, so the wanted value is translated first.
        const ShapeInfo expected = same(want, kUntouched) ? ShapeInfo{0, 0, 0, 0} : want;
        // Adds to the count from the comparison above, so a difference found there fails the
        // second check too.
        if (!same(row[static_cast<std::size_t>(x)], expected)) ++differences;
      }
    }
    EXPECT_EQ(differences, 0) << "records from the runs";
    EXPECT_EQ(runs.state->max_shape_area, before.state->max_shape_area);
    // Has to follow the last shape_row() call and precede the balance check, which would otherwise
    // see the handles still held.
    give_back(memory.memory(), tables);
    EXPECT_TRUE(memory.balanced());
  }
}

}  // namespace
