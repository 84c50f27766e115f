// Inside the standalone host: the state of one Host that its suites and record
// callbacks work on, and the accounting of every call. Not for the host's
// users; they use host.h.
#pragma once

#include <cstdlib>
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

// A host memory block. The handle is the address of `master`, which stays
// valid (and never reused) until the Host is destroyed, so a second dispose
// is recognised instead of touching freed memory.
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

  // Calls.
  std::map<std::string, long> counts;
  long total = 0;
  long failable = 0;
  std::vector<CallRecord> call_log;
  std::vector<std::string> fault_list;

  struct Arm {
    std::string op;  // empty: any failable call
    long remaining;
    PF_Err err;
  };
  std::vector<Arm> arms;
  long fired = 0;

  // Host memory.
  BlockPool pool;
  std::vector<std::unique_ptr<HandleBlock>> blocks;
  std::map<PF_Handle, HandleBlock*> block_index;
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

  // Suites: "name v<version>" -> acquired - released.
  std::map<std::string, long> suites;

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
  bool call(const char* op, long arg, PF_Err* err, const std::string& note = std::string());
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

// The suite tables and callback functions (suites.cpp).
const void* find_suite(const std::string& name, A_long version);
void fill_callbacks(Host::State& s);
void fill_in_data_callbacks(PF_InData& in);
PF_PreRenderCallbacks pre_render_callbacks();
PF_SmartRenderCallbacks smart_render_callbacks();

}  // namespace standalone
