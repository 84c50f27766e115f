/*
 * Registers the effect's controls from one constant table. params_setup walks the table in order,
 * clears and names a single PF_ParamDef, lets fill translate the row into the union member of its
 * type, and hands the record to the host. Row order is therefore the order in which the controls
 * are added, and the group start and end rows must enclose the rows that belong to them.
 */
#include "shell/params.h"

#include <cstring>

#include "shell/strings.h"

namespace {
// One control as registered: ranges and default in the control's own units
// (degrees, percent, plain numbers, popup choices).
struct Control {
  A_long index;
  PF_ParamType type;
  // A string id for get_string; StrID_NONE on group ends is not looked up.
  A_long name;
  // The valid range limits the value, the slider range only the dragging: Brightness Gain accepts
  // 0 to 10 while its slider spans 0 to 2. Angle, group and layer rows leave all four at 0.
  float valid_min, valid_max;
  float slider_min, slider_max;
  float dephault;
  A_short precision;
};

constexpr Control kControls[] = {
    {DB_ANGLE, PF_Param_ANGLE, StrID_Angle, 0, 0, 0, 0, 0, 0},
    {DB_BRIGHTNESS_GAIN, PF_Param_FLOAT_SLIDER, StrID_BrightnessGain, 0, 10, 0, 2, 1.0f, 2},
    {DB_SIZE_VARIATION, PF_Param_FIX_SLIDER, StrID_SizeVariation, 0, 100, 0, 100, 0, 1},
    {DB_FRONT_GROUP_START, PF_Param_GROUP_START, StrID_FrontBlurGroup, 0, 0, 0, 0, 0, 0},
    {DB_FRONT_BLUR_STRENGTH, PF_Param_SLIDER, StrID_BlurStrength, 0, 4000, 0, 4000, 0, 0},
    {DB_FRONT_ALPHA_FADE, PF_Param_SLIDER, StrID_AlphaFade, 0, 100, 0, 100, 0, 0},
    {DB_FRONT_SHARP_TAIL, PF_Param_FIX_SLIDER, StrID_SharpTail, 0, 100, 0, 100, 0, 1},
    {DB_FRONT_GROUP_END, PF_Param_GROUP_END, StrID_NONE, 0, 0, 0, 0, 0, 0},
    {DB_BACK_GROUP_START, PF_Param_GROUP_START, StrID_BackBlurGroup, 0, 0, 0, 0, 0, 0},
    {DB_BACK_BLUR_STRENGTH, PF_Param_SLIDER, StrID_BlurStrength, 0, 4000, 0, 4000, 0, 0},
    {DB_BACK_ALPHA_FADE, PF_Param_SLIDER, StrID_AlphaFade, 0, 100, 0, 100, 0, 0},
    {DB_BACK_SHARP_TAIL, PF_Param_FIX_SLIDER, StrID_SharpTail, 0, 100, 0, 100, 0, 1},
    {DB_BACK_GROUP_END, PF_Param_GROUP_END, StrID_NONE, 0, 0, 0, 0, 0, 0},
    {DB_NOISE_GROUP_START, PF_Param_GROUP_START, StrID_NoiseGroup, 0, 0, 0, 0, 0, 0},
    {DB_NOISE_VARIATION, PF_Param_FIX_SLIDER, StrID_NoiseVariation, 0, 100, 0, 100, 0, 1},
    {DB_NOISE_TYPE, PF_Param_POPUP, StrID_NoiseType, 1, 3, 0, 0, NOISE_TYPE_SMOOTH, 0},
    {DB_NOISE_LAYER, PF_Param_LAYER, StrID_NoiseLayer, 0, 0, 0, 0, PF_LayerDefault_NONE, 0},
    {DB_SEED, PF_Param_SLIDER, StrID_Seed, 1, 1000, 1, 1000, 1, 0},
    {DB_OFFSET, PF_Param_ANGLE, StrID_Offset, 0, 0, 0, 0, 0, 0},
    {DB_THICKNESS, PF_Param_FLOAT_SLIDER, StrID_Thickness, 1, 100, 1, 100, 10.0f, 2},
    {DB_NOISE_GROUP_END, PF_Param_GROUP_END, StrID_NONE, 0, 0, 0, 0, 0, 0},
};
// Checks the number of rows, not their order: 21 rows, with the input layer as the one parameter
// that has no row.
static_assert(sizeof(kControls) / sizeof(kControls[0]) == DB_NUM_PARAMS - 1, "every control but the input");

// Converts to a whole number before shifting to 16.16, so 100 becomes 6553600 and a fraction would
// be dropped. Ranges and defaults of angle and fixed slider rows must be whole.
PF_Fixed fixed(float v) { return INT2FIX(static_cast<A_long>(v)); }
A_long whole(float v) { return static_cast<A_long>(v); }

// Sets the fields of the control's type; the record is cleared already,
// except for a group end, which touches only the type and id.
void fill(const Control& c, PF_ParamDef& def) {
  def.param_type = c.type;
  // The id is the row's index, so renumbering a control also changes the id under which the host
  // knows it.
  def.uu.id = c.index;
  switch (c.type) {
    case PF_Param_ANGLE:
      def.u.ad.value = fixed(c.dephault);
      def.u.ad.dephault = fixed(c.dephault);
      break;
    case PF_Param_FLOAT_SLIDER:
      def.u.fs_d.value = c.dephault;
      def.u.fs_d.valid_min = c.valid_min;
      def.u.fs_d.valid_max = c.valid_max;
      def.u.fs_d.slider_min = c.slider_min;
      def.u.fs_d.slider_max = c.slider_max;
      def.u.fs_d.dephault = c.dephault;
      def.u.fs_d.precision = c.precision;
      def.u.fs_d.display_flags = PF_ValueDisplayFlag_NONE;
      def.u.fs_d.fs_flags = 0;
      def.u.fs_d.curve_tolerance = 0.05f;
      def.u.fs_d.phase = 0;
      break;
    case PF_Param_FIX_SLIDER:
      def.u.fd.value = fixed(c.dephault);
      def.u.fd.valid_min = fixed(c.valid_min);
      def.u.fd.valid_max = fixed(c.valid_max);
      def.u.fd.slider_min = fixed(c.slider_min);
      def.u.fd.slider_max = fixed(c.slider_max);
      def.u.fd.dephault = fixed(c.dephault);
      def.u.fd.precision = c.precision;
      def.u.fd.display_flags = PF_ValueDisplayFlag_PERCENT;
      break;
    case PF_Param_SLIDER:
      def.u.sd.value = whole(c.dephault);
      def.u.sd.valid_min = whole(c.valid_min);
      def.u.sd.valid_max = whole(c.valid_max);
      def.u.sd.slider_min = whole(c.slider_min);
      def.u.sd.slider_max = whole(c.slider_max);
      def.u.sd.dephault = whole(c.dephault);
      break;
    case PF_Param_POPUP:
      def.u.pd.value = whole(c.dephault);
      def.u.pd.dephault = static_cast<A_short>(c.dephault);
      // For a popup valid_max serves as the number of choices, here 3, and the default counts from
      // 1. It must agree with the entries in the choices string, which is the same for every popup
      // row.
      def.u.pd.num_choices = static_cast<A_short>(c.valid_max);
      def.u.pd.u.namesptr = get_string(StrID_NoiseTypeChoices);
      break;
    case PF_Param_LAYER:
      def.u.ld.dephault = whole(c.dephault);
      break;
    default:  // group start: the name only; group end: type and id only
      break;
  }
}
}  // namespace

PF_Err params_setup(PF_InData* in_data, PF_OutData* out_data) {
  PF_ParamDef def;
  std::memset(&def, 0, sizeof def);
  for (const Control& c : kControls) {
    // Clearing comes before the name and fill, or union fields of the previous type would reach
    // the host. A group end skips both: the one closing the front group still carries the name and
    // slider fields of Sharp Tail.
    if (c.type != PF_Param_GROUP_END) {
      std::memset(&def, 0, sizeof def);
      in_data->utils->ansi.strcpy(def.name, get_string(c.name));
    }
    fill(c, def);
    const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
    if (err != PF_Err_NONE) return err;
  }
  // Reached only when every add_param succeeded; the count includes the input layer, so it is one
  // more than the rows.
  out_data->num_params = DB_NUM_PARAMS;
  return PF_Err_NONE;
}
