// Inside the standalone host: the state of one Host that its suites and record
// callbacks work on, and the accounting of every call. Not for the host's
// users; they use host.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostapi/aegp_suites.h"
#include "hostapi/pf_smart.h"
#include "hostapi/sp_basic.h"
#include "standalone/block_pool.h"
#include "standalone/host.h"

namespace standalone {

// The counted host operations; op_name gives each its name in calls() and
// log().
enum class Op : int {
  AcquireSuite, ReleaseSuite,
  host_new_handle, host_lock_handle, host_unlock_handle, host_dispose_handle, host_get_handle_size,
  iterate, sprintf, strcpy,
  AEGP_RegisterWithAEGP, AEGP_GetEffectLayer, AEGP_GetLayerCurrentTime, AEGP_GetNewEffectForEffect,
  AEGP_DisposeEffect, AEGP_GetNewEffectStreamByIndex, AEGP_DisposeStream, AEGP_GetDynamicStreamFlags,
  AEGP_SetDynamicStreamFlag,
  add_param, checkout_param, checkin_param, copy,
  checkout_layer, checkout_layer_pixels, checkin_layer_pixels, checkout_output,
  trap,
  count  // not an operation: their number
};
constexpr int kOpCount = static_cast<int>(Op::count);
const char* op_name(Op op);
// The operation of that name, or Op::count.
Op op_named(const std::string& name);

bool is_failable(Op op);

// The suites this host provides, as find_suite's index knows them.
constexpr int kSuiteCount = 11;

// A host memory block. The handle is the address of `master`. The record
// stays while the handle is live and for a while after its disposal (the
// last kRetiredBlocks disposed of), so that a second dispose is recognised
// instead of touching freed memory, and a handle value is not handed out
// again meanwhile; then it is dropped.
constexpr std::size_t kRetiredBlocks = 256;
struct HandleBlock {
  void* master = nullptr;
  A_u_longlong size = 0;
  int locks = 0;
  bool live = true;
  bool pooled = false;  // from `pool`, not the C heap

  // The bytes behind the handle: a block of size 0 still has one.
  static std::size_t bytes_for(A_u_longlong size) { return size == 0 ? 1 : static_cast<std::size_t>(size); }
  std::size_t bytes() const { return bytes_for(size); }
};

struct EffectRefObject {
  bool live = true;
};
struct StreamRefObject {
  PF_ParamIndex index = 0;
  bool live = true;
};

struct Host::State {
  State(Host& owner, PF_EntryPointFunc entry_fn);

  Host& host;
  PF_EntryPointFunc entry;
  mutable std::mutex mu;  // guards the bookkeeping below

  // The commands in progress: renders, of which several may run at once on
  // different threads, or one other command alone.
  int commands_running = 0;
  bool exclusive_running = false;

  // Calls: a count per operation, without a lock; the log of each call only
  // while options.log_calls is set (guarded by `mu`, cleared when a command
  // starts).
  std::array<std::atomic<long>, kOpCount> counts{};
  std::atomic<long> total{0};
  std::atomic<long> failable{0};
  std::vector<CallRecord> call_log;
  std::vector<std::string> fault_list;

  struct Arm {
    Op op;  // Op::count: any failable call
    long remaining;
    PF_Err err;
  };
  std::vector<Arm> arms;     // guarded by `mu`
  std::atomic<int> armed{0};  // arms.size(), read without the lock
  long fired = 0;

  // Host memory: the live blocks and the last kRetiredBlocks disposed of, by
  // handle; `retired` in the order of their disposal.
  BlockPool pool;
  std::map<PF_Handle, std::unique_ptr<HandleBlock>> blocks;
  std::deque<PF_Handle> retired;
  long created = 0;
  long disposed = 0;
  // Gives a live block's memory back where it came from; the caller holds `mu`
  // where other threads may run.
  void free_block(HandleBlock& b) {
    if (b.pooled) {
      pool.give(b.master, b.bytes());
    } else {
      std::free(b.master);
    }
    b.master = nullptr;
  }

  // Suites by find_suite's index: acquired - released, and whether acquired
  // at all.
  std::array<std::atomic<long>, kSuiteCount> suites{};
  std::array<std::atomic<bool>, kSuiteCount> suites_seen{};

  // The instance: parameters and their streams' dynamic flags.
  std::vector<PF_ParamDef> params;
  std::vector<AEGP_DynStreamFlags> stream_flags;
  std::map<PF_ParamIndex, std::vector<Keyframe>> keys;  // animated controls
  std::map<A_long, PF_ParamIndex> checkouts;  // stamp -> index
  A_long next_stamp = 1;
  long empty_checkins = 0;

  // AEGP references.
  std::vector<std::unique_ptr<EffectRefObject>> effects;
  std::vector<std::unique_ptr<StreamRefObject>> streams;
  char layer_object = 0;

  // What the last command (out) and the last render (the others) left.
  PF_OutData out{};
  PF_PreRenderOutput pre_output{};
  PF_RenderRequest checkout_request{};

  // Record callbacks and the basic suite handed to the effect.
  PF_UtilCallbacks utils{};
  SPBasicSuite basic{};

  // Counts one call of `op`. Returns true when an armed failure hits it (only
  // operations that is_failable_op names can fail); then *err holds the error
  // to return. Records a fault for a call from a thread other than one that
  // entered the entry point for a command of this host.
  bool call(Op op, long arg, PF_Err* err, const char* note = "");
  void fault(const std::string& what);
  // The control keeps one value from now on.
  void end_animation(PF_ParamIndex index);
  PF_ProgPtr effect_ref() { return reinterpret_cast<PF_ProgPtr>(this); }
  bool is_our_effect(PF_ProgPtr ref) const { return ref == reinterpret_cast<PF_ProgPtr>(const_cast<State*>(this)); }
};

// One command in progress: what the entry point was called with and, for a
// render, the frame's own records and checkouts. Each lives on the stack of
// the thread that entered the entry point; a render spans its two commands.
struct Command {
  explicit Command(Host::State& state) : s(state) {}
  Host::State& s;
  A_long cmd = -1;

  // The render, when this command is one.
  const RenderRequest* request = nullptr;
  World* output = nullptr;
  PF_LRect layer{};              // the input layer's rectangle
  PF_EffectWorld input_def{};    // the whole input layer
  PF_EffectWorld noise_def{};
  PF_EffectWorld output_def{};   // what checkout_output hands over
  std::unique_ptr<World> part_output;  // a requested part's output world
  struct LayerCheckout {
    PF_ParamIndex index = 0;
    PF_LRect rect{};  // what was checked out (the input) or the whole layer
  };
  std::map<A_long, LayerCheckout> layer_checkouts;  // checkout id -> what it holds
  std::map<A_long, World> part_worlds;              // checkout id -> a part of the input
  PF_OutData out{};
  PF_PreRenderOutput pre_output{};
  PF_RenderRequest checkout_request{};
};

// The command whose entry point call is running on this thread; the suites
// and callbacks work on it. A call from a thread that entered no command
// (one of the effect's own threads) is taken for the one command running in
// the process, if there is one (Host::State::call records the fault);
// with several running it cannot be told whose it is: a fault for each of
// their hosts, and null.
Command* active_command();
// The host of active_command(), or null.
Host::State* active_state();
// This thread's own command, or null.
Command* thread_command();
// Makes `command` this thread's command, known to the process while it
// runs, and no longer.
void enter_command(Command* command);
void leave_command(Command* command);

// Stores `value` (in the host's representation of its type) into a value
// control's record: fixed point and integers rounded to nearest, halves
// away from zero. False for a record that holds no value.
bool store_value(PF_ParamDef& param, double value);

// The suite tables and callback functions (suites.cpp). find_suite gives the
// index (0 .. kSuiteCount-1) of a suite this host provides, or -1;
// suite_table its table and suite_name "name v<version>".
int find_suite(const char* name, A_long version);
const void* suite_table(int index);
std::string suite_name(int index);
void fill_callbacks(Host::State& s);
void fill_in_data_callbacks(PF_InData& in);
PF_PreRenderCallbacks pre_render_callbacks();
PF_SmartRenderCallbacks smart_render_callbacks();

}  // namespace standalone
