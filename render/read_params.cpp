/*
 * Converts the effect's controls into the units the render works in, in two steps. The first
 * stores the controls in the state with lengths still at full resolution; the second scales those
 * lengths in place. The second must therefore run once after each reading, before the lengths are
 * used: a repeat would scale them again.
 */
#include "render/read_params.h"

#include "effect/controls.h"
#include "host/param_checkout.h"

namespace {

// A percent control's whole part as a fraction.
float percent(PF_Fixed value) { return static_cast<float>(FIX2INT(value)) * 0.01f; }

// Whole degrees, turned by a quarter so that 0 degrees blurs down the
// columns, in radians. The constant is the decimal 3.14159265, not pi.
float angle_radians(PF_Fixed value) {
  // An angle of 0 gives 90 x 0.0055555557 x 3.14159265, about 1.5708. The first product is rounded
  // to float before the widening, so regrouping the factors can change the last bits.
  const float degrees = static_cast<float>(FIX2INT(value));
  return static_cast<float>(static_cast<double>((degrees + 90.0f) * 0.0055555557f) * 3.14159265);
}

NoiseMode noise_mode_of(PF_Fixed noise_variation, A_long noise_type) {
  // Tests the raw fixed-point value, because the fraction kept in the state has lost the part
  // below a whole percent. No variation wins over the noise type, so a chosen Noise Layer is then
  // not even checked out.
  if (!noise_varies(noise_variation)) return NOISE_MODE_NONE;
  return noise_type == NOISE_TYPE_LAYER ? NOISE_MODE_LAYER : NOISE_MODE_GENERATED;
}

// Length scaled by the downsample factor, truncated, at most `capacity`.
A_long scaled_length(A_long length, float downsample, A_long capacity) {
  const float scaled = static_cast<float>(length) * downsample;
  // The limit is tested before the cast, as converting a float too large for the integer is
  // undefined. A length of 25 at 0.5 gives 12; a length of 1 gives 0, which turns that part of the
  // effect off.
  if (scaled >= static_cast<float>(capacity)) return capacity;
  return static_cast<A_long>(scaled);
}

}  // namespace

PF_Err read_render_params(PF_InData* in_data, RenderState& state) {
  PF_Err err = PF_Err_NONE;
  const auto read = [&](PF_ParamIndex index, auto take) { with_param(in_data, index, err, take); };
  read(DB_ANGLE, [&](const PF_ParamDef& d) { state.angle_rad = angle_radians(d.u.ad.value); });
  read(DB_BRIGHTNESS_GAIN, [&](const PF_ParamDef& d) { state.brightness_gain = static_cast<float>(d.u.fs_d.value); });
  read(DB_SIZE_VARIATION, [&](const PF_ParamDef& d) { state.size_variation = percent(d.u.fd.value); });
  read(DB_FRONT_BLUR_STRENGTH, [&](const PF_ParamDef& d) { state.front_length = d.u.sd.value; });
  read(DB_FRONT_ALPHA_FADE, [&](const PF_ParamDef& d) { state.front_fade_length = d.u.sd.value; });
  read(DB_FRONT_SHARP_TAIL, [&](const PF_ParamDef& d) { state.front_sharp_tail = percent(d.u.fd.value); });
  read(DB_BACK_BLUR_STRENGTH, [&](const PF_ParamDef& d) { state.back_length = d.u.sd.value; });
  read(DB_BACK_ALPHA_FADE, [&](const PF_ParamDef& d) { state.back_fade_length = d.u.sd.value; });
  read(DB_BACK_SHARP_TAIL, [&](const PF_ParamDef& d) { state.back_sharp_tail = percent(d.u.fd.value); });
  PF_Fixed noise_variation = 0;
  read(DB_NOISE_VARIATION, [&](const PF_ParamDef& d) {
    noise_variation = d.u.fd.value;
    state.noise_variation = percent(noise_variation);
  });
  read(DB_NOISE_TYPE, [&](const PF_ParamDef& d) {
    state.noise_type = d.u.pd.value;
    state.smooth_noise = d.u.pd.value == NOISE_TYPE_SMOOTH;
  });
  // Must follow both reads above, which supply its arguments.
  state.noise_mode = noise_mode_of(noise_variation, state.noise_type);
  read(DB_SEED, [&](const PF_ParamDef& d) { state.seed = d.u.sd.value; });
  read(DB_OFFSET, [&](const PF_ParamDef& d) {
    // A quarter turn of 90 degrees gives 2.5 and a full turn 10; further turns are not wrapped
    // here.
    state.noise_offset = static_cast<float>(FIX2INT(d.u.ad.value)) * 0.027777778f;
  });
  read(DB_THICKNESS, [&](const PF_ParamDef& d) { state.thickness = static_cast<float>(d.u.fs_d.value); });
  return err;
}

void apply_downsample(const PF_InData* in_data, RenderState& state) {
  // Both parts become floats before the division, since 1 / 2 in integers would give 0.
  state.downsample =
      static_cast<float>(in_data->downsample_x.num) / static_cast<float>(in_data->downsample_x.den);
  state.front_length = scaled_length(state.front_length, state.downsample, kMaxBlurLength);
  state.front_fade_length = scaled_length(state.front_fade_length, state.downsample, kMaxFadeLength);
  state.back_length = scaled_length(state.back_length, state.downsample, kMaxBlurLength);
  state.back_fade_length = scaled_length(state.back_fade_length, state.downsample, kMaxFadeLength);
  // Unlike the lengths, the thickness keeps its fraction: 5 at a factor of 0.5 becomes 2.5.
  state.thickness = state.thickness * state.downsample;
}
