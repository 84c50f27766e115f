#include "render/read_params.h"

#include <cstring>

#include "shell/params.h"

namespace {

// One control's checkout and checkin around the reading of its value, with
// the running error of the whole read.
class ParamReader {
 public:
  explicit ParamReader(PF_InData* in_data) : in_data_(in_data) {}

  // Clears the record, checks the control out (unless an error came before)
  // and hands `take` the record; then checks the record in.
  template <class Take>
  void read(PF_ParamIndex index, Take take) {
    PF_ParamDef def;
    std::memset(&def, 0, sizeof def);
    if (err_ == PF_Err_NONE) {
      err_ = in_data_->inter.checkout_param(in_data_->effect_ref, index, in_data_->current_time,
                                             in_data_->time_step, in_data_->time_scale, &def);
    }
    take(def);
    const PF_Err checkin_err = in_data_->inter.checkin_param(in_data_->effect_ref, &def);
    if (err_ == PF_Err_NONE) err_ = checkin_err;
  }

  PF_Err err() const { return err_; }

 private:
  PF_InData* in_data_;
  PF_Err err_ = PF_Err_NONE;
};

// A percent control's whole part as a fraction.
float percent(PF_Fixed value) { return static_cast<float>(FIX2INT(value)) * 0.01f; }

// Whole degrees, turned by a quarter so that 0 degrees blurs down the
// columns, in radians. The constant is the decimal 3.14159265, not pi.
float angle_radians(PF_Fixed value) {
  const float degrees = static_cast<float>(FIX2INT(value));
  return static_cast<float>(static_cast<double>((degrees + 90.0f) * 0.0055555557f) * 3.14159265);
}

NoiseMode noise_mode_of(float noise_variation, A_long noise_type) {
  if (!(noise_variation > 0.0f)) return NOISE_MODE_NONE;
  return noise_type == NOISE_TYPE_LAYER ? NOISE_MODE_LAYER : NOISE_MODE_GENERATED;
}

// Length scaled by the downsample factor, truncated, at most `capacity`.
A_long scaled_length(A_long length, float downsample, A_long capacity) {
  const float scaled = static_cast<float>(length) * downsample;
  if (scaled >= static_cast<float>(capacity)) return capacity;
  return static_cast<A_long>(scaled);
}

}  // namespace

PF_Err read_render_params(PF_InData* in_data, RenderState& state) {
  ParamReader reader(in_data);
  reader.read(DB_ANGLE, [&](const PF_ParamDef& d) { state.angle_rad = angle_radians(d.u.ad.value); });
  reader.read(DB_BRIGHTNESS_GAIN,
              [&](const PF_ParamDef& d) { state.brightness_gain = static_cast<float>(d.u.fs_d.value); });
  reader.read(DB_SIZE_VARIATION, [&](const PF_ParamDef& d) { state.size_variation = percent(d.u.fd.value); });
  reader.read(DB_FRONT_BLUR_STRENGTH, [&](const PF_ParamDef& d) { state.front_length = d.u.sd.value; });
  reader.read(DB_FRONT_ALPHA_FADE, [&](const PF_ParamDef& d) { state.front_fade_length = d.u.sd.value; });
  reader.read(DB_FRONT_SHARP_TAIL, [&](const PF_ParamDef& d) { state.front_sharp_tail = percent(d.u.fd.value); });
  reader.read(DB_BACK_BLUR_STRENGTH, [&](const PF_ParamDef& d) { state.back_length = d.u.sd.value; });
  reader.read(DB_BACK_ALPHA_FADE, [&](const PF_ParamDef& d) { state.back_fade_length = d.u.sd.value; });
  reader.read(DB_BACK_SHARP_TAIL, [&](const PF_ParamDef& d) { state.back_sharp_tail = percent(d.u.fd.value); });
  reader.read(DB_NOISE_VARIATION, [&](const PF_ParamDef& d) { state.noise_variation = percent(d.u.fd.value); });
  reader.read(DB_NOISE_TYPE, [&](const PF_ParamDef& d) {
    state.noise_type = d.u.pd.value;
    state.smooth_noise = d.u.pd.value == NOISE_TYPE_SMOOTH;
  });
  state.noise_mode = noise_mode_of(state.noise_variation, state.noise_type);
  reader.read(DB_SEED, [&](const PF_ParamDef& d) { state.seed = d.u.sd.value; });
  reader.read(DB_OFFSET, [&](const PF_ParamDef& d) {
    state.noise_offset = static_cast<float>(FIX2INT(d.u.ad.value)) * 0.027777778f;
  });
  reader.read(DB_THICKNESS, [&](const PF_ParamDef& d) { state.thickness = static_cast<float>(d.u.fs_d.value); });
  return reader.err();
}

void apply_downsample(const PF_InData* in_data, RenderState& state) {
  state.downsample =
      static_cast<float>(in_data->downsample_x.num) / static_cast<float>(in_data->downsample_x.den);
  state.front_length = scaled_length(state.front_length, state.downsample, kMaxBlurLength);
  state.front_fade_length = scaled_length(state.front_fade_length, state.downsample, kMaxFadeLength);
  state.back_length = scaled_length(state.back_length, state.downsample, kMaxBlurLength);
  state.back_fade_length = scaled_length(state.back_fade_length, state.downsample, kMaxFadeLength);
  state.thickness = state.thickness * state.downsample;
}
