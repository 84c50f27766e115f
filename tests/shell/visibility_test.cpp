#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "shell/params.h"
#include "tests/shell/shell_fixture.h"

namespace {
constexpr std::array<PF_ParamIndex, 4> kNoiseControls = {DB_NOISE_LAYER, DB_SEED, DB_OFFSET, DB_THICKNESS};
using Hidden = std::array<bool, 4>;  // in the order of kNoiseControls

const Hidden kLayerState = {false, true, true, true};      // Noise Type Layer
const Hidden kGeneratedState = {true, false, false, false};  // Smooth and Block

class VisibilityTest : public ShellTest {
 protected:
  void SetUp() override {
    host.options.log_calls = true;
    ASSERT_EQ(host.setup(), PF_Err_NONE);
  }

  Hidden hidden_now() const {
    Hidden h{};
    for (std::size_t i = 0; i < kNoiseControls.size(); ++i) h[i] = host.hidden(kNoiseControls[i]);
    return h;
  }
  // Shows the controls of one Noise Type, then selects another one, so that a
  // command that gets through changes every one of the four controls.
  void prepare(A_long shown_type, A_long selected_type) {
    host.set(DB_NOISE_TYPE, shown_type);
    ASSERT_EQ(host.update_params_ui(), PF_Err_NONE);
    host.set(DB_NOISE_TYPE, selected_type);
    host.reset_counts();
  }
  // Only the four noise controls ever carry a flag.
  void expect_other_streams_untouched() {
    for (PF_ParamIndex i = 0; i < host.num_params(); ++i) {
      if (i < DB_NOISE_LAYER || i > DB_THICKNESS) {
        EXPECT_EQ(host.stream_flags(i), 0) << "control " << i;
      }
    }
  }
};

TEST_F(VisibilityTest, EachNoiseTypeShowsItsControls) {
  struct Case {
    A_long type;
    Hidden expected;
  };
  for (const Case& c : {Case{NOISE_TYPE_LAYER, kLayerState}, Case{NOISE_TYPE_SMOOTH, kGeneratedState},
                        Case{NOISE_TYPE_LAYER, kLayerState}, Case{NOISE_TYPE_BLOCK, kGeneratedState}}) {
    SCOPED_TRACE(c.type);
    host.set(DB_NOISE_TYPE, c.type);
    host.reset_counts();
    EXPECT_EQ(host.update_params_ui(), PF_Err_NONE);
    EXPECT_EQ(hidden_now(), c.expected);
    expect_other_streams_untouched();

    // The Noise Type is read once, then the four flags are written in order,
    // never undoable.
    std::vector<long> checkouts, flagged;
    for (const standalone::CallRecord& r : host.log()) {
      if (r.op == "checkout_param") checkouts.push_back(r.arg);
      if (r.op == "AEGP_SetDynamicStreamFlag") {
        flagged.push_back(r.arg);
        EXPECT_EQ(r.note.find("undoable"), std::string::npos) << r.note;
      }
    }
    EXPECT_EQ(checkouts, std::vector<long>{DB_NOISE_TYPE});
    EXPECT_EQ(flagged, (std::vector<long>{DB_NOISE_LAYER, DB_SEED, DB_OFFSET, DB_THICKNESS}));
    EXPECT_EQ(host.calls("checkin_param"), 1);
    expect_balanced();
  }
}

TEST_F(VisibilityTest, FlagsAreWrittenEvenWhenAlreadyRight) {
  prepare(NOISE_TYPE_LAYER, NOISE_TYPE_LAYER);
  EXPECT_EQ(host.update_params_ui(), PF_Err_NONE);
  EXPECT_EQ(hidden_now(), kLayerState);
  EXPECT_EQ(host.calls("AEGP_SetDynamicStreamFlag"), 4);
  expect_balanced();
}

// Without a layer, its time or an effect reference the command ends quietly.
TEST_F(VisibilityTest, EndsQuietlyWithoutLayerTimeOrEffect) {
  struct Case {
    const char* what;
    const char* failing_op;  // null: a host option instead
    bool has_layer;
    bool hands_back_effect;
  };
  const Case cases[] = {
      {"no layer", nullptr, false, true},
      {"layer lookup fails", "AEGP_GetEffectLayer", true, true},
      {"layer time fails", "AEGP_GetLayerCurrentTime", true, true},
      {"no effect reference", nullptr, true, false},
      {"effect lookup fails without a reference", "AEGP_GetNewEffectForEffect", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prepare(NOISE_TYPE_LAYER, NOISE_TYPE_SMOOTH);
    host.options.effect_has_layer = c.has_layer;
    host.options.hand_back_effect = c.hands_back_effect;
    if (c.failing_op != nullptr) host.fail_call(c.failing_op, 1);
    EXPECT_EQ(host.update_params_ui(), PF_Err_NONE);
    EXPECT_EQ(hidden_now(), kLayerState) << "nothing changed";
    EXPECT_EQ(host.calls("checkout_param"), 0);
    EXPECT_EQ(host.calls("checkin_param"), 0);
    EXPECT_EQ(host.calls("AEGP_GetNewEffectStreamByIndex"), 0);
    expect_balanced();
    host.options.effect_has_layer = true;
    host.options.hand_back_effect = true;
    host.disarm();
  }
}

// A failing host call after the effect reference was obtained: its error is
// returned, controls already handled keep their new state, later ones are
// untouched, and every reference goes back.
TEST_F(VisibilityTest, FailingHostCallsEndTheCommandWithTheirError) {
  struct Failure {
    const char* op;
    long nth;
    PF_Err err;
  };
  struct Case {
    const char* what;
    std::vector<Failure> failures;
    bool refs_on_failure;  // the failing call still hands out its reference
    int changed;           // controls, in order, that took their new state
    PF_Err expected;
  };
  const Case cases[] = {
      {"effect lookup fails but hands out a reference", {{"AEGP_GetNewEffectForEffect", 1, 901}}, true, 0, 901},
      {"checkout of the Noise Type", {{"checkout_param", 1, 902}}, false, 0, 902},
      {"checkin of the Noise Type", {{"checkin_param", 1, 903}}, false, 0, 903},
      {"checkout and checkin: the checkout's error",
       {{"checkout_param", 1, 904}, {"checkin_param", 1, 905}}, false, 0, 904},
      {"stream of the Seed", {{"AEGP_GetNewEffectStreamByIndex", 2, 906}}, false, 1, 906},
      {"stream of the Seed, reference handed out", {{"AEGP_GetNewEffectStreamByIndex", 2, 907}}, true, 1, 907},
      {"flags of the Seed", {{"AEGP_GetDynamicStreamFlags", 2, 908}}, false, 1, 908},
      {"hiding the Seed", {{"AEGP_SetDynamicStreamFlag", 2, 909}}, false, 1, 909},
      {"hiding the Thickness", {{"AEGP_SetDynamicStreamFlag", 4, 910}}, false, 3, 910},
      {"giving back the Seed's stream", {{"AEGP_DisposeStream", 2, 911}}, false, 2, 911},
      {"hiding the Seed, then giving back its stream: the first error",
       {{"AEGP_SetDynamicStreamFlag", 2, 912}, {"AEGP_DisposeStream", 2, 913}}, false, 1, 912},
      {"giving back the effect", {{"AEGP_DisposeEffect", 1, 914}}, false, 4, 914},
      {"hiding the Offset, then giving back the effect: the first error",
       {{"AEGP_SetDynamicStreamFlag", 3, 915}, {"AEGP_DisposeEffect", 1, 916}}, false, 2, 915},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prepare(NOISE_TYPE_SMOOTH, NOISE_TYPE_LAYER);
    const long empty_checkins_before = host.empty_checkins();
    host.options.hand_back_refs_on_failure = c.refs_on_failure;
    for (const Failure& f : c.failures) host.fail_call(f.op, f.nth, f.err);

    EXPECT_EQ(host.update_params_ui(), c.expected);

    Hidden expected = kGeneratedState;
    for (int i = 0; i < c.changed; ++i) expected[static_cast<std::size_t>(i)] = kLayerState[static_cast<std::size_t>(i)];
    EXPECT_EQ(hidden_now(), expected);
    EXPECT_EQ(host.calls("checkin_param"), 1) << "checked in whether or not the checkout ran";
    if (c.changed == 0 && std::string(c.failures[0].op) != "checkin_param") {
      EXPECT_EQ(host.empty_checkins(), empty_checkins_before + 1);
    }
    expect_other_streams_untouched();
    expect_balanced();
    host.options.hand_back_refs_on_failure = false;
    host.disarm();
  }
}

// A suite that cannot be had at any point of the command: 512, and whatever
// the command had obtained by then goes back.
TEST_F(VisibilityTest, MissingSuiteAtAnyPointGives512AndGivesEverythingBack) {
  prepare(NOISE_TYPE_SMOOTH, NOISE_TYPE_LAYER);
  ASSERT_EQ(host.update_params_ui(), PF_Err_NONE);
  const long acquisitions = host.calls("AcquireSuite");
  ASSERT_GT(acquisitions, 4);
  for (long k = 1; k <= acquisitions; ++k) {
    SCOPED_TRACE(k);
    prepare(NOISE_TYPE_SMOOTH, NOISE_TYPE_LAYER);
    host.fail_call("AcquireSuite", k);
    EXPECT_EQ(host.update_params_ui(), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(host.effect_refs_live(), 0);
    EXPECT_EQ(host.stream_refs_live(), 0);
    EXPECT_EQ(host.params_checked_out(), 0);
    expect_balanced();
    host.disarm();
  }
}
}  // namespace
