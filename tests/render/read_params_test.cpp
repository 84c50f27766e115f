// Reading the controls into the RenderState, and the downsample scaling.
// A small parameter host serves the controls and logs every checkout and
// checkin.
#include "render/read_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "shell/params.h"

namespace {

// One entry of the host's log. Checkouts and checkins share a single list, so their interleaving
// can be tested as well as their number.
struct ParamCall {
  bool checkout;
  PF_ParamIndex index;  // for a checkin: the id in the record
  bool record_cleared;  // the record was all zero when the host received it
};

// Plays the host's side of parameter access. The callbacks are static and find their instance
// through `effect_ref`, which holds this object's address, so a host must stay where it was
// constructed while its `in_data` is in use.
class ParamHost {
 public:
  ParamHost() {
    // The clearing has to come first, since it would wipe the callbacks and times set below.
    // Fields not assigned here stay zero.
    std::memset(&in_data, 0, sizeof in_data);
    in_data.effect_ref = reinterpret_cast<PF_ProgPtr>(this);
    in_data.inter.checkout_param = checkout;
    in_data.inter.checkin_param = checkin;
    // These three values are what `checkout` expects to be handed back; changing one means
    // changing the comparison there too.
    in_data.current_time = 5;
    in_data.time_step = 1;
    in_data.time_scale = 30;
    in_data.downsample_x = {1, 1};
    in_data.downsample_y = {1, 1};
  }

  // Each setter writes the union member that belongs to its parameter type. Angles and fixed
  // sliders take 16.16 fixed point, so whole numbers go through INT2FIX; the others take plain
  // values.
  void angle(PF_ParamIndex i, PF_Fixed v) { def(i, PF_Param_ANGLE).u.ad.value = v; }
  void fixed(PF_ParamIndex i, PF_Fixed v) { def(i, PF_Param_FIX_SLIDER).u.fd.value = v; }
  void slider(PF_ParamIndex i, A_long v) { def(i, PF_Param_SLIDER).u.sd.value = v; }
  void real(PF_ParamIndex i, double v) { def(i, PF_Param_FLOAT_SLIDER).u.fs_d.value = v; }
  void popup(PF_ParamIndex i, A_long v) { def(i, PF_Param_POPUP).u.pd.value = v; }

  PF_InData in_data;
  std::vector<ParamCall> calls;
  // -1 matches no control, so by default nothing fails. Setting an index makes that control's call
  // return `injected`.
  PF_ParamIndex fail_checkout_of = -1;
  PF_ParamIndex fail_checkin_of = -1;
  PF_Err injected = 7357;
  bool wrong_time = false;

 private:
  // A record is created zeroed on first use of its index. The id is stored in it because a checkin
  // receives only the record, with no index to say which control it belongs to.
  PF_ParamDef& def(PF_ParamIndex i, PF_ParamType type) {
    PF_ParamDef& d = defs_[i];
    d.param_type = type;
    d.uu.id = i;
    return d;
  }
  static ParamHost& of(PF_ProgPtr ref) { return *reinterpret_cast<ParamHost*>(ref); }
  // Compares raw bytes, so a leftover from an earlier control shows wherever in the record it
  // lies.
  static bool cleared(const PF_ParamDef* def) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(def);
    for (std::size_t i = 0; i < sizeof *def; ++i) {
      if (bytes[i] != 0) return false;
    }
    return true;
  }
  static PF_Err checkout(PF_ProgPtr ref, PF_ParamIndex index, A_long time, A_long step, A_u_long scale,
                         PF_ParamDef* def) {
    ParamHost& host = of(ref);
    // Logged before anything can fail or be filled in, so a refused checkout still counts and
    // `cleared` sees the record as the caller passed it.
    host.calls.push_back({true, index, cleared(def)});
    if (time != 5 || step != 1 || scale != 30) host.wrong_time = true;
    // A refused checkout leaves the record untouched, so its id stays 0 if it arrived cleared.
    if (index == host.fail_checkout_of) return host.injected;
    auto it = host.defs_.find(index);
    // A control that was never set still checks out successfully, with the record left as it came;
    // a test can therefore set just the controls it needs.
    if (it != host.defs_.end()) *def = it->second;
    return PF_Err_NONE;
  }
  static PF_Err checkin(PF_ProgPtr ref, PF_ParamDef* def) {
    ParamHost& host = of(ref);
    host.calls.push_back({false, def->uu.id, cleared(def)});
    return def->uu.id == host.fail_checkin_of ? host.injected : PF_Err_NONE;
  }
  std::map<PF_ParamIndex, PF_ParamDef> defs_;
};

// Whole degrees as the effect turns them into radians.
float radians(int degrees) {
  // The results are compared exactly, so the mix of float and double steps matters. An angle of 0
  // gives 90 / 180 * pi = 1.5707964, and -90 gives 0.
  return static_cast<float>(static_cast<double>((static_cast<float>(degrees) + 90.0f) * 0.0055555557f) *
                            3.14159265);
}

const PF_ParamIndex kReadOrder[] = {DB_ANGLE,           DB_BRIGHTNESS_GAIN,  DB_SIZE_VARIATION, DB_FRONT_BLUR_STRENGTH,
                                    DB_FRONT_ALPHA_FADE, DB_FRONT_SHARP_TAIL, DB_BACK_BLUR_STRENGTH,
                                    DB_BACK_ALPHA_FADE,  DB_BACK_SHARP_TAIL,  DB_NOISE_VARIATION, DB_NOISE_TYPE,
                                    DB_SEED,             DB_OFFSET,           DB_THICKNESS};

// Every control set to something non-zero, so a field read from a cleared
// record shows.
void set_all(ParamHost& host) {
  // The numbers differ between most controls, so a value read into the wrong field is likely to
  // show. Back strength 4000 and back fade 100 are also the limits that the downsample cases run
  // into.
  host.angle(DB_ANGLE, INT2FIX(30));
  host.real(DB_BRIGHTNESS_GAIN, 1.25);
  host.fixed(DB_SIZE_VARIATION, INT2FIX(37));
  host.slider(DB_FRONT_BLUR_STRENGTH, 5);
  host.slider(DB_FRONT_ALPHA_FADE, 3);
  host.fixed(DB_FRONT_SHARP_TAIL, INT2FIX(50));
  host.slider(DB_BACK_BLUR_STRENGTH, 4000);
  host.slider(DB_BACK_ALPHA_FADE, 100);
  host.fixed(DB_BACK_SHARP_TAIL, INT2FIX(25));
  host.fixed(DB_NOISE_VARIATION, INT2FIX(100));
  host.popup(DB_NOISE_TYPE, NOISE_TYPE_BLOCK);
  host.slider(DB_SEED, 77);
  host.angle(DB_OFFSET, INT2FIX(90));
  host.real(DB_THICKNESS, 10.0);
}

TEST(ReadRenderParams, ChecksOutEachControlInOrderIntoAClearedRecordAndChecksItIn) {
  ParamHost host;
  set_all(host);
  auto state = std::make_unique<RenderState>();
  ASSERT_EQ(read_render_params(&host.in_data, *state), PF_Err_NONE);
  ASSERT_EQ(host.calls.size(), 28u);
  // Even entries are checkouts and odd ones the matching checkins, so a record goes back before
  // the next control is requested.
  for (std::size_t i = 0; i < 14; ++i) {
    EXPECT_TRUE(host.calls[2 * i].checkout);
    EXPECT_EQ(host.calls[2 * i].index, kReadOrder[i]);
    EXPECT_TRUE(host.calls[2 * i].record_cleared);
    EXPECT_FALSE(host.calls[2 * i + 1].checkout);
    EXPECT_EQ(host.calls[2 * i + 1].index, kReadOrder[i]);
  }
  EXPECT_FALSE(host.wrong_time);

  EXPECT_EQ(state->angle_rad, radians(30));
  EXPECT_EQ(state->brightness_gain, 1.25f);
  EXPECT_EQ(state->size_variation, 37.0f * 0.01f);
  EXPECT_EQ(state->front_length, 5);
  EXPECT_EQ(state->front_fade_length, 3);
  EXPECT_EQ(state->front_sharp_tail, 0.5f);
  EXPECT_EQ(state->back_length, 4000);
  EXPECT_EQ(state->back_fade_length, 100);
  EXPECT_EQ(state->back_sharp_tail, 0.25f);
  EXPECT_EQ(state->noise_variation, 1.0f);
  EXPECT_EQ(state->noise_type, NOISE_TYPE_BLOCK);
  EXPECT_FALSE(state->smooth_noise);
  EXPECT_EQ(state->noise_mode, NOISE_MODE_GENERATED);
  EXPECT_EQ(state->seed, 77);
  // The offset is scaled by 1/36 per degree: 90 / 36 = 2.5.
  EXPECT_EQ(state->noise_offset, 2.5f);
  EXPECT_EQ(state->thickness, 10.0f);
}

// The fraction is dropped by rounding down, not toward zero, which only negative values reveal:
// -45.5 becomes -46, where truncation would give -45.
TEST(ReadRenderParams, ConvertsAnglesAndPercentsFromTheirWholePart) {
  struct Case {
    PF_Fixed angle;
    float angle_rad;
    PF_Fixed offset;
    float noise_offset;
  };
  const Case cases[] = {
      {INT2FIX(0), 1.5707964f, INT2FIX(90), 2.5f},
      {INT2FIX(-90), 0.0f, INT2FIX(360), 10.0f},
      {INT2FIX(90), 3.1415927f, INT2FIX(0), 0.0f},
      // 45.7 degrees is read as 45, -45.5 as -46 (rounded down).
      {static_cast<PF_Fixed>(45.7 * 65536), radians(45), static_cast<PF_Fixed>(-45.5 * 65536),
       -46.0f * 0.027777778f},
      {static_cast<PF_Fixed>(-45.5 * 65536), radians(-46), static_cast<PF_Fixed>(45.7 * 65536),
       45.0f * 0.027777778f},
  };
  for (const Case& c : cases) {
    ParamHost host;
    set_all(host);
    host.angle(DB_ANGLE, c.angle);
    host.angle(DB_OFFSET, c.offset);
    // 37.9 percent is read as 37, hence the 0.37 expected below.
    host.fixed(DB_SIZE_VARIATION, static_cast<PF_Fixed>(37.9 * 65536));
    auto state = std::make_unique<RenderState>();
    ASSERT_EQ(read_render_params(&host.in_data, *state), PF_Err_NONE);
    EXPECT_EQ(state->angle_rad, c.angle_rad) << c.angle;
    EXPECT_EQ(state->noise_offset, c.noise_offset) << c.offset;
    EXPECT_EQ(state->size_variation, 0.37f);
  }
}

// Variation 0 gives no noise whatever the type, even for a layer. The smooth flag follows the type
// alone, so it can be true while the mode is none.
TEST(ReadRenderParams, DerivesTheNoiseModeFromVariationAndType) {
  struct Case {
    int variation;
    A_long type;
    A_long mode;
    bool smooth;
  };
  const Case cases[] = {
      {0, NOISE_TYPE_LAYER, NOISE_MODE_NONE, false},
      {0, NOISE_TYPE_SMOOTH, NOISE_MODE_NONE, true},
      {1, NOISE_TYPE_LAYER, NOISE_MODE_LAYER, false},
      {1, NOISE_TYPE_SMOOTH, NOISE_MODE_GENERATED, true},
      {1, NOISE_TYPE_BLOCK, NOISE_MODE_GENERATED, false},
  };
  for (const Case& c : cases) {
    ParamHost host;
    set_all(host);
    host.fixed(DB_NOISE_VARIATION, INT2FIX(c.variation));
    host.popup(DB_NOISE_TYPE, c.type);
    auto state = std::make_unique<RenderState>();
    ASSERT_EQ(read_render_params(&host.in_data, *state), PF_Err_NONE);
    EXPECT_EQ(state->noise_mode, c.mode) << c.variation << " " << c.type;
    EXPECT_EQ(state->smooth_noise, c.smooth) << c.variation << " " << c.type;
    EXPECT_EQ(state->noise_type, c.type);
  }
}

// A failing checkout, or a failing checkin, is the error returned; no later
// control is checked out, so the fields after it stay zero, and every record
// that was handed out (all 14, the failed one too) is checked in again.
TEST(ReadRenderParams, AfterAFailingCallLaterFieldsStayZeroAndEveryRecordIsCheckedIn) {
  struct Case {
    const char* what;
    PF_ParamIndex fail_checkout_of, fail_checkin_of;
    // Counts the failing checkout too: Brightness Gain is second in the read order, Back Sharp
    // Tail ninth.
    int checkouts;
    void (*where_it_stopped)(const RenderState&);  // fields read before the failure, and after it
  };
  const Case cases[] = {
      {"checkout of Brightness Gain", DB_BRIGHTNESS_GAIN, -1, 2,
       [](const RenderState& s) {
         EXPECT_EQ(s.angle_rad, radians(30));
         EXPECT_EQ(s.brightness_gain, 0.0f);
         EXPECT_EQ(s.size_variation, 0.0f);
         EXPECT_EQ(s.front_length, 0);
         EXPECT_EQ(s.back_length, 0);
         EXPECT_EQ(s.back_fade_length, 0);
       }},
      // The checkout of Seed is never reached: the first error wins.
      {"checkin of Back Sharp Tail", DB_SEED, DB_BACK_SHARP_TAIL, 9,
       [](const RenderState& s) { EXPECT_EQ(s.back_sharp_tail, 0.25f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParamHost host;
    set_all(host);
    host.fail_checkout_of = c.fail_checkout_of;
    host.fail_checkin_of = c.fail_checkin_of;
    auto state = std::make_unique<RenderState>();
    EXPECT_EQ(read_render_params(&host.in_data, *state), host.injected);
    int checkouts = 0, checkins = 0;
    // The conditional selects which counter to increment.
    for (const ParamCall& call : host.calls) (call.checkout ? checkouts : checkins)++;
    EXPECT_EQ(checkouts, c.checkouts);
    // The number of checkins does not follow the number of checkouts: after only 2 checkouts there
    // are still 14.
    EXPECT_EQ(checkins, 14);
    c.where_it_stopped(*state);
    // Noise Variation comes tenth in the read order, after both stopping points, so these zeros
    // hold for either case.
    EXPECT_EQ(state->noise_variation, 0.0f);
    EXPECT_EQ(state->noise_type, 0);
    EXPECT_EQ(state->noise_mode, NOISE_MODE_NONE);
    EXPECT_EQ(state->seed, 0);
    EXPECT_EQ(state->thickness, 0.0f);
  }
}

// Lengths are scaled and truncated to whole pixels, then limited to 4000 for a strength and 100
// for a fade: at 1/2, front 5 becomes 2 and fade 3 becomes 1. Thickness keeps its fraction and has
// no such limit, reaching 1.0e7 in the last case.
TEST(ApplyDownsample, ScalesLengthsAndThicknessByTheHorizontalFactor) {
  struct Case {
    PF_RationalScale factor;
    A_long front, fade, back, back_fade;
    float thickness;
  };
  // Read: front 5, front fade 3, back 4000, back fade 100, thickness 10.
  const Case cases[] = {
      {{1, 1}, 5, 3, 4000, 100, 10.0f},
      {{1, 2}, 2, 1, 2000, 50, 5.0f},
      {{1, 3}, 1, 1, 1333, 33, 10.0f * (1.0f / 3.0f)},
      // A factor above 1 never takes a length beyond its table.
      {{2, 1}, 10, 6, 4000, 100, 20.0f},
      {{1000000, 1}, 4000, 100, 4000, 100, 1.0e7f},
  };
  for (const Case& c : cases) {
    ParamHost host;
    set_all(host);
    host.in_data.downsample_x = c.factor;
    host.in_data.downsample_y = {1, 7};  // never used
    auto state = std::make_unique<RenderState>();
    ASSERT_EQ(read_render_params(&host.in_data, *state), PF_Err_NONE);
    // Scaling works on the fields already in the state, so the controls must be read first.
    apply_downsample(&host.in_data, *state);
    EXPECT_EQ(state->downsample, static_cast<float>(c.factor.num) / static_cast<float>(c.factor.den));
    EXPECT_EQ(state->front_length, c.front) << c.factor.num << "/" << c.factor.den;
    EXPECT_EQ(state->front_fade_length, c.fade) << c.factor.num << "/" << c.factor.den;
    EXPECT_EQ(state->back_length, c.back) << c.factor.num << "/" << c.factor.den;
    EXPECT_EQ(state->back_fade_length, c.back_fade) << c.factor.num << "/" << c.factor.den;
    EXPECT_EQ(state->thickness, c.thickness) << c.factor.num << "/" << c.factor.den;
    EXPECT_EQ(state->size_variation, 0.37f);  // not scaled
    EXPECT_EQ(state->seed, 77);
  }
}

// 1 * 0.5 truncates to 0, with no minimum of one pixel, so the front smear disappears at this
// resolution. The other controls are left unset and read from cleared records.
TEST(ApplyDownsample, StrengthOneAtHalfResolutionBecomesZero) {
  ParamHost host;
  host.slider(DB_FRONT_BLUR_STRENGTH, 1);
  host.in_data.downsample_x = {1, 2};
  auto state = std::make_unique<RenderState>();
  ASSERT_EQ(read_render_params(&host.in_data, *state), PF_Err_NONE);
  apply_downsample(&host.in_data, *state);
  EXPECT_EQ(state->front_length, 0);
}

}  // namespace
