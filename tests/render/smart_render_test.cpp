// The Smart Render handlers with a minimal host of their own: the pre-render
// learns the layer's extent, checks out what the request needs and reports
// the request within the layer; the render refuses worlds that the host did
// not hand over.
#include "shell/smart_render.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

bool same(const PF_LRect& a, const PF_LRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(UnionRect, CoversBothOrTakesTheSourceWhenTheDestinationIsEmpty) {
  struct Case {
    PF_LRect src, dst, expected;
  };
  const Case cases[] = {
      // An empty destination takes the source.
      {{10, 20, 110, 220}, {0, 0, 0, 0}, {10, 20, 110, 220}},
      // ... even an empty source, all four values.
      {{5, 6, 5, 9}, {3, 3, 1, 8}, {5, 6, 5, 9}},
      // Bounding box of two non-empty rectangles.
      {{10, 20, 110, 220}, {0, 0, 50, 50}, {0, 0, 110, 220}},
      {{-4, 30, 20, 40}, {0, 0, 50, 50}, {-4, 0, 50, 50}},
      // An empty source leaves a non-empty destination alone.
      {{10, 20, 10, 220}, {0, 0, 50, 50}, {0, 0, 50, 50}},
      {{10, 20, 110, 19}, {1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    PF_LRect dst = c.dst;
    union_rect(c.src, dst);
    EXPECT_TRUE(same(dst, c.expected)) << dst.left << " " << dst.top << " " << dst.right << " " << dst.bottom;
  }
}

// The host side of these tests: one of each record, callbacks that note what
// they were given.
struct MiniHost {
  MiniHost() {
    std::memset(&in_data, 0, sizeof in_data);
    basic.AcquireSuite = [](const char*, A_long, const void**) -> SPErr { return kSPSuiteNotFoundError; };
    basic.ReleaseSuite = [](const char*, A_long) -> SPErr { return kSPNoError; };
    in_data.pica_basicP = &basic;
    in_data.effect_ref = reinterpret_cast<PF_ProgPtr>(this);
    in_data.current_time = 12;
    in_data.time_step = 2;
    in_data.time_scale = 24;
    in_data.inter.checkout_param = [](PF_ProgPtr ref, PF_ParamIndex, A_long, A_long, A_u_long,
                                      PF_ParamDef*) -> PF_Err {
      ++of(ref).param_checkouts;
      return PF_Err_NONE;
    };
    in_data.inter.checkin_param = [](PF_ProgPtr, PF_ParamDef*) -> PF_Err { return PF_Err_NONE; };
  }
  static MiniHost& of(PF_ProgPtr ref) { return *reinterpret_cast<MiniHost*>(ref); }

  SPBasicSuite basic{};
  PF_InData in_data;
  int param_checkouts = 0;
  PF_RenderRequest seen_request{};
  PF_ParamIndex seen_index = -1;
  A_long seen_id = -1, seen_time = -1, seen_step = -1;
  A_u_long seen_scale = 0;
  PF_Err checkout_err = PF_Err_NONE;
};

PF_Err checkout_layer(PF_ProgPtr ref, PF_ParamIndex index, A_long checkout_id, const PF_RenderRequest* req,
                      A_long time, A_long step, A_u_long scale, PF_CheckoutResult* result) {
  MiniHost& host = MiniHost::of(ref);
  host.seen_request = *req;
  host.seen_index = index;
  host.seen_id = checkout_id;
  host.seen_time = time;
  host.seen_step = step;
  host.seen_scale = scale;
  result->result_rect = PF_LRect{0, 0, 40, 30};
  result->max_result_rect = PF_LRect{-5, -5, 45, 35};
  return host.checkout_err;
}

struct PreRender {
  PreRender() {
    input.output_request.rect = PF_LRect{3, 4, 33, 24};
    input.output_request.field = 2;
    input.output_request.channel_mask = PF_ChannelMask_RED | PF_ChannelMask_ALPHA;
    input.output_request.preserve_rgb_of_zero_alpha = 1;
    input.output_request.reserved[2] = 77;
    input.bitdepth = 16;
    callbacks.checkout_layer = checkout_layer;
    extra = PF_PreRenderExtra{&input, &output, &callbacks};
  }
  PF_PreRenderInput input{};
  PF_PreRenderOutput output{};
  PF_PreRenderCallbacks callbacks{};
  PF_PreRenderExtra extra{};
};

TEST(SmartPreRender, ChecksOutWhatTheRequestNeedsAndReportsTheRequestWithinTheLayer) {
  MiniHost host;
  PreRender pre;
  ASSERT_EQ(smart_pre_render(&host.in_data, &pre.extra), PF_Err_NONE);
  // Without a smear (the controls read 0 here) the render needs the request
  // itself: every field of it goes to the host as it came.
  EXPECT_EQ(std::memcmp(&host.seen_request, &pre.input.output_request, sizeof(PF_RenderRequest)), 0);
  EXPECT_EQ(host.seen_index, 0);
  EXPECT_EQ(host.seen_id, 0);
  EXPECT_EQ(host.seen_time, 12);
  EXPECT_EQ(host.seen_step, 2);
  EXPECT_EQ(host.seen_scale, 24u);
  EXPECT_TRUE(same(pre.output.result_rect, PF_LRect{3, 4, 33, 24}));
  EXPECT_TRUE(same(pre.output.max_result_rect, PF_LRect{-5, -5, 45, 35}));
  EXPECT_EQ(pre.output.flags, 0);
  ASSERT_NE(pre.output.pre_render_data, nullptr);
  ASSERT_NE(pre.output.delete_pre_render_data_func, nullptr);
  pre.output.delete_pre_render_data_func(pre.output.pre_render_data);

  // Rectangles that the host handed in are grown, not replaced.
  PreRender grown;
  grown.output.result_rect = PF_LRect{10, 10, 60, 20};
  ASSERT_EQ(smart_pre_render(&host.in_data, &grown.extra), PF_Err_NONE);
  EXPECT_TRUE(same(grown.output.result_rect, PF_LRect{3, 4, 60, 24}));
  grown.output.delete_pre_render_data_func(grown.output.pre_render_data);
}

TEST(SmartPreRender, AFailedCheckoutIsReturnedAndTheRectanglesStayAsGiven) {
  MiniHost host;
  host.checkout_err = 33;
  PreRender pre;
  EXPECT_EQ(smart_pre_render(&host.in_data, &pre.extra), 33);
  EXPECT_TRUE(same(pre.output.result_rect, PF_LRect{0, 0, 0, 0}));
  EXPECT_TRUE(same(pre.output.max_result_rect, PF_LRect{0, 0, 0, 0}));
}

TEST(SmartRender, AHostThatHandsBackNoWorldGetsAnErrorAndNothingIsRead) {
  PF_EffectWorld world{};
  for (bool give_input : {false, true}) {
    MiniHost host;
    static PF_EffectWorld* handed_input;
    static PF_EffectWorld* handed_output;
    handed_input = give_input ? &world : nullptr;
    handed_output = give_input ? nullptr : &world;
    PF_SmartRenderInput input{};
    input.bitdepth = 8;
    PF_SmartRenderCallbacks callbacks{};
    callbacks.checkout_layer_pixels = [](PF_ProgPtr, A_long, PF_EffectWorld** w) -> PF_Err {
      *w = handed_input;
      return PF_Err_NONE;
    };
    callbacks.checkout_output = [](PF_ProgPtr, PF_EffectWorld** w) -> PF_Err {
      *w = handed_output;
      return PF_Err_NONE;
    };
    PF_SmartRenderExtra extra{&input, &callbacks};
    EXPECT_EQ(smart_render(&host.in_data, &extra), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host.param_checkouts, 0);
  }
}

}  // namespace
