// Parts of a layer: the host asks for a rectangle of the output, and every
// pixel the effect returns must be the pixel of a render of the whole layer,
// whatever the rectangle, depth, controls and resolution. Also the
// rectangles the pre-render reports and what it asks of the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "effect/controls.h"
#include "standalone/host.h"

namespace {

using standalone::World;

float full_scale(int depth) { return depth == 8 ? 255.0f : depth == 16 ? 32768.0f : 1.0f; }

std::string text(const PF_LRect& r) {
  std::ostringstream s;
  s << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
  return s.str();
}

bool same(const PF_LRect& a, const PF_LRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

PF_LRect common(const PF_LRect& a, const PF_LRect& b) { return standalone::rect_common(a, b); }

// A layer with shapes of several sizes, soft edges, a hole and transparent
// ground between them: every control has something to act on, and a smear
// crosses any rectangle's edge.
World layer_image(A_long width, A_long height, int depth, A_long origin_x, A_long origin_y) {
  World w(width, height, depth);
  const float k = full_scale(depth);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> colour(0.0f, 1.0f);
  auto put = [&](A_long x, A_long y, float a) {
    const float v[4] = {a, colour(random), colour(random), colour(random)};
    for (int c = 0; c < 4; ++c) w.set_channel(x, y, c, v[c] * k);
  };
  for (A_long y = 0; y < height; ++y) {
    for (A_long x = 0; x < width; ++x) {
      const bool big = x >= width / 5 && x < width / 2 && y >= height / 4 && y < height * 3 / 4 &&
                       !(x == width / 3 && y == height / 2);
      const bool small = x >= width * 2 / 3 && x < width * 2 / 3 + 3 && y >= 3 && y < 7;
      const bool edge = x == width - 1 || y == 0;  // shapes touching the layer's edge
      const bool soft = (x + 2 * y) % 13 == 0;
      if (big || small || edge) put(x, y, 1.0f);
      else if (soft) put(x, y, 0.5f);
    }
  }
  w.set_origin(origin_x, origin_y);
  return w;
}

// A Noise Layer: luminance varying over the layer; the float one goes
// beyond 1 in places, which stretches a smear.
World noise_image(A_long width, A_long height, int depth) {
  World w(width, height, depth);
  const float k = full_scale(depth);
  for (A_long y = 0; y < height; ++y) {
    for (A_long x = 0; x < width; ++x) {
      float v = static_cast<float>((x * 5 + y * 3) % 17) / 16.0f;
      if (depth == 32 && (x + y) % 9 == 0) v = 1.8f;
      w.set_channel(x, y, 0, 1.0f * k);
      for (int c = 1; c < 4; ++c) w.set_channel(x, y, c, v * k);
    }
  }
  return w;
}

struct Setting {
  PF_ParamIndex index;
  double value;
};

// One row of the control matrix.
struct Controls {
  const char* name;
  std::vector<Setting> settings;
  bool noise_layer = false;
  bool downsample = false;  // at half resolution
  bool keyframes = false;   // the angle and the front strength animated
  A_long origin_x = 0, origin_y = 0;
};

std::vector<Controls> control_matrix() {
  const std::vector<Setting> smear{{DB_ANGLE, 30}, {DB_FRONT_BLUR_STRENGTH, 9}, {DB_BACK_BLUR_STRENGTH, 4}};
  auto with = [&](std::vector<Setting> more) {
    std::vector<Setting> all = smear;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  std::vector<Controls> m;
  m.push_back({"copy", {}});
  m.push_back({"smear", with({{DB_BRIGHTNESS_GAIN, 1.3}}), false, false, false, -7, 5});
  m.push_back({"fades", with({{DB_FRONT_ALPHA_FADE, 6}, {DB_BACK_ALPHA_FADE, 3}, {DB_ANGLE, -100}})});
  m.push_back({"fade alone", {{DB_ANGLE, 75}, {DB_BACK_ALPHA_FADE, 5}}});
  m.push_back({"sharp tails", with({{DB_FRONT_SHARP_TAIL, 60}, {DB_BACK_SHARP_TAIL, 30}})});
  m.push_back({"size variation", with({{DB_SIZE_VARIATION, 70}, {DB_FRONT_ALPHA_FADE, 2}}), false, false, false,
               3, -4});
  m.push_back({"smooth noise", with({{DB_NOISE_VARIATION, 80}, {DB_NOISE_TYPE, NOISE_TYPE_SMOOTH},
                                     {DB_THICKNESS, 4}, {DB_SEED, 11}, {DB_OFFSET, 40}})});
  m.push_back({"block noise", with({{DB_NOISE_VARIATION, 60}, {DB_NOISE_TYPE, NOISE_TYPE_BLOCK}, {DB_THICKNESS, 3}}),
               false, false, false, 2, 9});
  m.push_back({"noise layer", with({{DB_NOISE_VARIATION, 90}, {DB_NOISE_TYPE, NOISE_TYPE_LAYER}}), true});
  m.push_back({"downsampled", with({{DB_FRONT_ALPHA_FADE, 4}, {DB_NOISE_VARIATION, 50},
                                    {DB_NOISE_TYPE, NOISE_TYPE_SMOOTH}}),
               false, true});
  m.push_back({"keyframes", with({{DB_BACK_SHARP_TAIL, 20}}), false, false, true});
  return m;
}

// Rectangles of a layer at `l`: edges and corners, one pixel, straddling
// the layer's bounds, outside it, empty, the whole layer, and random ones.
std::vector<PF_LRect> rectangles(const PF_LRect& l, std::mt19937& random) {
  const A_long w = l.right - l.left, h = l.bottom - l.top;
  std::vector<PF_LRect> r{
      l,
      {l.left, l.top, l.left + 1, l.top + 1},
      {l.right - 1, l.bottom - 1, l.right, l.bottom},
      {l.left + w / 2, l.top + h / 3, l.left + w / 2 + 1, l.top + h / 3 + 1},
      {l.left - 5, l.top - 3, l.left + w / 3, l.top + h / 2},
      {l.left + w / 2, l.top + h / 2, l.right + 9, l.bottom + 4},
      {l.left - 2, l.top + 5, l.right + 2, l.top + 6},
      {l.right + 3, l.top, l.right + 10, l.bottom},
      {l.left + 4, l.top + 4, l.left + 4, l.top + 9},
  };
  std::uniform_int_distribution<A_long> x(l.left - 4, l.right + 2), y(l.top - 4, l.bottom + 2), size(1, 24);
  for (int i = 0; i < 6; ++i) {
    const A_long left = x(random), top = y(random);
    r.push_back({left, top, left + size(random), top + size(random)});
  }
  return r;
}

class RegionTest : public ::testing::Test {
 protected:
  RegionTest() : host(standalone::load_module(standalone::default_module_path())) {}
  void SetUp() override { ASSERT_EQ(host.setup(), PF_Err_NONE); }

  void apply(const Controls& c) {
    for (const Setting& s : c.settings) host.set(s.index, s.value);
    if (c.keyframes) {
      host.animate(DB_ANGLE, {{0, 30, 10.0}, {60, 30, 80.0}});
      host.animate(DB_FRONT_BLUR_STRENGTH, {{0, 30, 2.0}, {60, 30, 14.0}});
    }
  }

  void expect_balanced() {
    std::string why;
    EXPECT_TRUE(host.balanced(&why)) << why;
  }

  standalone::Host host;
};

// Every pixel of the rectangle within the layer equals the whole-layer
// render's; the rest of the rectangle is empty.
void expect_part_of(const World& part, const PF_LRect& rect, const World& whole, const PF_LRect& layer,
                    const std::string& what) {
  long wrong = 0;
  std::string first;
  for (A_long y = rect.top; y < rect.bottom; ++y) {
    for (A_long x = rect.left; x < rect.right; ++x) {
      const bool inside = x >= layer.left && x < layer.right && y >= layer.top && y < layer.bottom;
      for (int c = 0; c < 4; ++c) {
        const float got = part.channel(x - rect.left, y - rect.top, c);
        const float want = inside ? whole.channel(x - layer.left, y - layer.top, c) : 0.0f;
        if (std::memcmp(&got, &want, sizeof got) != 0) {
          if (wrong++ == 0) {
            first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c) + ": " +
                    std::to_string(got) + " instead of " + std::to_string(want);
          }
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0) << what << ": first " << first;
}

TEST_F(RegionTest, EveryPixelOfAPartEqualsTheWholeLayerRender) {
  std::mt19937 random(2024);
  for (const Controls& c : control_matrix()) {
    for (int depth : {8, 16, 32}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(depth) + " bits");
      ASSERT_EQ(host.params_setup(), PF_Err_NONE);
      apply(c);
      const A_long width = c.downsample ? 31 : 61, height = c.downsample ? 22 : 43;
      const World input = layer_image(width, height, depth, c.origin_x, c.origin_y);
      const World noise = noise_image(width, height, depth);
      standalone::RenderRequest request;
      request.input = &input;
      request.depth = depth;
      if (c.noise_layer) request.noise_layer = &noise;
      if (c.downsample) {
        request.downsample_x = request.downsample_y = PF_RationalScale{1, 2};
        request.full_width = 2 * width - 1;
        request.full_height = 2 * height;
      }
      if (c.keyframes) request.current_time = 21;
      World whole(width, height, depth);
      ASSERT_EQ(host.render(request, whole), PF_Err_NONE);

      const PF_LRect layer{c.origin_x, c.origin_y, c.origin_x + width, c.origin_y + height};
      for (const PF_LRect& rect : rectangles(layer, random)) {
        request.rect = rect;
        World part(std::max<A_long>(0, rect.right - rect.left), std::max<A_long>(0, rect.bottom - rect.top), depth);
        ASSERT_EQ(host.render(request, part), PF_Err_NONE) << text(rect);
        expect_part_of(part, rect, whole, layer, "rectangle " + text(rect));
        EXPECT_TRUE(same(host.pre_render_output().result_rect, common(rect, layer))) << text(rect);
        EXPECT_TRUE(same(host.pre_render_output().max_result_rect, layer)) << text(rect);
      }
      request.rect.reset();
      expect_balanced();
    }
  }
}

// The fixture is one where the part alone, rendered as a layer of its own
// (what the input checked out with the request unchanged gives), is another
// picture: the test above would see a render that took its geometry or its
// smears from the part alone.
TEST_F(RegionTest, APartRenderedAsALayerOfItsOwnIsAnotherPicture) {
  for (const Controls& c : control_matrix()) {
    if (c.settings.empty()) continue;
    ASSERT_EQ(host.params_setup(), PF_Err_NONE);
    apply(c);
    const World input = layer_image(61, 43, 8, 0, 0);
    standalone::RenderRequest request;
    request.input = &input;
    request.depth = 8;
    if (c.keyframes) request.current_time = 21;
    World whole(61, 43, 8);
    ASSERT_EQ(host.render(request, whole), PF_Err_NONE);
    const PF_LRect left_half{0, 0, 30, 43};
    World section = standalone::part_of(input.def(), PF_LRect{0, 0, 61, 43}, left_half);
    section.set_origin(0, 0);
    request.input = &section;
    World alone(30, 43, 8);
    ASSERT_EQ(host.render(request, alone), PF_Err_NONE);
    long differ = 0;
    for (A_long y = 0; y < 43; ++y) {
      for (A_long x = 0; x < 30; ++x) differ += std::memcmp(&alone.p8(x, y), &whole.p8(x, y), sizeof(PF_Pixel)) != 0;
    }
    EXPECT_GT(differ, 0) << c.name;
  }
}

// What pre-render asks of the input and reports: the request grown by the
// smear's reach, the whole layer when a control needs all of it, nothing
// for an empty request; the largest result the layer's whatever was asked.
TEST_F(RegionTest, PreRenderAsksForWhatTheRenderNeedsAndReportsTheLayerAsItsLargestResult) {
  const World input = layer_image(200, 100, 8, 0, 0);
  const PF_LRect layer{0, 0, 200, 100};
  struct Case {
    const char* name;
    std::vector<Setting> settings;
    PF_LRect rect;
    PF_LRect asked;   // of the input
    PF_LRect result;  // reported
  };
  const Case cases[] = {
      {"no smear: the request itself", {}, {50, 40, 60, 50}, {50, 40, 60, 50}, {50, 40, 60, 50}},
      {"a smear: grown by its reach",
       {{DB_FRONT_BLUR_STRENGTH, 10}, {DB_BACK_ALPHA_FADE, 3}},
       {50, 40, 60, 50},
       {31, 21, 79, 69},
       {50, 40, 60, 50}},
      {"grown, cut to the layer", {{DB_BACK_BLUR_STRENGTH, 10}}, {-20, 90, 5, 130}, {0, 74, 21, 100}, {0, 90, 5, 100}},
      {"sharp tail: the whole layer", {{DB_BACK_BLUR_STRENGTH, 10}, {DB_BACK_SHARP_TAIL, 5}}, {50, 40, 60, 50}, layer,
       {50, 40, 60, 50}},
      {"size variation: the whole layer",
       {{DB_FRONT_BLUR_STRENGTH, 3}, {DB_SIZE_VARIATION, 1}},
       {50, 40, 60, 50},
       layer,
       {50, 40, 60, 50}},
      {"outside the layer: nothing", {{DB_FRONT_BLUR_STRENGTH, 10}}, {300, 0, 310, 10}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"empty: nothing", {{DB_FRONT_BLUR_STRENGTH, 10}}, {50, 40, 50, 60}, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(host.params_setup(), PF_Err_NONE);
    for (const Setting& s : c.settings) host.set(s.index, s.value);
    standalone::RenderRequest request;
    request.input = &input;
    request.rect = c.rect;
    ASSERT_EQ(host.pre_render(request), PF_Err_NONE) << c.name;
    EXPECT_TRUE(same(host.checkout_layer_request().rect, c.asked))
        << c.name << ": asked " << text(host.checkout_layer_request().rect);
    EXPECT_TRUE(same(host.pre_render_output().result_rect, c.result))
        << c.name << ": result " << text(host.pre_render_output().result_rect);
    EXPECT_TRUE(same(host.pre_render_output().max_result_rect, layer)) << c.name;
    EXPECT_EQ(host.calls("checkout_layer_pixels"), 0);
  }
  // A pre-render without its render leaves nothing behind: no handle, no
  // checkout; the pre-render data went back through its delete function
  // (a leak checker sees the rest).
  expect_balanced();
}

// Frames rendered at once, each asking for another part, each get the
// pixels of their own part.
TEST_F(RegionTest, FramesRenderedAtOnceEachGetTheirOwnPart) {
  host.set(DB_ANGLE, 50);
  host.set(DB_FRONT_BLUR_STRENGTH, 8);
  host.set(DB_BACK_ALPHA_FADE, 4);
  host.set(DB_NOISE_VARIATION, 50);
  const World input = layer_image(61, 43, 16, 0, 0);
  const PF_LRect layer{0, 0, 61, 43};
  standalone::RenderRequest request;
  request.input = &input;
  request.depth = 16;
  World whole(61, 43, 16);
  ASSERT_EQ(host.render(request, whole), PF_Err_NONE);

  const std::vector<PF_LRect> parts{{0, 0, 20, 20}, {30, 10, 61, 43}, {-3, 20, 10, 50}, {15, 15, 16, 16}};
  std::vector<World> out;
  for (const PF_LRect& r : parts) out.emplace_back(r.right - r.left, r.bottom - r.top, 16);
  std::vector<PF_Err> errs(parts.size(), -1);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    threads.emplace_back([&, i] {
      standalone::RenderRequest r = request;
      r.rect = parts[i];
      errs[i] = host.render(r, out[i]);
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(errs[i], PF_Err_NONE);
    expect_part_of(out[i], parts[i], whole, layer, "part " + text(parts[i]));
  }
  expect_balanced();
}

}  // namespace
