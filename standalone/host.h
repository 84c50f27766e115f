// The standalone host: drives a loaded effect module through its entry point
// as the compositing host does, with one effect instance on one layer, real
// suites and record callbacks, and full accounting of what the effect obtains
// and gives back. Every host operation can be made to fail for tests.
//
//   standalone::Host host(standalone::load_module(standalone::default_module_path()));
//   host.setup();                                  // GLOBAL_SETUP + PARAMS_SETUP
//   host.set(DB_FRONT_BLUR_STRENGTH, 20);          // controls by index
//   standalone::World in(64, 48, 8), out(64, 48, 8);
//   standalone::RenderRequest req;  req.input = &in;  req.depth = 8;
//   PF_Err err = host.render(req, out);            // SMART_PRE_RENDER + SMART_RENDER
//   std::string why;  EXPECT_TRUE(host.balanced(&why)) << why;
//
// Fault injection:  host.fail_call("host_lock_handle", 2);  // the 2nd lock from now fails
//                   host.fail_any_call(n);                  // the n-th failable call from now
//
// Several frames at once: render() may be called from several threads at the
// same time, as the compositing host renders several frames of one instance
// when the effect declares threaded rendering. Each call is a render of its
// own: its own PF_InData, records and worlds, its parameter checkouts
// answered at its request's time, its layer checkouts, and host calls made
// on its thread counted as its own. The accounting, the block pool, the call
// counts and the armed failures are the host's, shared by all its renders
// (an armed failure hits whichever render makes the call it counts to, and
// fails that render alone). Everything else (setup, the other commands,
// set(), animate(), options, and reading out_data(), pre_render_output()
// and checkout_layer_request(), which hold the last command's and render's)
// is for one thread while no render runs: a command other than a render
// throws std::logic_error while one runs, and so does a render while another
// command runs.
//
// Operation names, as counted by calls() and written to log(). Those that an
// injected failure can hit, and what failing means:
//   AcquireSuite                     the error, suite null
//   host_new_handle                  null handle
//   host_lock_handle                 null pointer, no lock taken
//   add_param, checkout_param, copy, iterate, AEGP_RegisterWithAEGP,
//   AEGP_GetEffectLayer, AEGP_GetLayerCurrentTime, AEGP_GetDynamicStreamFlags,
//   AEGP_SetDynamicStreamFlag, checkout_layer, checkout_layer_pixels,
//   checkout_output                  the error, nothing done, results null
//   AEGP_GetNewEffectForEffect, AEGP_GetNewEffectStreamByIndex
//                                    the error, no reference (unless
//                                    options.hand_back_refs_on_failure)
//   checkin_param, AEGP_DisposeStream, AEGP_DisposeEffect
//                                    the error, but the record / reference is
//                                    given back all the same
//   sprintf                          -1, nothing written
// Counted but never failed: ReleaseSuite, host_unlock_handle,
// host_dispose_handle, host_get_handle_size, strcpy, checkin_layer_pixels.
//
// The host hands out its tables whole, in the host's layout. Every slot that
// it does not provide (and every reserved pointer of PF_InteractCallbacks)
// holds a trap of its own: a call is counted as "trap" with the slot as
// argument and the table as note ("AEGP_StreamSuite2", "PF_UtilCallbacks.ansi",
// ...), recorded as a fault, and answered with PF_Err_INVALID_CALLBACK. So a
// module that calls a wrong slot fails its accounting instead of reaching a
// neighbouring function.
//
// Misuse is recorded as a fault (see faults()) and answered with an error or
// null, never a crash: a handle disposed of twice, unlocked while not locked,
// disposed of while locked or unknown; a suite released more often than
// acquired; a checkin of a record that was not checked out (a cleared,
// all-zero record is accepted: the effect checks in after a failed checkout);
// unknown effect, layer, effect or stream references; worlds of the wrong depth
// or size for iterate and copy (a World's depth is known by the address of its
// pixels, not by a world flag); a host call from a thread other than one that
// entered the entry point (it is taken for the command running, when only one
// runs in the process, and otherwise answered with an error); an exception
// leaving the entry point; sprintf output cut at 255 characters.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostapi/aegp_suites.h"
#include "hostapi/pf_effect.h"
#include "hostapi/pf_smart.h"
#include "standalone/animation.h"
#include "standalone/module.h"
#include "standalone/world.h"

namespace standalone {

// The error that an injected failure returns unless the test picks another.
constexpr PF_Err kInjectedError = 7357;

// The true type of a trap: no parameters, and PF_Err_INVALID_CALLBACK in a
// full register, whatever the caller expected.
using Trap = std::intptr_t (*)();

// One render: what the host hands the effect for SMART_PRE_RENDER and
// SMART_RENDER. The control values are those of the Host (the instance).
struct RenderRequest {
  // The input layer, at the render's (downsampled) size; required. Its origin
  // places it in layer coordinates: the layer is the rectangle (origin_x,
  // origin_y, origin_x + width, origin_y + height), which checkout_layer
  // reports as the input's max_result_rect.
  const World* input = nullptr;
  // The part of the layer the host asks for (output_request.rect), in layer
  // coordinates; none: the whole layer. See Host::render.
  std::optional<PF_LRect> rect;
  const World* noise_layer = nullptr;  // the Noise Layer's world at the render's depth; null = none
  int depth = 8;                       // bitdepth sent to the effect: 8, 16, 32 or any other number
  PF_RationalScale downsample_x{1, 1};
  PF_RationalScale downsample_y{1, 1};
  // Full-resolution size of the layer (PF_InData width/height); 0 = the input
  // world's size times den / num of the downsample factor.
  A_long full_width = 0;
  A_long full_height = 0;
  A_long current_time = 0;
  A_long time_step = 1;
  A_u_long time_scale = 30;
};

// One counted host call, in call order.
struct CallRecord {
  std::string op;    // operation name, e.g. "checkout_param"
  // Parameter index (checkout_param, checkin_param (uu.id), add_param,
  // checkout_layer, stream calls), suite version (AcquireSuite, ReleaseSuite),
  // depth (iterate), time mode (AEGP_GetLayerCurrentTime), checkout id
  // (checkout_layer_pixels); else 0.
  long arg = 0;
  // Suite name (AcquireSuite, ReleaseSuite), "set <flag>" / "clear <flag>"
  // plus " undoable" (AEGP_SetDynamicStreamFlag), the registered name
  // (AEGP_RegisterWithAEGP); else empty.
  std::string note;
  bool failed = false;  // an injected failure hit this call
};

// What the host does differently; set before a command.
struct HostOptions {
  int iterate_threads = 4;                 // threads of the pixel iteration (at least 1)
  AEGP_PluginID plugin_id = 42;            // what AEGP_RegisterWithAEGP hands out
  bool effect_has_layer = true;            // false: AEGP_GetEffectLayer hands back no layer (and no error)
  bool hand_back_effect = true;            // false: AEGP_GetNewEffectForEffect hands back no effect (and no error)
  bool hand_back_refs_on_failure = false;  // an injected failure of AEGP_GetNewEffectForEffect /
                                           // AEGP_GetNewEffectStreamByIndex still hands back a reference
  // Called on every fresh PF_InData just before the entry point is called
  // (e.g. to null pica_basicP).
  std::function<void(PF_InData&)> adjust_in_data;
  // Host memory as a test host gives it: every handle's memory from the C
  // heap, where memory checkers watch it, filled with all bits set so that
  // a read of memory the effect never wrote shows (a NaN as float). False:
  // as a production host gives it (dirblur): large blocks straight from the
  // system in huge pages, reused from one render to the next, not filled.
  bool checked_memory = true;
  // Keep the log of every call (log()), from the start of each command on.
  // Without it only the counts are kept.
  bool log_calls = false;
};

struct Command;  // one command in progress (host_state.h)

class Host {
 public:
  // Throws std::invalid_argument for a module without an entry point.
  explicit Host(Module module);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const Module& module() const { return module_; }
  HostOptions options;

  // ---- Commands. Each builds a fresh PF_InData / PF_OutData and calls the
  // ---- entry point; the PF_OutData of the last command stays readable.
  PF_Err send(A_long cmd, void* extra = nullptr, PF_LayerDef* output = nullptr);
  // PF_Cmd_ABOUT; the text the effect left in return_msg. Error in *err.
  std::string about(PF_Err* err = nullptr);
  PF_Err global_setup();  // version and flags in out_data() afterwards
  // A new instance: the parameters become the input layer alone, the stream
  // flags are cleared, then PF_Cmd_PARAMS_SETUP is sent.
  PF_Err params_setup();
  // GLOBAL_SETUP then PARAMS_SETUP; the first error, or 0.
  PF_Err setup();
  PF_Err update_params_ui();
  // The plain PF_Cmd_RENDER with `output` as the output layer.
  PF_Err render_plain(World& output);
  // PF_Cmd_SMART_PRE_RENDER, then (if it returned 0) PF_Cmd_SMART_RENDER;
  // returns the first error. Pre-render asks for the request's rectangle, or
  // the whole layer. checkout_layer of the input (index 0) answers as the
  // compositing host does: result_rect the rectangle asked for, cut to the
  // layer (all zeros when nothing of it is left), max_result_rect and
  // ref_width / ref_height the layer's, whatever was asked; an empty request
  // renders nothing. checkout_layer_pixels hands back a world of what was
  // checked out, placed by its origin (the input world itself for the whole
  // layer, a copy of the part otherwise, an empty world (null data, 0 x 0)
  // for nothing). A checkout of another layer control (the Noise Layer)
  // reports that layer whole and hands back the request's noise layer or an
  // empty world.
  //
  // Without a rectangle, checkout_output hands `output` itself (the layer's
  // size), placed at the layer's origin. With one, `output` must have the
  // rectangle's size: checkout_output hands a world of the result_rect that
  // pre-render reported (which must lie in the rectangle), placed at it and
  // filled with a marker (0xEE bytes) rather than zeros; after the render its
  // pixels go to their place in `output`, and the rest of `output` (what the
  // effect reported empty) is cleared. The pre-render data is given back
  // through the effect's delete function after the render, or after a
  // pre-render that failed. The worlds handed to the effect are valid during
  // the render only. Throws std::invalid_argument when the request has no
  // input, a noise layer of another depth than an 8/16/32 request, or a
  // rectangle that `output` does not match.
  PF_Err render(const RenderRequest& request, World& output);
  // PF_Cmd_SMART_PRE_RENDER alone, as a host that wants only the bounds
  // sends it: the request is asked for as by render(), no render follows,
  // and the pre-render data is given back through the effect's delete
  // function at once. A pre-render that leaves data without a delete
  // function is a fault (a leak).
  PF_Err pre_render(const RenderRequest& request);

  const PF_OutData& out_data() const;
  // The pre-render record of the last render, as the effect left it, and the
  // request that the effect passed to checkout_layer.
  const PF_PreRenderOutput& pre_render_output() const;
  const PF_RenderRequest& checkout_layer_request() const;

  // ---- Parameters of the instance (index 0 is the input layer).
  A_long num_params() const;
  // The stored definition and value; throws std::out_of_range.
  PF_ParamDef& param(PF_ParamIndex index);
  // Sets a control in the host's representation of its type: angle and fixed
  // sliders as 16.16 (value rounded to the nearest 1/65536), float sliders as
  // double, integer sliders as A_long, popups as the choice counted from 1
  // (value truncated). Throws std::out_of_range for an unknown index and
  // std::invalid_argument for a control that holds no value.
  void set(PF_ParamIndex index, double value);
  void set_fixed_raw(PF_ParamIndex index, PF_Fixed value);  // angle or fixed slider, raw 16.16
  // Animates a control: from now on every checkout of it answers the value
  // at the time asked (what_time / time_scale), from `keys` in the host's
  // representation of its type (see Keyframe). Angles, sliders and float
  // sliders run linearly between keys (angles and fixed sliders rounded to
  // the nearest 1/65536, integer sliders to the nearest integer, halves away
  // from zero); popups hold each key's choice. set() and set_fixed_raw() end
  // the animation. Throws std::out_of_range for an unknown index and
  // std::invalid_argument for a control that holds no value, no keys, keys
  // not in ascending time or a key of scale 0.
  void animate(PF_ParamIndex index, std::vector<Keyframe> keys);
  // Dynamic stream flags of a control's stream, and the hidden bit of them.
  AEGP_DynStreamFlags stream_flags(PF_ParamIndex index) const;
  bool hidden(PF_ParamIndex index) const;

  // ---- Accounting (since construction, except counts: since reset_counts(),
  // ---- and the log: since the last command started).
  // True when every handle is disposed of, no lock is left, every suite is
  // released as often as acquired, every parameter checkout is checked in,
  // every AEGP effect and stream reference is disposed of, and no fault was
  // recorded. `why` receives a description of what is not.
  bool balanced(std::string* why = nullptr) const;
  long live_handles() const;       // allocated and not disposed
  long locked_handles() const;     // live handles with a lock outstanding
  long handles_created() const;
  long handles_disposed() const;
  long suites_outstanding() const;  // sum over suites of acquired - released
  std::map<std::string, long> suite_balance() const;  // "name v<version>" -> acquired - released
  long params_checked_out() const;  // checkouts not checked in
  long empty_checkins() const;      // checkins of a cleared record (after a failed or skipped checkout)
  long effect_refs_live() const;
  long stream_refs_live() const;
  // Misuse detected (double dispose, unlock of an unlocked handle, checkin of
  // a record that was not checked out, call from a foreign thread, ...).
  std::vector<std::string> faults() const;

  long calls(const std::string& op) const;  // calls of one operation
  long total_calls() const;                 // all counted calls
  long failable_calls() const;              // calls that fail_any_call can hit
  // Every counted call of the last command (a render's two commands
  // together), in call order; throws std::logic_error unless
  // options.log_calls is set.
  std::vector<CallRecord> log() const;
  // Forgets the call counts and the log (not resources or faults).
  void reset_counts();
  // Forgets recorded faults (tests that provoke one on purpose).
  void clear_faults();

  // ---- Fault injection. Counting starts at the arming: nth = 1 is the next
  // ---- call. Several arms may be active; each fires once.
  void fail_call(const std::string& op, long nth, PF_Err err = kInjectedError);
  void fail_any_call(long nth, PF_Err err = kInjectedError);
  void disarm();
  // How many armed failures have fired since the last disarm().
  long injected_failures() const;

  // Implementation, shared with the suite functions.
  struct State;

 private:
  // Throws std::invalid_argument for a request that render() refuses (with
  // `output` null: that pre_render() refuses).
  void check_request(const RenderRequest& request, const World* output) const;
  // Sends PF_Cmd_SMART_PRE_RENDER for `request` as part of `c`; `req`
  // receives the request sent.
  PF_Err pre_render_command(Command& c, const RenderRequest& request, PF_RenderRequest& req);
  // Hands the effect's pre-render data to its delete function.
  void give_back_pre_render_data(Command& c);
  // Calls the entry point for one command of `command`.
  PF_Err call_entry(Command& command, A_long cmd, void* extra, PF_LayerDef* output);

  Module module_;
  std::unique_ptr<State> state_;
};

// True for the operations that fail_call and fail_any_call can make fail.
bool is_failable_op(const std::string& op);

// The host's per-pixel iteration over `area` of dst (null = all of dst):
// rows split over `threads` threads, stop at the first non-zero result.
// Exposed for tests; the suites call it.
template <class Pixel>
PF_Err iterate_pixels(const PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                      PF_Err (*pix_fn)(void*, A_long, A_long, Pixel*, Pixel*), PF_EffectWorld* dst, int threads);

}  // namespace standalone
