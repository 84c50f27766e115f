/*
 * Plays the host for an effect's entry point: it builds the input data, sends commands, keeps the
 * parameters, and counts what the effect takes and gives back. A command has its own Command
 * object, registered for the calling thread by ActiveCommand, while State holds what outlives it,
 * with much of that guarded by the mutex mu. A smart render is two entry calls on one Command,
 * with the pre-render data carried from the first to the second and then given back. Callbacks
 * report to State::call, which counts them and decides whether an armed failure strikes. The
 * accounting methods read those records afterwards.
 */
#include "standalone/host.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "standalone/host_state.h"

namespace standalone {
namespace {

using State = Host::State;

// Runs one command (a render's two, or any other one) on this thread:
// several renders of a host may run at once on different threads, any other
// command only alone. What the command leaves is kept as the host's last.
class ActiveCommand {
 public:
  // Both checks come before any state changes, because a constructor that throws gets no
  // destructor call to undo it. A render may join other renders; any other command needs
  // commands_running to be 0.
  ActiveCommand(Command& c, bool render) : c_(c), render_(render) {
    if (thread_command() != nullptr) throw std::logic_error("a host command is already running on this thread");
    State& s = c.s;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      if (s.exclusive_running || (!render && s.commands_running > 0))
        throw std::logic_error("another host command is running");
      ++s.commands_running;
      s.exclusive_running = !render;
      // The log therefore reaches back only to the start of the latest command, also when that is
      // a render joining another.
      s.call_log.clear();
    }
    enter_command(&c);
  }
  ~ActiveCommand() {
    leave_command(&c_);
    State& s = c_.s;
    std::lock_guard<std::mutex> lock(s.mu);
    --s.commands_running;
    // Correct for a render too: while one runs, no exclusive command can have started, so the flag
    // was already false.
    s.exclusive_running = false;
    s.out = c_.out;
    // Other commands leave the last render's records in place. By now the render has passed its
    // pre-render data to the delete function, so the pointer in this copy must not be followed.
    if (render_) {
      s.pre_output = c_.pre_output;
      s.checkout_request = c_.checkout_request;
    }
  }
  ActiveCommand(const ActiveCommand&) = delete;
  ActiveCommand& operator=(const ActiveCommand&) = delete;

 private:
  Command& c_;
  bool render_;
};

PF_ParamDef input_layer_param() {
  PF_ParamDef p{};
  p.param_type = PF_Param_LAYER;
  p.uu.id = 0;
  p.u.ld.dephault = PF_LayerDefault_MYSELF;
  return p;
}

}  // namespace

// ---- State.

Host::State::State(Host& owner, PF_EntryPointFunc entry_fn) : host(owner), entry(entry_fn) {
  // params and stream_flags grow side by side: position i in both belongs to parameter i, and
  // position 0 is the input layer.
  fill_callbacks(*this);
  params.push_back(input_layer_param());
  stream_flags.push_back(0);
}

// Counts one host call and returns true when the caller must fail it. The error code goes to err
// only if an arm fires and err is not null.
bool Host::State::call(Op op, long arg, PF_Err* err, const char* note) {
  const bool can_fail = is_failable(op);
  counts[static_cast<std::size_t>(op)].fetch_add(1, std::memory_order_relaxed);
  total.fetch_add(1, std::memory_order_relaxed);
  if (can_fail) failable.fetch_add(1, std::memory_order_relaxed);
  bool fail = false;
  // The atomic counter lets calls skip the mutex while nothing is armed and no log is kept.
  if (armed.load(std::memory_order_acquire) > 0 || host.options.log_calls) {
    std::lock_guard<std::mutex> lock(mu);
    // Every arm is counted down, even after one has fired, so several can strike the same call;
    // the first in the list sets the error and fired rises for each. An arm of 2 goes to 1 on the
    // first matching call and fires on the second.
    for (Arm& a : arms) {
      if (a.remaining <= 0) continue;
      // An arm of Op::count stands for any operation that can fail; other arms match just their
      // own operation.
      const bool counts_here = a.op == Op::count ? can_fail : a.op == op;
      if (counts_here && --a.remaining == 0) {
        if (!fail && err != nullptr) *err = a.err;
        fail = true;
        ++fired;
        armed.fetch_sub(1, std::memory_order_release);
      }
    }
    if (host.options.log_calls) call_log.push_back(CallRecord{op_name(op), arg, note, fail});
  }
  // Stays outside the locked block, since fault() takes the same non-recursive mutex.
  const Command* own = thread_command();
  if (own == nullptr || &own->s != this) {
    fault(std::string(op_name(op)) + " called on a thread other than the one that entered the entry point");
  }
  return fail;
}

void Host::State::end_animation(PF_ParamIndex index) {
  std::lock_guard<std::mutex> lock(mu);
  keys.erase(index);
}

void Host::State::fault(const std::string& what) {
  std::lock_guard<std::mutex> lock(mu);
  fault_list.push_back(what);
}

// ---- Host.

Host::Host(Module module) : module_(std::move(module)) {
  if (module_.entry() == nullptr) throw std::invalid_argument("module without an entry point");
  state_ = std::make_unique<State>(*this, module_.entry());
}

Host::~Host() {
  for (auto& entry : state_->blocks) {
    if (entry.second->live) state_->free_block(*entry.second);
  }
}

PF_Err Host::send(A_long cmd, void* extra, PF_LayerDef* output) {
  // The Command is declared before the guard, so it is destroyed after it: the guard's destructor
  // still reads its results.
  Command c(*state_);
  ActiveCommand active(c, false);
  return call_entry(c, cmd, extra, output);
}

// Fills the input data in three layers: fixed defaults, then the render request's values if there
// is one, then the adjust_in_data hook, which has the last word.
PF_Err Host::call_entry(Command& c, A_long cmd, void* extra, PF_LayerDef* output) {
  State& s = *state_;
  PF_InData in{};
  fill_in_data_callbacks(in);
  in.utils = &s.utils;
  in.effect_ref = s.effect_ref();
  in.version = PF_SpecVersion{13, 28};
  in.appl_id = 0x46584443;  // 'FXDC'
  in.num_params = static_cast<A_long>(s.params.size());
  in.time_step = 1;
  in.local_time_step = 1;
  in.time_scale = 30;
  in.downsample_x = PF_RationalScale{1, 1};
  in.downsample_y = PF_RationalScale{1, 1};
  in.pixel_aspect_ratio = PF_RationalScale{1, 1};
  in.pica_basicP = &s.basic;
  if (const RenderRequest* r = c.request) {
    const World& input = *r->input;
    // The full-resolution size: a given size wins, otherwise the input size is scaled back up. An
    // input 960 wide at downsample 1/2 gives 960 * 2 / 1 = 1920. A numerator of 0 or less leaves
    // the size as it is, which avoids dividing by zero.
    auto full = [](A_long size, A_long given, const PF_RationalScale& ds) {
      if (given != 0) return given;
      if (ds.num <= 0) return size;
      return static_cast<A_long>(static_cast<long long>(size) * ds.den / ds.num);
    };
    in.width = full(input.width(), r->full_width, r->downsample_x);
    in.height = full(input.height(), r->full_height, r->downsample_y);
    in.extent_hint = PF_Rect{0, 0, input.width(), input.height()};
    in.downsample_x = r->downsample_x;
    in.downsample_y = r->downsample_y;
    in.current_time = r->current_time;
    in.time_step = r->time_step;
    in.local_time_step = r->time_step;
    in.time_scale = r->time_scale;
  }
  if (options.adjust_in_data) options.adjust_in_data(in);

  c.cmd = cmd;
  // Cleared for each entry call, so after a render the record holds the output of its last call
  // alone, not a mix of both.
  c.out = PF_OutData{};
  c.out.num_params = static_cast<A_long>(s.params.size());
  std::vector<PF_ParamDef*> param_list;
  // These point at the host's own parameters, not copies, so whatever the entry point writes
  // through them stays.
  for (PF_ParamDef& p : s.params) param_list.push_back(&p);

  try {
    return s.entry(static_cast<PF_Cmd>(cmd), &in, &c.out, param_list.data(), output, extra);
  } catch (...) {
    s.fault("an exception left the entry point (command " + std::to_string(cmd) + ")");
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

std::string Host::about(PF_Err* err) {
  const PF_Err e = send(PF_Cmd_ABOUT);
  if (err != nullptr) *err = e;
  const char* msg = state_->out.return_msg;
  // The length is bounded by the array, so a message that fills it without a terminator is still
  // read within its limits.
  return std::string(msg, strnlen(msg, sizeof state_->out.return_msg));
}

PF_Err Host::global_setup() { return send(PF_Cmd_GLOBAL_SETUP); }

PF_Err Host::params_setup() {
  Command c(*state_);
  ActiveCommand active(c, false);
  {
    // The lock ends before the entry point is called, because callbacks made from there may take
    // it through State::call.
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->params.assign(1, input_layer_param());
    state_->stream_flags.assign(1, 0);
  }
  return call_entry(c, PF_Cmd_PARAMS_SETUP, nullptr, nullptr);
}

PF_Err Host::setup() {
  const PF_Err err = global_setup();
  return err != PF_Err_NONE ? err : params_setup();
}

PF_Err Host::update_params_ui() { return send(PF_Cmd_UPDATE_PARAMS_UI); }

// Goes through send, so it runs alone like a non-render command and carries no request: width,
// height and extent_hint stay zero unless the adjust_in_data hook sets them.
PF_Err Host::render_plain(World& output) { return send(PF_Cmd_RENDER, nullptr, &output.def()); }

namespace {

// The layer of a render: the input world placed by its origin.
PF_LRect layer_of(const World& input) {
  // An origin_x of -10 with a width of 100 gives left -10 and right 90; the right and bottom edges
  // are exclusive.
  const PF_EffectWorld& d = input.def();
  return PF_LRect{d.origin_x, d.origin_y, d.origin_x + d.width, d.origin_y + d.height};
}

void fill_bytes(World& world, std::uint8_t value) {
  const std::size_t n = static_cast<std::size_t>(world.width()) * static_cast<std::size_t>(bytes_per_pixel(world.depth()));
  if (n == 0 || world.empty()) return;
  // Goes row by row and writes only the bytes of a row's pixels, so any padding between rows is
  // left alone.
  for (A_long y = 0; y < world.height(); ++y) std::memset(world.row(y), value, n);
}

}  // namespace

// Runs before a Command exists, so a rejected request leaves the host's state as it was. For a
// depth other than 8, 16 or 32 the noise layer is not compared and the request goes on to the
// effect.
void Host::check_request(const RenderRequest& request, const World* output) const {
  if (request.input == nullptr) throw std::invalid_argument("render request without an input world");
  const bool known_depth = request.depth == 8 || request.depth == 16 || request.depth == 32;
  if (known_depth && request.noise_layer != nullptr && request.noise_layer->depth() != request.depth) {
    throw std::invalid_argument("noise layer of another depth than the render");
  }
  if (output != nullptr && request.rect.has_value()) {
    const PF_LRect& r = *request.rect;
    // The differences are taken in 64 bits because edges far apart would overflow 32. An inverted
    // rectangle counts as empty: left 10 and right 4 give -6, which is taken as 0 and needs an
    // output of width 0.
    const long long w = static_cast<long long>(r.right) - r.left;
    const long long h = static_cast<long long>(r.bottom) - r.top;
    if (std::max(0LL, w) != output->width() || std::max(0LL, h) != output->height()) {
      throw std::invalid_argument("the output does not have the requested rectangle's size");
    }
  }
}

// Fills the Command with the request, world descriptions and layer rectangle before the entry
// call, where call_entry reads the request. The caller keeps req, because render must pass the
// same rectangle to the second call.
PF_Err Host::pre_render_command(Command& c, const RenderRequest& request, PF_RenderRequest& req) {
  c.request = &request;
  c.input_def = request.input->def();
  c.layer = layer_of(*request.input);
  if (request.noise_layer != nullptr) c.noise_def = request.noise_layer->def();

  req = PF_RenderRequest{};
  req.rect = request.rect.value_or(c.layer);
  req.field = 0;
  req.channel_mask = PF_ChannelMask_ARGB;

  PF_PreRenderInput pre_in{};
  pre_in.output_request = req;
  pre_in.bitdepth = static_cast<A_short>(request.depth);
  PF_PreRenderCallbacks pre_cb = pre_render_callbacks();
  PF_PreRenderExtra pre{&pre_in, &c.pre_output, &pre_cb};
  const PF_Err err = call_entry(c, PF_Cmd_SMART_PRE_RENDER, &pre, nullptr);
  // Recorded as a fault because give_back_pre_render_data can do nothing with such data.
  if (c.pre_output.pre_render_data != nullptr && c.pre_output.delete_pre_render_data_func == nullptr) {
    state_->fault("pre-render data without a delete function");
  }
  return err;
}

// Call this once per pre-render, also after a failed one, as the effect may have stored data
// before returning its error. The pointer is not cleared, so a second call would delete the same
// data again.
void Host::give_back_pre_render_data(Command& c) {
  if (c.pre_output.pre_render_data != nullptr && c.pre_output.delete_pre_render_data_func != nullptr) {
    c.pre_output.delete_pre_render_data_func(c.pre_output.pre_render_data);
  }
}

PF_Err Host::pre_render(const RenderRequest& request) {
  check_request(request, nullptr);
  Command c(*state_);
  ActiveCommand active(c, true);
  PF_RenderRequest req{};
  const PF_Err err = pre_render_command(c, request, req);
  give_back_pre_render_data(c);
  return err;
}

// If the pre-render fails, the render call is skipped and the caller's output is left untouched,
// but the pre-render data still goes back. If the render call itself fails for a part, the output
// is still cleared and the part copied.
PF_Err Host::render(const RenderRequest& request, World& output) {
  check_request(request, &output);
  Command c(*state_);
  c.output = &output;
  ActiveCommand active(c, true);

  PF_RenderRequest req{};
  PF_Err err = pre_render_command(c, request, req);

  // The output world: the caller's for the whole layer; for a part, one of
  // the result rectangle, as the effect reported it.
  PF_LRect result{};
  if (err == PF_Err_NONE) {
    c.output_def = output.def();
    c.output_def.origin_x = c.layer.left;
    c.output_def.origin_y = c.layer.top;
    if (request.rect.has_value()) {
      result = c.pre_output.result_rect;
      // Empty and inverted rectangles become all zeros, so the world made below gets size 0 by 0
      // and never a negative one.
      if (result.left >= result.right || result.top >= result.bottom) result = PF_LRect{0, 0, 0, 0};
      // A result reaching from -5 to 50 against a request from 0 to 100 is cut to 0 to 50. The cut
      // differs from the report, so it is a fault, and the render continues with the cut
      // rectangle.
      if (!same_rect(rect_common(result, req.rect), result)) {
        state_->fault("pre-render reported a result_rect beyond the request");
        result = rect_common(result, req.rect);
      }
      c.part_output = std::make_unique<World>(result.right - result.left, result.bottom - result.top,
                                              output.depth());
      // Pixels the effect leaves unwritten come out as 0xEE bytes, which tells them apart from the
      // zeros put around the part.
      fill_bytes(*c.part_output, 0xEE);
      // The origin must be set before the description is copied on the next line, or the copy
      // would miss it.
      c.part_output->set_origin(result.left, result.top);
      c.output_def = c.part_output->def();
    }
  }

  if (err == PF_Err_NONE) {
    PF_SmartRenderInput in{};
    in.output_request = req;
    in.bitdepth = static_cast<A_short>(request.depth);
    in.pre_render_data = c.pre_output.pre_render_data;
    PF_SmartRenderCallbacks cb = smart_render_callbacks();
    PF_SmartRenderExtra extra{&in, &cb};
    err = call_entry(c, PF_Cmd_SMART_RENDER, &extra, nullptr);
  }
  give_back_pre_render_data(c);

  // A part: the result goes to its place in `output`, the rest is empty.
  if (c.part_output != nullptr) {
    fill_bytes(output, 0);
    if (!c.part_output->empty() && output.depth() == c.part_output->depth()) {
      // Moves from layer coordinates to the output's own, whose first pixel is the request's top
      // left corner: a result from 120 to 150 in a request starting at 100 lands at 20 to 50.
      const PF_Rect to{result.left - req.rect.left, result.top - req.rect.top, result.right - req.rect.left,
                       result.bottom - req.rect.top};
      copy_world(&c.part_output->def(), &output.def(), nullptr, &to);
    }
  }
  return err;
}

// These three return references into the state, so a later command can change what they show; copy
// a value to keep it.
const PF_OutData& Host::out_data() const { return state_->out; }
const PF_PreRenderOutput& Host::pre_render_output() const { return state_->pre_output; }
const PF_RenderRequest& Host::checkout_layer_request() const { return state_->checkout_request; }

// ---- Parameters.

A_long Host::num_params() const { return static_cast<A_long>(state_->params.size()); }

// The reference points into the params vector, so do not hold it across params_setup, which
// replaces the contents.
PF_ParamDef& Host::param(PF_ParamIndex index) {
  if (index < 0 || index >= num_params()) throw std::out_of_range("no parameter " + std::to_string(index));
  return state_->params[static_cast<std::size_t>(index)];
}

// Takes the value in the host's own representation, as keyframes hold it, whereas Host::set takes
// user units: 1.5 on a fixed slider is 98304 here. Integer types are rounded to the nearest.
// Returns false, changing nothing, for a type without a value.
bool store_value(PF_ParamDef& param, double value) {
  switch (param.param_type) {
    case PF_Param_ANGLE:
      param.u.ad.value = static_cast<PF_Fixed>(std::lround(value));
      return true;
    case PF_Param_FIX_SLIDER:
      param.u.fd.value = static_cast<PF_Fixed>(std::lround(value));
      return true;
    case PF_Param_FLOAT_SLIDER:
      param.u.fs_d.value = value;
      return true;
    case PF_Param_SLIDER:
      param.u.sd.value = static_cast<A_long>(std::lround(value));
      return true;
    case PF_Param_POPUP:
      param.u.pd.value = static_cast<A_long>(std::lround(value));
      return true;
    default:
      return false;
  }
}

void Host::animate(PF_ParamIndex index, std::vector<Keyframe> keys) {
  // A copy, so trying to store 0.0 tests the type without altering the real parameter.
  PF_ParamDef probe = param(index);
  if (!store_value(probe, 0.0)) throw std::invalid_argument("parameter " + std::to_string(index) + " holds no value");
  if (keys.empty()) throw std::invalid_argument("no keyframes for parameter " + std::to_string(index));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].scale == 0) throw std::invalid_argument("a keyframe of time scale 0");
    // Times are compared as fractions and equal ones are refused: 15/30 after 1/2 throws, since
    // both are 0.5 seconds. Distinct times keep value_at from dividing by zero between two keys.
    if (i > 0 && static_cast<long double>(keys[i].time) / keys[i].scale <=
                     static_cast<long double>(keys[i - 1].time) / keys[i - 1].scale)
      throw std::invalid_argument("keyframes not in ascending time");
  }
  // Taken only after all checks, so a refused list leaves the earlier animation in force.
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->keys[index] = std::move(keys);
}

void Host::set(PF_ParamIndex index, double value) {
  PF_ParamDef& p = param(index);
  // A constant value replaces the animation, so the parameter's keyframes are dropped.
  // end_animation locks the mutex itself and must not be called with it held.
  state_->end_animation(index);
  switch (p.param_type) {
    case PF_Param_ANGLE:
    case PF_Param_FIX_SLIDER:
      // Converts to 16.16 fixed point: 1.5 * 65536 = 98304. The second end_animation inside
      // set_fixed_raw finds nothing left to erase.
      set_fixed_raw(index, static_cast<PF_Fixed>(std::lround(value * 65536.0)));
      break;
    case PF_Param_FLOAT_SLIDER:
      p.u.fs_d.value = value;
      break;
    case PF_Param_SLIDER:
      // The cast drops the fraction, so 2.9 becomes 2, while store_value would round a keyframe's
      // 2.9 to 3.
      p.u.sd.value = static_cast<A_long>(value);
      break;
    case PF_Param_POPUP:
      p.u.pd.value = static_cast<A_long>(value);
      break;
    default:
      throw std::invalid_argument("parameter " + std::to_string(index) + " holds no value");
  }
}

void Host::set_fixed_raw(PF_ParamIndex index, PF_Fixed value) {
  PF_ParamDef& p = param(index);
  state_->end_animation(index);
  if (p.param_type == PF_Param_ANGLE) {
    p.u.ad.value = value;
  } else if (p.param_type == PF_Param_FIX_SLIDER) {
    p.u.fd.value = value;
  } else {
    throw std::invalid_argument("parameter " + std::to_string(index) + " is not an angle or fixed slider");
  }
}

AEGP_DynStreamFlags Host::stream_flags(PF_ParamIndex index) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Checked against stream_flags itself, under the lock, so the index is valid for the vector read
  // below.
  if (index < 0 || index >= static_cast<PF_ParamIndex>(state_->stream_flags.size())) {
    throw std::out_of_range("no parameter " + std::to_string(index));
  }
  return state_->stream_flags[static_cast<std::size_t>(index)];
}

bool Host::hidden(PF_ParamIndex index) const { return (stream_flags(index) & AEGP_DynStreamFlag_HIDDEN) != 0; }

// ---- Accounting.

long Host::live_handles() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->created - state_->disposed;
}

long Host::locked_handles() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  long n = 0;
  for (const auto& entry : state_->blocks) n += (entry.second->live && entry.second->locks > 0) ? 1 : 0;
  return n;
}

long Host::handles_created() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->created;
}

long Host::handles_disposed() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->disposed;
}

// A sum over all suites, in which +1 for one and -1 for another cancel to 0; balanced() therefore
// goes by suite_balance instead.
long Host::suites_outstanding() const {
  long n = 0;
  for (const auto& count : state_->suites) n += count.load();
  return n;
}

std::map<std::string, long> Host::suite_balance() const {
  std::map<std::string, long> balance;
  for (int i = 0; i < kSuiteCount; ++i) {
    // Suites that were seen and fully released are listed with 0; those never seen are left out.
    if (state_->suites_seen[static_cast<std::size_t>(i)].load()) {
      balance[suite_name(i)] = state_->suites[static_cast<std::size_t>(i)].load();
    }
  }
  return balance;
}

long Host::params_checked_out() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return static_cast<long>(state_->checkouts.size());
}

long Host::empty_checkins() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->empty_checkins;
}

long Host::effect_refs_live() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  long n = 0;
  for (const auto& e : state_->effects) n += e->live ? 1 : 0;
  return n;
}

long Host::stream_refs_live() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  long n = 0;
  for (const auto& e : state_->streams) n += e->live ? 1 : 0;
  return n;
}

std::vector<std::string> Host::faults() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->fault_list;
}

// Holds no lock of its own, because each accessor it calls takes the mutex. The figures are
// therefore read one after another, so ask while no command is running.
bool Host::balanced(std::string* why) const {
  std::string text;
  auto note = [&text](long n, const std::string& what) {
    // Negative counts are reported as well, such as -1 when more handles were disposed of than
    // created.
    if (n != 0) text += std::to_string(n) + " " + what + "; ";
  };
  note(live_handles(), "handle(s) not disposed of");
  note(locked_handles(), "handle(s) still locked");
  for (const auto& kv : suite_balance()) {
    if (kv.second != 0) text += "suite " + kv.first + " acquired - released = " + std::to_string(kv.second) + "; ";
  }
  note(params_checked_out(), "parameter checkout(s) not checked in");
  note(effect_refs_live(), "effect reference(s) not disposed of");
  note(stream_refs_live(), "stream reference(s) not disposed of");
  for (const std::string& f : faults()) text += "fault: " + f + "; ";
  if (why != nullptr) *why = text;
  return text.empty();
}

long Host::calls(const std::string& op) const {
  const Op known = op_named(op);
  // A name that op_named maps to Op::count has no counter of its own and yields 0 rather than an
  // error.
  return known == Op::count ? 0 : state_->counts[static_cast<std::size_t>(known)].load();
}

long Host::total_calls() const { return state_->total.load(); }

long Host::failable_calls() const { return state_->failable.load(); }

std::vector<CallRecord> Host::log() const {
  if (!options.log_calls) throw std::logic_error("the call log is kept only while options.log_calls is set");
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->call_log;
}

// Armed failures and the number already fired are kept; disarm() clears those.
void Host::reset_counts() {
  std::lock_guard<std::mutex> lock(state_->mu);
  for (auto& count : state_->counts) count.store(0);
  state_->total = 0;
  state_->failable = 0;
  state_->call_log.clear();
}

void Host::clear_faults() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->fault_list.clear();
}

// ---- Fault injection.

void Host::fail_call(const std::string& op, long nth, PF_Err err) {
  if (!is_failable_op(op)) throw std::invalid_argument("host operation '" + op + "' cannot be made to fail");
  if (nth < 1) throw std::invalid_argument("calls are counted from 1");
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->arms.push_back(State::Arm{op_named(op), nth, err});
  // Raised together with the new arm under the lock, since State::call looks at the list only when
  // armed is above 0 or calls are logged.
  ++state_->armed;
}

void Host::fail_any_call(long nth, PF_Err err) {
  if (nth < 1) throw std::invalid_argument("calls are counted from 1");
  std::lock_guard<std::mutex> lock(state_->mu);
  // Op::count marks the arm as matching any operation that can fail, so nth runs across all of
  // them together.
  state_->arms.push_back(State::Arm{Op::count, nth, err});
  ++state_->armed;
}

// Also resets the number of fired failures, so read injected_failures() first.
void Host::disarm() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->arms.clear();
  state_->armed = 0;
  state_->fired = 0;
}

long Host::injected_failures() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->fired;
}

}  // namespace standalone
