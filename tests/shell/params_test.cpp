/*
 * Checks the controls that the module registers during params setup, as the host stored them. A
 * table holds the expected type, name, range and default of each control, and one test walks it,
 * comparing the fields that belong to the control's type. Two more tests cover what a group end
 * carries and what remains when the host refuses a control halfway. Global setup runs before
 * params setup in each of them, directly or through host.setup.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/params.h"
#include "tests/shell/shell_fixture.h"

namespace {
// One control as the host should have stored it, in the control's own units.
struct Expected {
  PF_ParamIndex index;
  PF_ParamType type;
  const char* name;
  // Percentages and whole numbers stand here as a user sees them; fix() converts them where the
  // host stores fixed point. Fields that a type does not use are 0.
  double valid_min, valid_max, slider_min, slider_max, dephault;
  // Compared for float sliders only; the fixed sliders are checked against a literal 1.
  int precision;
};

// One row for each of the 21 controls, in the order of registration. Index 0, the input layer, has
// no row because the module does not add it. The popup and angle checks use literals, so changing
// the numbers in those rows alone changes no result.
const Expected kExpected[] = {
    {DB_ANGLE, PF_Param_ANGLE, "Angle", 0, 0, 0, 0, 0, 0},
    {DB_BRIGHTNESS_GAIN, PF_Param_FLOAT_SLIDER, "Brightness Gain", 0, 10, 0, 2, 1, 2},
    {DB_SIZE_VARIATION, PF_Param_FIX_SLIDER, "Size Variation", 0, 100, 0, 100, 0, 1},
    {DB_FRONT_GROUP_START, PF_Param_GROUP_START, "Front Blur Parameters", 0, 0, 0, 0, 0, 0},
    {DB_FRONT_BLUR_STRENGTH, PF_Param_SLIDER, "Blur Strength", 0, 4000, 0, 4000, 0, 0},
    {DB_FRONT_ALPHA_FADE, PF_Param_SLIDER, "Alpha Fade", 0, 100, 0, 100, 0, 0},
    {DB_FRONT_SHARP_TAIL, PF_Param_FIX_SLIDER, "Sharp Tail", 0, 100, 0, 100, 0, 1},
    {DB_FRONT_GROUP_END, PF_Param_GROUP_END, nullptr, 0, 0, 0, 0, 0, 0},
    {DB_BACK_GROUP_START, PF_Param_GROUP_START, "Back Blur Parameters", 0, 0, 0, 0, 0, 0},
    {DB_BACK_BLUR_STRENGTH, PF_Param_SLIDER, "Blur Strength", 0, 4000, 0, 4000, 0, 0},
    {DB_BACK_ALPHA_FADE, PF_Param_SLIDER, "Alpha Fade", 0, 100, 0, 100, 0, 0},
    {DB_BACK_SHARP_TAIL, PF_Param_FIX_SLIDER, "Sharp Tail", 0, 100, 0, 100, 0, 1},
    {DB_BACK_GROUP_END, PF_Param_GROUP_END, nullptr, 0, 0, 0, 0, 0, 0},
    {DB_NOISE_GROUP_START, PF_Param_GROUP_START, "Noise Parameters", 0, 0, 0, 0, 0, 0},
    {DB_NOISE_VARIATION, PF_Param_FIX_SLIDER, "Noise Variation", 0, 100, 0, 100, 0, 1},
    {DB_NOISE_TYPE, PF_Param_POPUP, "Noise Type", 1, 3, 0, 0, 1, 0},
    {DB_NOISE_LAYER, PF_Param_LAYER, "Noise Layer", 0, 0, 0, 0, PF_LayerDefault_NONE, 0},
    {DB_SEED, PF_Param_SLIDER, "Seed", 1, 1000, 1, 1000, 1, 0},
    {DB_OFFSET, PF_Param_ANGLE, "Offset", 0, 0, 0, 0, 0, 0},
    {DB_THICKNESS, PF_Param_FLOAT_SLIDER, "Thickness", 1, 100, 1, 100, 10, 2},
    {DB_NOISE_GROUP_END, PF_Param_GROUP_END, nullptr, 0, 0, 0, 0, 0, 0},
};

// Converts to 16.16 fixed point: 100 becomes 6553600. The cast cuts off any remainder, which does
// not matter for the whole numbers in the table; values must stay below 32768 to fit.
PF_Fixed fix(double v) { return static_cast<PF_Fixed>(v * 65536.0); }

// Looks at raw bytes, so it covers a whole union whichever member was written last.
bool all_zero(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

class ParamsSetupTest : public ShellTest {};

TEST_F(ParamsSetupTest, RegistersTheControlsInOrderWithTheirRangesAndDefaults) {
  ASSERT_EQ(host.global_setup(), PF_Err_NONE);
  // Global setup acquires a suite of its own; without the reset the check for no AcquireSuite
  // would count it.
  host.reset_counts();
  ASSERT_EQ(host.params_setup(), PF_Err_NONE);
  // The 21 added controls plus the input layer at index 0.
  EXPECT_EQ(host.out_data().num_params, 22);
  ASSERT_EQ(host.num_params(), 22);
  EXPECT_EQ(host.calls("add_param"), 21);
  // 21 controls less the three group ends make 18 copied names.
  EXPECT_EQ(host.calls("strcpy"), 18) << "names go through the host's string copy; group ends take none";
  EXPECT_EQ(host.calls("AcquireSuite"), 0) << "no suite is opened";

  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.index);
    const PF_ParamDef& def = host.param(e.index);
    EXPECT_EQ(def.param_type, e.type);
    // The id equals the position, so a control registered out of order fails here even if its type
    // matches.
    EXPECT_EQ(def.uu.id, e.index);
    if (e.type == PF_Param_GROUP_END) continue;  // see GroupEndKeepsThePreviousControlsFields
    EXPECT_STREQ(def.name, e.name);
    EXPECT_EQ(def.flags, 0);
    EXPECT_EQ(def.ui_flags, 0);
    EXPECT_EQ(def.ui_width, 0);
    EXPECT_EQ(def.ui_height, 0);
    switch (e.type) {
      case PF_Param_ANGLE:
        EXPECT_EQ(def.u.ad.value, 0);
        EXPECT_EQ(def.u.ad.dephault, 0);
        break;
      case PF_Param_FLOAT_SLIDER: {
        const PF_FloatSliderDef& s = def.u.fs_d;
        // The limits and the default are stored as float and so are compared as float; the current
        // value is a double and is compared without a cast.
        EXPECT_EQ(s.valid_min, static_cast<float>(e.valid_min));
        EXPECT_EQ(s.valid_max, static_cast<float>(e.valid_max));
        EXPECT_EQ(s.slider_min, static_cast<float>(e.slider_min));
        EXPECT_EQ(s.slider_max, static_cast<float>(e.slider_max));
        EXPECT_EQ(s.dephault, static_cast<float>(e.dephault));
        EXPECT_EQ(s.value, e.dephault);
        EXPECT_EQ(s.precision, e.precision);
        EXPECT_EQ(s.display_flags, 0);
        EXPECT_EQ(s.fs_flags, 0u);
        EXPECT_EQ(s.curve_tolerance, 0.05f);
        EXPECT_EQ(s.phase, 0.0);
        EXPECT_STREQ(s.value_desc, "");
        break;
      }
      case PF_Param_FIX_SLIDER: {
        const PF_FixedSliderDef& s = def.u.fd;
        EXPECT_EQ(s.valid_min, fix(e.valid_min));
        EXPECT_EQ(s.valid_max, fix(e.valid_max));
        EXPECT_EQ(s.slider_min, fix(e.slider_min));
        EXPECT_EQ(s.slider_max, fix(e.slider_max));
        EXPECT_EQ(s.dephault, fix(e.dephault));
        // A new control has to start at its default, so the value is compared with the stored
        // default rather than with the table.
        EXPECT_EQ(s.value, s.dephault);
        EXPECT_EQ(s.precision, 1);
        EXPECT_EQ(s.display_flags, PF_ValueDisplayFlag_PERCENT);
        EXPECT_STREQ(s.value_str, "");
        EXPECT_STREQ(s.value_desc, "");
        break;
      }
      case PF_Param_SLIDER: {
        const PF_SliderDef& s = def.u.sd;
        EXPECT_EQ(s.valid_min, e.valid_min);
        EXPECT_EQ(s.valid_max, e.valid_max);
        EXPECT_EQ(s.slider_min, e.slider_min);
        EXPECT_EQ(s.slider_max, e.slider_max);
        EXPECT_EQ(s.dephault, e.dephault);
        EXPECT_EQ(s.value, s.dephault);
        EXPECT_STREQ(s.value_str, "");
        EXPECT_STREQ(s.value_desc, "");
        break;
      }
      case PF_Param_POPUP: {
        const PF_PopupDef& p = def.u.pd;
        // The choices come in one string separated by bars, and the count has to match it. Popup
        // values start at 1, so the default 1 is Smooth and 3 is Layer.
        EXPECT_EQ(p.num_choices, 3);
        EXPECT_EQ(p.dephault, 1);
        EXPECT_EQ(p.value, 1);
        ASSERT_NE(p.u.namesptr, nullptr);
        EXPECT_STREQ(p.u.namesptr, "Smooth | Block | Layer");
        break;
      }
      case PF_Param_LAYER:
        EXPECT_EQ(def.u.ld.dephault, PF_LayerDefault_NONE);
        break;
      case PF_Param_GROUP_START:
        // The whole union is checked, so values left over from the control registered before would
        // show. Group ends differ: they do keep them.
        EXPECT_TRUE(all_zero(&def.u, sizeof def.u)) << "a group start carries its name only";
        break;
      default:
        // A row of a type without a case fails here instead of passing with its values unchecked.
        ADD_FAILURE() << "unexpected type";
    }
  }
  expect_balanced();
}

TEST_F(ParamsSetupTest, GroupEndKeepsThePreviousControlsFields) {
  ASSERT_EQ(host.setup(), PF_Err_NONE);
  for (PF_ParamIndex end : {DB_FRONT_GROUP_END, DB_BACK_GROUP_END, DB_NOISE_GROUP_END}) {
    SCOPED_TRACE(end);
    const PF_ParamDef& group_end = host.param(end);
    // Positions are consecutive, so this is the control registered just before: the front group's
    // end repeats the name "Sharp Tail" and that slider's values.
    const PF_ParamDef& previous = host.param(end - 1);
    EXPECT_STREQ(group_end.name, previous.name);
    EXPECT_EQ(std::memcmp(&group_end.u, &previous.u, sizeof group_end.u), 0);
  }
}

TEST_F(ParamsSetupTest, FailingAddParamStopsTheRegistration) {
  ASSERT_EQ(host.global_setup(), PF_Err_NONE);
  host.reset_counts();
  // The refused call is counted but stores nothing: ten calls leave nine controls, and with the
  // input layer the host holds ten. The last of them, at index 9, is the start of the back group.
  host.fail_call("add_param", 10);
  EXPECT_EQ(host.params_setup(), standalone::kInjectedError);
  EXPECT_EQ(host.calls("add_param"), 10);
  EXPECT_EQ(host.num_params(), 10) << "the input layer and the first nine controls";
  EXPECT_EQ(host.param(9).uu.id, DB_BACK_GROUP_START);
  // The module reports its total only when the registration gets through, so a failure leaves the
  // host's own number in place.
  EXPECT_EQ(host.out_data().num_params, 1) << "the value the host put there: the input layer alone";
  expect_balanced();
}
}  // namespace
