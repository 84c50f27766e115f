// The host's side of every call the effect makes: the basic suite and the
// suites acquired through it, the record callbacks of PF_InData and the Smart
// Render callbacks. Each function counts its call, may fail it when a test
// armed a failure, checks its arguments and records misuse as a fault.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "hostapi/pf_suites.h"
#include "standalone/host_state.h"

namespace standalone {
namespace {

using State = Host::State;

// This thread's command, and every command running in the process.
thread_local Command* t_command = nullptr;
// Guards g_running, which any thread may read in active_command. t_command needs no lock, since
// each thread has its own copy.
std::mutex g_running_mu;
std::vector<Command*> g_running;

// Effect reference of a record callback: the running Host's, or a fault.
State* state_for(PF_ProgPtr ref, const char* op) {
  State* s = active_state();
  // With no command to charge the call to, there is no State to record a fault on, so the caller
  // just gets null. Where several commands made the choice ambiguous, active_command has already
  // reported it.
  if (s == nullptr) return nullptr;
  if (!s->is_our_effect(ref)) {
    s->fault(std::string(op) + ": unknown effect reference");
    return nullptr;
  }
  return s;
}

// ---- Basic suite.

SPErr acquire_suite(const char* name, A_long version, const void** suite) {
  State* s = active_state();
  if (s == nullptr) return kSPSuiteNotFoundError;
  PF_Err err = PF_Err_NONE;
  // The pattern of the functions below: call() does the accounting and returns true when this call
  // is to fail, with the error in err. It runs before the argument checks, so misused calls are
  // counted too. The result is cleared here so that a failed acquire leaves no stale table
  // pointer.
  if (s->call(Op::AcquireSuite, version, &err, name != nullptr ? name : "")) {
    if (suite != nullptr) *suite = nullptr;
    return err;
  }
  if (name == nullptr || suite == nullptr) {
    s->fault("AcquireSuite: null name or result");
    return kSPSuiteNotFoundError;
  }
  const int index = find_suite(name, version);
  *suite = suite_table(index);
  // An unknown name or version gives index -1 and thus a null table. It is answered with an error
  // but not recorded as a fault, unlike null arguments.
  if (*suite == nullptr) return kSPSuiteNotFoundError;
  // The flag survives release_suite, while the count beside it goes down again. One therefore
  // tells that a suite was ever acquired, the other how many acquisitions are still open.
  s->suites_seen[static_cast<std::size_t>(index)] = true;
  ++s->suites[static_cast<std::size_t>(index)];
  return kSPNoError;
}

SPErr release_suite(const char* name, A_long version) {
  State* s = active_state();
  if (s == nullptr) return kSPSuiteNotFoundError;
  // The null error pointer and the ignored result mean that a release is counted but goes ahead
  // regardless.
  s->call(Op::ReleaseSuite, version, nullptr, name != nullptr ? name : "");
  if (name == nullptr) {
    s->fault("ReleaseSuite: null name");
    return kSPSuiteNotFoundError;
  }
  const int index = find_suite(name, version);
  // Taken only while the count is above 0, so that two releases at once
  // cannot both pass.
  std::atomic<long>* count = index < 0 ? nullptr : &s->suites[static_cast<std::size_t>(index)];
  long held = count == nullptr ? 0 : count->load();
  // A failed exchange reloads `held`, so the loop tests the fresh count. With a count of 1 and two
  // threads releasing, one moves it from 1 to 0; the other then sees 0, leaves the loop and
  // reports the fault.
  while (held > 0 && !count->compare_exchange_weak(held, held - 1)) {
  }
  if (held <= 0) {
    s->fault("ReleaseSuite: " + std::string(name) + " v" + std::to_string(version) +
             " released more often than acquired");
    return kSPSuiteNotFoundError;
  }
  return kSPNoError;
}

// ---- PF Handle Suite.

HandleBlock* find_block(State& s, PF_Handle h) {
  // The caller holds s.mu. The block belongs to the map, so the pointer is good only until its
  // record is erased, which dispose_handle does for old records.
  auto it = s.blocks.find(h);
  return it != s.blocks.end() ? it->second.get() : nullptr;
}

PF_Handle new_handle(A_u_longlong size) {
  State* s = active_state();
  if (s == nullptr) return nullptr;
  // A null handle is the only way this function can report failure, so no error code is asked for.
  if (s->call(Op::host_new_handle, 0, nullptr)) return nullptr;
  const std::size_t bytes = HandleBlock::bytes_for(size);
  const bool checked = s->host.options.checked_memory;
  void* memory = nullptr;
  if (checked) {
    // Checked memory gets an allocation of its own and is filled before the lock is taken; the
    // pool is shared state and is used under s->mu. block->pooled records which of the two it was.
    memory = std::malloc(bytes);
    if (memory == nullptr) return nullptr;
    // Checked host memory is not zero: all bits set, a NaN as float.
    std::memset(memory, 0xFF, bytes);
  }
  std::lock_guard<std::mutex> lock(s->mu);
  if (!checked) {
    memory = s->pool.take(bytes);
    if (memory == nullptr) return nullptr;
  }
  auto block = std::make_unique<HandleBlock>();
  block->master = memory;
  block->size = size;
  block->pooled = !checked;
  // The handle is the address of the block's master pointer, so *h is the memory itself. The block
  // sits behind a unique_ptr, so this address stays the same when ownership moves into the map and
  // when the map grows.
  PF_Handle h = &block->master;
  s->blocks.emplace(h, std::move(block));
  ++s->created;
  return h;
}

void* lock_handle(PF_Handle h) {
  State* s = active_state();
  if (s == nullptr) return nullptr;
  if (s->call(Op::host_lock_handle, 0, nullptr)) return nullptr;
  std::unique_lock<std::mutex> lock(s->mu);
  HandleBlock* b = find_block(*s, h);
  if (b == nullptr || !b->live) {
    // Faults are reported with s->mu released, here and in the functions below. Keep that order
    // when adding a check.
    lock.unlock();
    s->fault(b == nullptr ? "host_lock_handle: unknown handle" : "host_lock_handle: handle already disposed of");
    return nullptr;
  }
  // Locks are counted, so a handle locked twice needs two unlocks. The memory does not move, and
  // each lock returns the same pointer.
  ++b->locks;
  return b->master;
}

void unlock_handle(PF_Handle h) {
  State* s = active_state();
  if (s == nullptr) return;
  s->call(Op::host_unlock_handle, 0, nullptr);
  std::unique_lock<std::mutex> lock(s->mu);
  HandleBlock* b = find_block(*s, h);
  // The text is chosen under the lock but reported after it is released. An empty string means
  // that nothing was wrong.
  std::string fault;
  if (b == nullptr) {
    fault = "host_unlock_handle: unknown handle";
  } else if (!b->live) {
    fault = "host_unlock_handle: handle already disposed of";
  } else if (b->locks == 0) {
    fault = "host_unlock_handle: handle is not locked";
  } else {
    --b->locks;
  }
  lock.unlock();
  if (!fault.empty()) s->fault(fault);
}

void dispose_handle(PF_Handle h) {
  State* s = active_state();
  if (s == nullptr) return;
  s->call(Op::host_dispose_handle, 0, nullptr);
  std::unique_lock<std::mutex> lock(s->mu);
  HandleBlock* b = find_block(*s, h);
  std::string fault;
  if (b == nullptr) {
    fault = "host_dispose_handle: unknown handle";
  } else if (!b->live) {
    fault = "host_dispose_handle: handle disposed of twice";
  } else {
    // Disposing of a locked handle is reported, yet the block is still freed and counted as
    // disposed, so the accounting does not show it as a leak as well.
    if (b->locks != 0) fault = "host_dispose_handle: handle disposed of while locked";
    b->locks = 0;
    b->live = false;
    s->free_block(*b);
    ++s->disposed;
    // The record is kept a while to recognise a second dispose, then dropped.
    s->retired.push_back(h);
    // While a record is kept, its address cannot be given to a new block, so a stale handle cannot
    // match a fresh one. Once more than kRetiredBlocks are waiting, the oldest goes, and a later
    // use of that handle is reported as unknown instead of already disposed of.
    if (s->retired.size() > kRetiredBlocks) {
      s->blocks.erase(s->retired.front());
      s->retired.pop_front();
    }
  }
  lock.unlock();
  if (!fault.empty()) s->fault(fault);
}

A_u_longlong handle_size(PF_Handle h) {
  State* s = active_state();
  if (s == nullptr) return 0;
  s->call(Op::host_get_handle_size, 0, nullptr);
  std::lock_guard<std::mutex> lock(s->mu);
  HandleBlock* b = find_block(*s, h);
  // Unknown and disposed handles both answer 0 without a fault, so 0 does not tell them from an
  // empty block.
  return (b != nullptr && b->live) ? b->size : 0;
}

// ---- Pixel iteration suites.

template <class Pixel, int kDepth>
PF_Err iterate(PF_InData* in_data, A_long /*progress_base*/, A_long /*progress_final*/, PF_EffectWorld* src,
               const PF_Rect* area, void* refcon, PF_Err (*pix_fn)(void*, A_long, A_long, Pixel*, Pixel*),
               PF_EffectWorld* dst) {
  State* s = active_state();
  if (s == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  PF_Err err = PF_Err_NONE;
  // The depth goes into the accounting as the call's argument, which tells the three suites apart
  // under one operation.
  if (s->call(Op::iterate, kDepth, &err)) return err;
  if (in_data == nullptr || !s->is_our_effect(in_data->effect_ref)) {
    s->fault("iterate: in_data of another effect");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (dst == nullptr || pix_fn == nullptr) {
    s->fault("iterate: null destination or pixel function");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // iterate_pixels steps through memory in units of Pixel, so a world of another depth would be
  // read with the wrong stride in x. The null source is allowed: pix_fn then gets a null input
  // pixel.
  if (world_depth(*dst) != kDepth || (src != nullptr && world_depth(*src) != kDepth)) {
    s->fault("iterate: world of another depth than the " + std::to_string(kDepth) + "-bit suite");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // iterate_pixels runs pix_fn on new threads that have entered no command. Host calls made from
  // there are charged through active_command's fallback, which works while exactly one command is
  // running.
  const int threads = s->host.options.iterate_threads;
  err = iterate_pixels<Pixel>(src, area, refcon, pix_fn, dst, threads);
  if (err == PF_Err_BAD_CALLBACK_PARAM) s->fault("iterate: area outside the worlds");
  return err;
}

// The suite slots need plain functions of these exact signatures; the wrappers fix the pixel type
// and the depth together, so the two cannot disagree.
PF_Err iterate8_fn(PF_InData* in, A_long b, A_long f, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                PF_IteratePixel8Func fn, PF_EffectWorld* dst) {
  return iterate<PF_Pixel, 8>(in, b, f, src, area, refcon, fn, dst);
}
PF_Err iterate16_fn(PF_InData* in, A_long b, A_long f, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                 PF_IteratePixel16Func fn, PF_EffectWorld* dst) {
  return iterate<PF_Pixel16, 16>(in, b, f, src, area, refcon, fn, dst);
}
PF_Err iterate_float_fn(PF_InData* in, A_long b, A_long f, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                     PF_IteratePixelFloatFunc fn, PF_EffectWorld* dst) {
  return iterate<PF_PixelFloat, 32>(in, b, f, src, area, refcon, fn, dst);
}

// ---- C-library functions.

// The only destination the effect formats into is return_msg.
constexpr std::size_t kSprintfBound = sizeof(PF_OutData::return_msg);

// Returns the number of characters actually stored, or -1 on failure. The buffer must have room
// for kSprintfBound bytes, because its real size cannot be known here.
int host_sprintf(A_char* buffer, const A_char* format, ...) {
  State* s = active_state();
  if (s == nullptr) return -1;
  PF_Err err = PF_Err_NONE;
  if (s->call(Op::sprintf, 0, &err)) return -1;
  if (buffer == nullptr || format == nullptr) {
    s->fault("sprintf: null buffer or format");
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, kSprintfBound, format, args);
  va_end(args);
  if (n < 0) return -1;
  // vsnprintf returns the length the full text would have had. If the bound is 256, a
  // 300-character text is cut to 255 plus the terminator, the fault names 300, and 255 is
  // returned.
  if (static_cast<std::size_t>(n) >= kSprintfBound) {
    s->fault("sprintf: text of " + std::to_string(n) + " characters cut to " + std::to_string(kSprintfBound - 1));
    return static_cast<int>(kSprintfBound - 1);
  }
  return n;
}

A_char* host_strcpy(A_char* dst, const A_char* src) {
  State* s = active_state();
  // Without a running command the copy is still made; just the accounting is left out. A null
  // argument returns dst with nothing written.
  if (s != nullptr) s->call(Op::strcpy, 0, nullptr);
  if (dst == nullptr || src == nullptr) {
    if (s != nullptr) s->fault("strcpy: null argument");
    return dst;
  }
  return std::strcpy(dst, src);
}

// ---- AEGP suites.

EffectRefObject* find_effect(State& s, AEGP_EffectRefH h) {
  // The handle is compared with the addresses of known objects and is not dereferenced, so an
  // arbitrary value just fails to match. The caller holds s.mu. Disposed entries stay in the list
  // with `live` false, which lets a second dispose be told from an unknown reference.
  for (auto& e : s.effects) {
    if (reinterpret_cast<AEGP_EffectRefH>(e.get()) == h) return e.get();
  }
  return nullptr;
}
StreamRefObject* find_stream(State& s, AEGP_StreamRefH h) {
  for (auto& e : s.streams) {
    if (reinterpret_cast<AEGP_StreamRefH>(e.get()) == h) return e.get();
  }
  return nullptr;
}

// Gives the parameter index for the accounting, or -1 for an unknown stream. It takes s.mu itself,
// so callers must not hold the lock.
long stream_index(State& s, AEGP_StreamRefH stream) {
  std::lock_guard<std::mutex> lock(s.mu);
  StreamRefObject* st = find_stream(s, stream);
  return st != nullptr ? st->index : -1;
}

bool known_plugin(State& s, AEGP_PluginID id, const char* op) {
  // Compares with the configured id, the same one that register_with_aegp gives out. It may record
  // a fault, so callers release s.mu first.
  if (id == s.host.options.plugin_id) return true;
  s.fault(std::string(op) + ": plug-in id " + std::to_string(id) + " was not handed out");
  return false;
}

A_Err register_with_aegp(AEGP_GlobalRefcon /*refcon*/, const A_char* name, AEGP_PluginID* id) {
  State* s = active_state();
  if (s == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  PF_Err err = PF_Err_NONE;
  if (s->call(Op::AEGP_RegisterWithAEGP, 0, &err, name != nullptr ? name : "")) return err;
  if (name == nullptr || id == nullptr) {
    s->fault("AEGP_RegisterWithAEGP: null name or id");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *id = s->host.options.plugin_id;
  return PF_Err_NONE;
}

A_Err get_effect_layer(PF_ProgPtr effect_ref, AEGP_LayerH* layer) {
  State* s = active_state();
  if (s == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  PF_Err err = PF_Err_NONE;
  if (s->call(Op::AEGP_GetEffectLayer, 0, &err)) {
    if (layer != nullptr) *layer = nullptr;
    return err;
  }
  // state_for records its own fault and is skipped when `layer` is null, so the second test adds a
  // message for the null result alone and no call is reported twice.
  if (layer == nullptr || state_for(effect_ref, "AEGP_GetEffectLayer") == nullptr) {
    if (layer == nullptr) s->fault("AEGP_GetEffectLayer: null result");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *layer = s->host.options.effect_has_layer ? reinterpret_cast<AEGP_LayerH>(&s->layer_object) : nullptr;
  return PF_Err_NONE;
}

A_Err get_layer_current_time(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* time) {
  // Needs the Command and not just its State, because the time belongs to the render request of
  // that command.
  Command* c = active_command();
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  State* s = &c->s;
  PF_Err err = PF_Err_NONE;
  if (s->call(Op::AEGP_GetLayerCurrentTime, mode, &err)) return err;
  if (layer != reinterpret_cast<AEGP_LayerH>(&s->layer_object) || time == nullptr) {
    s->fault("AEGP_GetLayerCurrentTime: unknown layer or null result");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const RenderRequest* r = c->request;
  // Outside a render there is no request, and the answer is time 0 on a scale of 30. The scale
  // must not be 0, since a time is value divided by scale.
  time->value = r != nullptr ? r->current_time : 0;
  time->scale = r != nullptr ? r->time_scale : 30;
  return PF_Err_NONE;
}

A_Err get_new_effect_for_effect(AEGP_PluginID plugin_id, PF_ProgPtr effect_ref, AEGP_EffectRefH* effect) {
  State* s = active_state();
  if (s == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (effect == nullptr) {
    s->call(Op::AEGP_GetNewEffectForEffect, 0, nullptr);
    s->fault("AEGP_GetNewEffectForEffect: null result");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *effect = nullptr;
  PF_Err err = PF_Err_NONE;
  const bool fail = s->call(Op::AEGP_GetNewEffectForEffect, 0, &err);
  // An armed failure normally returns here with a null reference. With hand_back_refs_on_failure
  // it goes on, skips the checks, and returns both a live reference and the error, so the effect
  // must dispose of the reference although the call failed.
  if (fail && !s->host.options.hand_back_refs_on_failure) return err;
  if (!fail) {
    if (state_for(effect_ref, "AEGP_GetNewEffectForEffect") == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (!known_plugin(*s, plugin_id, "AEGP_GetNewEffectForEffect")) return PF_Err_BAD_CALLBACK_PARAM;
    // Success with a null reference is a possible answer too, which the effect has to handle apart
    // from an error.
    if (!s->host.options.hand_back_effect) return PF_Err_NONE;
  }
  std::lock_guard<std::mutex> lock(s->mu);
  s->effects.push_back(std::make_unique<EffectRefObject>());
  *effect = reinterpret_cast<AEGP_EffectRefH>(s->effects.back().get());
  return err;
}

A_Err dispose_effect(AEGP_EffectRefH effect) {
  State* s = active_state();
  if (s == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  PF_Err err = PF_Err_NONE;
  // The result of call() is ignored on purpose of the flow below: an armed error is kept in err
  // and returned at the end, after the reference has been given back.
  s->call(Op::AEGP_DisposeEffect, 0, &err);
  std::unique_lock<std::mutex> lock(s->mu);
  EffectRefObject* e = find_effect(*s, effect);
  if (e == nullptr || !e->live) {
    lock.unlock();
    s->fault(e == nullptr ? "AEGP_DisposeEffect: unknown effect reference"
                          : "AEGP_DisposeEffect: effect reference disposed of twice");
    // An armed error takes precedence over the misuse code, although the fault is recorded in both
    // cases.
    return err != PF_Err_NONE ? err : PF_Err_BAD_CALLBACK_PARAM;
  }
  e->live = false;  // given back even when the call reports an error
  return err;
}

A_Err get_new_effect_stream(AEGP_PluginID plugin_id, AEGP_EffectRefH effect, PF_ParamIndex index,
                            AEGP_StreamRefH* stream) {
  State* s = active_state();
  if (s == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (stream == nullptr) {
    s->call(Op::AEGP_GetNewEffectStreamByIndex, index, nullptr);
    s->fault("AEGP_GetNewEffectStreamByIndex: null result");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *stream = nullptr;
  PF_Err err = PF_Err_NONE;
  const bool fail = s->call(Op::AEGP_GetNewEffectStreamByIndex, index, &err);
  if (fail && !s->host.options.hand_back_refs_on_failure) return err;
  std::unique_lock<std::mutex> lock(s->mu);
  if (!fail) {
    EffectRefObject* e = find_effect(*s, effect);
    // With 5 parameters the valid indexes are 0 to 4. A bad index has its own error code and wins
    // over a bad effect reference when both are wrong.
    const bool bad_index = index < 0 || index >= static_cast<PF_ParamIndex>(s->params.size());
    if (e == nullptr || !e->live || bad_index) {
      lock.unlock();
      s->fault(bad_index ? "AEGP_GetNewEffectStreamByIndex: no parameter " + std::to_string(index)
                         : std::string("AEGP_GetNewEffectStreamByIndex: unknown or disposed effect reference"));
      return bad_index ? PF_Err_INVALID_INDEX : PF_Err_BAD_CALLBACK_PARAM;
    }
    // known_plugin may record a fault, so the lock is dropped around it and taken again for the
    // push below. `e` is not used after this point, as another thread may have disposed of the
    // effect meanwhile.
    lock.unlock();
    if (!known_plugin(*s, plugin_id, "AEGP_GetNewEffectStreamByIndex")) return PF_Err_BAD_CALLBACK_PARAM;
    lock.lock();
  }
  auto object = std::make_unique<StreamRefObject>();
  object->index = index;
  s->streams.push_back(std::move(object));
  *stream = reinterpret_cast<AEGP_StreamRefH>(s->streams.back().get());
  return err;
}

A_Err dispose_stream(AEGP_StreamRefH stream) {
  State* s = active_state();
  if (s == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  PF_Err err = PF_Err_NONE;
  // stream_index locks and unlocks s->mu by itself, so it has to run before the lock on the next
  // line.
  s->call(Op::AEGP_DisposeStream, stream_index(*s, stream), &err);
  std::unique_lock<std::mutex> lock(s->mu);
  StreamRefObject* st = find_stream(*s, stream);
  if (st == nullptr || !st->live) {
    lock.unlock();
    s->fault(st == nullptr ? "AEGP_DisposeStream: unknown stream reference"
                           : "AEGP_DisposeStream: stream reference disposed of twice");
    return err != PF_Err_NONE ? err : PF_Err_BAD_CALLBACK_PARAM;
  }
  st->live = false;  // given back even when the call reports an error
  return err;
}

// A live stream of an existing parameter, or a fault.
StreamRefObject* live_stream(State& s, AEGP_StreamRefH stream, const char* op) {
  // The lock ends with this function, so callers take it again before they touch stream_flags. The
  // pointer outlasts it because dispose_stream clears `live` and leaves the object in the list.
  std::unique_lock<std::mutex> lock(s.mu);
  StreamRefObject* st = find_stream(s, stream);
  if (st == nullptr || !st->live || st->index >= static_cast<PF_ParamIndex>(s.stream_flags.size())) {
    lock.unlock();
    s.fault(std::string(op) + ": unknown or disposed stream reference");
    return nullptr;
  }
  return st;
}

A_Err get_dynamic_stream_flags(AEGP_StreamRefH stream, AEGP_DynStreamFlags* flags) {
  State* s = active_state();
  if (s == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  PF_Err err = PF_Err_NONE;
  if (s->call(Op::AEGP_GetDynamicStreamFlags, stream_index(*s, stream), &err)) return err;
  StreamRefObject* st = live_stream(*s, stream, "AEGP_GetDynamicStreamFlags");
  if (st == nullptr || flags == nullptr) {
    // live_stream has already reported a bad stream, so this adds a fault only when the stream was
    // good and `flags` is null.
    if (st != nullptr) s->fault("AEGP_GetDynamicStreamFlags: null result");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  std::lock_guard<std::mutex> lock(s->mu);
  *flags = s->stream_flags[static_cast<std::size_t>(st->index)];
  return PF_Err_NONE;
}

A_Err set_dynamic_stream_flag(AEGP_StreamRefH stream, AEGP_DynStreamFlags one_flag, A_Boolean undoable,
                              A_Boolean set) {
  State* s = active_state();
  if (s == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  PF_Err err = PF_Err_NONE;
  // The note puts the request into the accounting, for example "set 4 undoable" or "clear 4". It
  // has to be built before call(), which receives it.
  const std::string note = std::string(set != 0 ? "set " : "clear ") + std::to_string(one_flag) +
                           (undoable != 0 ? " undoable" : "");
  if (s->call(Op::AEGP_SetDynamicStreamFlag, stream_index(*s, stream), &err, note.c_str())) return err;
  StreamRefObject* st = live_stream(*s, stream, "AEGP_SetDynamicStreamFlag");
  if (st == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> lock(s->mu);
  AEGP_DynStreamFlags& f = s->stream_flags[static_cast<std::size_t>(st->index)];
  // Changes the given bits and leaves the rest: with f = 5, clearing 4 gives 1 and setting 2 gives
  // 7.
  f = set != 0 ? (f | one_flag) : (f & ~one_flag);
  return PF_Err_NONE;
}

// ---- Record callbacks of PF_InData.

bool is_layer(const State& s, PF_ParamIndex index) {
  // The range test comes first, so an index outside the list answers false and is not used as a
  // subscript.
  return index >= 0 && index < static_cast<PF_ParamIndex>(s.params.size()) &&
         s.params[static_cast<std::size_t>(index)].param_type == PF_Param_LAYER;
}

// The world a layer parameter hands back during the render in progress;
// null when there is none (no render, or no Noise Layer).
const PF_EffectWorld* layer_world(const Command* c, PF_ParamIndex index) {
  if (c == nullptr || c->request == nullptr) return nullptr;
  // Index 0 is the input layer. Any other index gives the noise world without a check, so callers
  // must first make sure that the index names a layer parameter.
  if (index == 0) return &c->input_def;
  return c->request->noise_layer != nullptr ? &c->noise_def : nullptr;
}

PF_Err add_param(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
  Command* c = active_command();
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  State* s = &c->s;
  PF_Err err = PF_Err_NONE;
  if (s->call(Op::add_param, index, &err)) return err;
  if (state_for(effect_ref, "add_param") == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // Parameters may be added during setup alone.
  if (def == nullptr || c->cmd != PF_Cmd_PARAMS_SETUP) {
    s->fault(def == nullptr ? "add_param: null definition" : "add_param outside PF_Cmd_PARAMS_SETUP");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  std::unique_lock<std::mutex> lock(s->mu);
  // -1 means append; an explicit index has to equal the current count. With 3 parameters present,
  // -1 and 3 are accepted and 2 or 4 are refused.
  if (index != -1 && index != static_cast<PF_ParamIndex>(s->params.size())) {
    lock.unlock();
    s->fault("add_param: index " + std::to_string(index) + " is neither -1 nor the next index");
    return PF_Err_INVALID_INDEX;
  }
  // params and stream_flags grow together under one lock and must keep the same length, because
  // one parameter index is used for both.
  s->params.push_back(*def);
  s->stream_flags.push_back(0);
  return PF_Err_NONE;
}

PF_Err checkout_param(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long /*time_step*/,
                      A_u_long time_scale, PF_ParamDef* param) {
  Command* c = active_command();
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  State* s = &c->s;
  PF_Err err = PF_Err_NONE;
  if (s->call(Op::checkout_param, index, &err)) return err;
  if (state_for(effect_ref, "checkout_param") == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (param == nullptr) {
    s->fault("checkout_param: null record");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  std::unique_lock<std::mutex> lock(s->mu);
  if (index < 0 || index >= static_cast<PF_ParamIndex>(s->params.size())) {
    lock.unlock();
    s->fault("checkout_param: no parameter " + std::to_string(index));
    return PF_Err_INVALID_INDEX;
  }
  *param = s->params[static_cast<std::size_t>(index)];
  if (is_layer(*s, index)) {
    // The world is stored over the whole of u.ld, which also holds `dephault`, so that value is
    // saved first and put back. Without a world the layer is returned zeroed, with its default
    // kept.
    const A_long dephault = param->u.ld.dephault;
    const PF_EffectWorld* w = layer_world(c, index);
    param->u.ld = w != nullptr ? *w : PF_EffectWorld{};
    param->u.ld.dephault = dephault;
  }
  // An animated control has the value of the time asked.
  auto keys = s->keys.find(index);
  if (keys != s->keys.end()) {
    // A popup holds its key's value until the next key, since a value between two choices names
    // neither of them; other controls are interpolated linearly.
    const Interpolation how = param->param_type == PF_Param_POPUP ? Interpolation::hold : Interpolation::linear;
    store_value(*param, value_at(keys->second, how, what_time, time_scale));
  }
  // The host knows its checkouts by a stamp in the record's unused word.
  const A_long stamp = s->next_stamp++;
  param->unused = stamp;
  // checkin_param looks the record up by this stamp and treats 0 as no checkout, so stamps must be
  // unique and not 0.
  s->checkouts[stamp] = index;
  return PF_Err_NONE;
}

bool all_zero(const PF_ParamDef& p) {
  // Compares raw bytes, padding included, so just a record that was cleared as a whole counts as
  // empty.
  const auto* b = reinterpret_cast<const unsigned char*>(&p);
  for (std::size_t i = 0; i < sizeof p; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

PF_Err checkin_param(PF_ProgPtr effect_ref, PF_ParamDef* param) {
  State* s = active_state();
  if (s == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  PF_Err err = PF_Err_NONE;
  const bool fail = s->call(Op::checkin_param, param != nullptr ? param->uu.id : -1, &err);
  // From here on an armed error is returned in place of any misuse code, as `fail` is tested on
  // every way out.
  if (state_for(effect_ref, "checkin_param") == nullptr) return fail ? err : PF_Err_BAD_CALLBACK_PARAM;
  if (param == nullptr) {
    s->fault("checkin_param: null record");
    return fail ? err : PF_Err_BAD_CALLBACK_PARAM;
  }
  // The record is checked in even when the call reports an error.
  std::unique_lock<std::mutex> lock(s->mu);
  auto it = s->checkouts.find(param->unused);
  if (param->unused != 0 && it != s->checkouts.end()) {
    // The stamp is removed from the host and from the record. A second check-in of the same record
    // then finds 0 in `unused`, is not all zero, and is reported as not checked out.
    s->checkouts.erase(it);
    param->unused = 0;
  } else if (all_zero(*param)) {
    ++s->empty_checkins;  // after a checkout that failed or was skipped
  } else {
    lock.unlock();
    s->fault("checkin_param: record (id " + std::to_string(param->uu.id) + ") was not checked out");
    return fail ? err : PF_Err_BAD_CALLBACK_PARAM;
  }
  return fail ? err : PF_Err_NONE;
}

PF_Err util_copy(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                 PF_Rect* dst_r) {
  State* s = active_state();
  if (s == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  PF_Err err = PF_Err_NONE;
  if (s->call(Op::copy, 0, &err)) return err;
  if (state_for(effect_ref, "copy") == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // Null rectangles and sizes are left to copy_world to judge; whatever error it returns is
  // recorded as one fault and passed on.
  err = copy_world(src, dst, src_r, dst_r);
  if (err != PF_Err_NONE) s->fault("copy: worlds or rectangles do not match");
  return err;
}

// ---- Smart Render callbacks.

PF_Err checkout_layer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id, const PF_RenderRequest* req,
                      A_long /*what_time*/, A_long /*time_step*/, A_u_long /*time_scale*/,
                      PF_CheckoutResult* result) {
  Command* c = active_command();
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  State* s = &c->s;
  PF_Err err = PF_Err_NONE;
  if (s->call(Op::checkout_layer, index, &err)) return err;
  if (state_for(effect_ref, "checkout_layer") == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // A checkout makes sense only while a render request is being prepared, because the layers and
  // their worlds come from that request.
  if (c->cmd != PF_Cmd_SMART_PRE_RENDER || c->request == nullptr || req == nullptr || result == nullptr) {
    s->fault("checkout_layer outside PF_Cmd_SMART_PRE_RENDER or with a null record");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  std::unique_lock<std::mutex> lock(s->mu);
  // An id names one checkout per command. Accepting it twice would replace the first rectangle,
  // and the effect would later get pixels for the wrong area.
  if (!is_layer(*s, index) || c->layer_checkouts.count(checkout_id) != 0) {
    lock.unlock();
    s->fault(!is_layer(*s, index) ? "checkout_layer: parameter " + std::to_string(index) + " is not a layer"
                                  : "checkout_layer: checkout id " + std::to_string(checkout_id) + " used twice");
    return PF_Err_INVALID_INDEX;
  }
  // Overwritten by each checkout, so it holds the request of the latest one.
  c->checkout_request = *req;
  *result = PF_CheckoutResult{};
  result->par = PF_RationalScale{1, 1};
  if (index == 0) {
    // The input layer answers what was asked, cut to the layer.
    const PF_LRect& layer = c->layer;
    // Asking for x from 80 to 130 of a layer that spans 0 to 100 stores 80 to 100.
    // checkout_layer_pixels reads the stored rectangle later, under PF_Cmd_SMART_RENDER, so the
    // entries must still be in the Command by then.
    Command::LayerCheckout checkout{index, rect_common(req->rect, layer)};
    c->layer_checkouts[checkout_id] = checkout;
    result->result_rect = checkout.rect;
    result->max_result_rect = layer;
    result->ref_width = layer.right - layer.left;
    result->ref_height = layer.bottom - layer.top;
    return PF_Err_NONE;
  }
  // Other layers are offered whole, whatever rectangle was requested. With no world the sizes are
  // 0 and the checkout still succeeds, which is how the effect learns that the layer is empty.
  const PF_EffectWorld* w = layer_world(c, index);
  const A_long width = w != nullptr ? w->width : 0;
  const A_long height = w != nullptr ? w->height : 0;
  c->layer_checkouts[checkout_id] = Command::LayerCheckout{index, PF_LRect{0, 0, width, height}};
  result->result_rect = PF_LRect{0, 0, width, height};
  result->max_result_rect = result->result_rect;
  result->ref_width = width;
  result->ref_height = height;
  return PF_Err_NONE;
}

PF_Err checkout_layer_pixels(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld** pixels) {
  Command* c = active_command();
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  State* s = &c->s;
  // Cleared before call(), so an armed failure also leaves a null world.
  if (pixels != nullptr) *pixels = nullptr;
  PF_Err err = PF_Err_NONE;
  if (s->call(Op::checkout_layer_pixels, checkout_id, &err)) return err;
  if (state_for(effect_ref, "checkout_layer_pixels") == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (c->cmd != PF_Cmd_SMART_RENDER || pixels == nullptr) {
    s->fault("checkout_layer_pixels outside PF_Cmd_SMART_RENDER or with a null result");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  std::unique_lock<std::mutex> lock(s->mu);
  auto it = c->layer_checkouts.find(checkout_id);
  if (it == c->layer_checkouts.end()) {
    lock.unlock();
    s->fault("checkout_layer_pixels: checkout id " + std::to_string(checkout_id) + " was not checked out");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Copied while the lock is held, so that the pixel work below can run without it and without
  // relying on the map entry.
  const Command::LayerCheckout checkout = it->second;
  lock.unlock();
  // Can succeed with a null world when the render has no such layer, so the effect must test the
  // pointer as well as the error.
  if (checkout.index != 0) {
    *pixels = const_cast<PF_EffectWorld*>(layer_world(c, checkout.index));
    return PF_Err_NONE;
  }
  // When the whole layer was checked out, the input world itself is handed over and no pixels are
  // copied.
  if (same_rect(checkout.rect, c->layer)) {
    *pixels = &c->input_def;
    return PF_Err_NONE;
  }
  // A part of the layer, or nothing: a world of its own, so that a read
  // beyond it reads nothing of the layer.
  try {
    // The Command owns the partial world, filed under the checkout id. Checking out the same id
    // again assigns over this entry, so the pixels of the earlier call are replaced.
    World& part = c->part_worlds[checkout_id];
    part = part_of(c->input_def, c->layer, checkout.rect);
    *pixels = &part.def();
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  }
  return PF_Err_NONE;
}

PF_Err checkin_layer_pixels(PF_ProgPtr effect_ref, A_long checkout_id) {
  Command* c = active_command();
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  State* s = &c->s;
  s->call(Op::checkin_layer_pixels, checkout_id, nullptr);
  if (state_for(effect_ref, "checkin_layer_pixels") == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::unique_lock<std::mutex> lock(s->mu);
  // Checks the id and keeps the entry, so the pixels stay available and a repeated check-in is
  // accepted. Partial worlds are not released here either.
  if (c->layer_checkouts.count(checkout_id) == 0) {
    lock.unlock();
    s->fault("checkin_layer_pixels: checkout id " + std::to_string(checkout_id) + " was not checked out");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  return PF_Err_NONE;
}

PF_Err checkout_output(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
  Command* c = active_command();
  if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  State* s = &c->s;
  if (output != nullptr) *output = nullptr;
  PF_Err err = PF_Err_NONE;
  if (s->call(Op::checkout_output, 0, &err)) return err;
  if (state_for(effect_ref, "checkout_output") == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // c->output says whether the command has an output at all; what the effect gets is the record
  // output_def.
  if (c->cmd != PF_Cmd_SMART_RENDER || output == nullptr || c->output == nullptr) {
    s->fault("checkout_output outside PF_Cmd_SMART_RENDER or with a null result");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *output = &c->output_def;
  return PF_Err_NONE;
}

// ---- Tables.

constexpr int slot_of(std::size_t offset) { return static_cast<int>(offset / sizeof(Trap)); }

// The tables of functions that the host hands out, as their traps name them,
// and their number of slots (those before a trailing data word).
struct TableInfo {
  const char* name;
  int slots;
};
// The values index kTables and are the template arguments of the traps, so this order and the
// order of the rows in kTables must stay the same.
enum : int {
  kBasicSuite,
  kInteractCallbacks,
  kUtilCallbacks,
  kANSICallbacks,
  kColorCallbacks,
  kPreRenderCallbacks,
  kSmartRenderCallbacks,
  kHandleSuite,
  kIterate8Suite,
  kIterate16Suite,
  kIterateFloatSuite,
  kANSISuite,
  kUtilitySuite,
  kPFInterfaceSuite,
  kLayerSuite,
  kStreamSuite,
  kDynamicStreamSuite,
  kEffectSuite,
};
// Slot counts come from the struct sizes. Tables that end in data words are measured up to the
// first such word with offsetof, so that no trap address is written over data.
constexpr TableInfo kTables[] = {
    {"SPBasicSuite", slot_of(sizeof(SPBasicSuite))},
    {"PF_InteractCallbacks", slot_of(sizeof(PF_InteractCallbacks))},
    {"PF_UtilCallbacks", slot_of(offsetof(PF_UtilCallbacks, reserved))},
    {"PF_UtilCallbacks.ansi", slot_of(offsetof(PF_ANSICallbacks, unused_longA))},
    {"PF_UtilCallbacks.colorCB", slot_of(sizeof(PF_ColorCallbacks))},
    {"PF_PreRenderCallbacks", slot_of(sizeof(PF_PreRenderCallbacks))},
    {"PF_SmartRenderCallbacks", slot_of(sizeof(PF_SmartRenderCallbacks))},
    {"PF_HandleSuite1", slot_of(sizeof(PF_HandleSuite1))},
    {"PF_Iterate8Suite1", slot_of(sizeof(PF_Iterate8Suite1))},
    {"PF_iterate16Suite1", slot_of(sizeof(PF_iterate16Suite1))},
    {"PF_iterateFloatSuite1", slot_of(sizeof(PF_iterateFloatSuite1))},
    {"PF_ANSICallbacksSuite1", slot_of(sizeof(PF_ANSICallbacksSuite1))},
    {"AEGP_UtilitySuite3", slot_of(sizeof(AEGP_UtilitySuite3))},
    {"AEGP_PFInterfaceSuite1", slot_of(sizeof(AEGP_PFInterfaceSuite1))},
    {"AEGP_LayerSuite5", slot_of(sizeof(AEGP_LayerSuite5))},
    {"AEGP_StreamSuite2", slot_of(sizeof(AEGP_StreamSuite2))},
    {"AEGP_DynamicStreamSuite3", slot_of(sizeof(AEGP_DynamicStreamSuite3))},
    {"AEGP_EffectSuite3", slot_of(sizeof(AEGP_EffectSuite3))},
};

// Every slot that this host does not provide holds a trap of its own, which
// names its table and slot in the accounting and answers with an error.
std::intptr_t trap_called(int table, int slot) {
  // A trap called without a running command still answers with the error, but cannot be recorded.
  State* s = active_state();
  if (s != nullptr) {
    const char* name = kTables[table].name;
    s->call(Op::trap, slot, nullptr, name);
    s->fault(std::string(name) + " slot " + std::to_string(slot) + " called: this host does not provide it");
  }
  return PF_Err_INVALID_CALLBACK;
}

// A plain function pointer carries no data, so each table and slot gets a function of its own
// whose template arguments say where it sits.
template <int kTable, int kSlot>
std::intptr_t trap() {
  return trap_called(kTable, kSlot);
}

template <int kTable, std::size_t... kSlot>
const Trap* trap_row(std::index_sequence<kSlot...>) {
  // A table of 3 slots expands to the traps for slots 0, 1 and 2, in that order. The array is
  // static, so the returned pointer stays valid.
  static const Trap row[] = {&trap<kTable, static_cast<int>(kSlot)>...};
  return row;
}

template <int kTable>
const Trap* traps() {
  return trap_row<kTable>(std::make_index_sequence<static_cast<std::size_t>(kTables[kTable].slots)>());
}

// Points `count` slots of `table`, from `first` on, at their traps. The
// bytes are written as the pointers they are; the typed slots that the host
// provides are then assigned over them.
template <int kTable, class Table>
void fill_traps(Table& table, int first = 0, int count = kTables[kTable].slots) {
  const Trap* row = traps<kTable>();
  auto* bytes = reinterpret_cast<unsigned char*>(&table);
  // `slot` counts from the start of the table both in `row` and in the bytes, so first 2 and count
  // 3 fill slots 2, 3 and 4 with the traps of those same numbers.
  for (int slot = first; slot < first + count; ++slot) {
    std::memcpy(bytes + static_cast<std::size_t>(slot) * sizeof(Trap), &row[slot], sizeof(Trap));
  }
}

template <int kTable, class Table>
Table trapped() {
  // Makes sure that the traps cover the whole struct, which starts out uninitialised. A table with
  // data words fails to compile here and has to be filled in ranges, as fill_callbacks does.
  static_assert(sizeof(Table) == static_cast<std::size_t>(kTables[kTable].slots) * sizeof(Trap),
                "a table of function pointers only");
  Table table;
  fill_traps<kTable>(table);
  return table;
}

// The suites that the basic suite hands out, built once.
struct SuiteTables {
  PF_HandleSuite1 handle = trapped<kHandleSuite, PF_HandleSuite1>();
  PF_Iterate8Suite1 iterate8 = trapped<kIterate8Suite, PF_Iterate8Suite1>();
  PF_iterate16Suite1 iterate16 = trapped<kIterate16Suite, PF_iterate16Suite1>();
  PF_iterateFloatSuite1 iterate_float = trapped<kIterateFloatSuite, PF_iterateFloatSuite1>();
  PF_ANSICallbacksSuite1 ansi = trapped<kANSISuite, PF_ANSICallbacksSuite1>();
  AEGP_UtilitySuite3 utility = trapped<kUtilitySuite, AEGP_UtilitySuite3>();
  AEGP_PFInterfaceSuite1 pf_interface = trapped<kPFInterfaceSuite, AEGP_PFInterfaceSuite1>();
  AEGP_LayerSuite5 layer = trapped<kLayerSuite, AEGP_LayerSuite5>();
  AEGP_StreamSuite2 stream = trapped<kStreamSuite, AEGP_StreamSuite2>();
  AEGP_DynamicStreamSuite3 dynamic_stream = trapped<kDynamicStreamSuite, AEGP_DynamicStreamSuite3>();
  AEGP_EffectSuite3 effect = trapped<kEffectSuite, AEGP_EffectSuite3>();

  // The member initialisers have already put a trap in each slot, so the body lists just what the
  // host provides. A slot left out here remains a trap and reports its use.
  SuiteTables() {
    handle.host_new_handle = new_handle;
    handle.host_lock_handle = lock_handle;
    handle.host_unlock_handle = unlock_handle;
    handle.host_dispose_handle = dispose_handle;
    handle.host_get_handle_size = handle_size;
    iterate8.iterate = iterate8_fn;
    iterate16.iterate = iterate16_fn;
    iterate_float.iterate = iterate_float_fn;
    ansi.sprintf = host_sprintf;
    ansi.strcpy = host_strcpy;
    utility.AEGP_RegisterWithAEGP = register_with_aegp;
    pf_interface.AEGP_GetEffectLayer = get_effect_layer;
    pf_interface.AEGP_GetNewEffectForEffect = get_new_effect_for_effect;
    layer.AEGP_GetLayerCurrentTime = get_layer_current_time;
    stream.AEGP_GetNewEffectStreamByIndex = get_new_effect_stream;
    stream.AEGP_DisposeStream = dispose_stream;
    dynamic_stream.AEGP_GetDynamicStreamFlags = get_dynamic_stream_flags;
    dynamic_stream.AEGP_SetDynamicStreamFlag = set_dynamic_stream_flag;
    effect.AEGP_DisposeEffect = dispose_effect;
  }
};

const SuiteTables& suite_tables() {
  // A function-local static is built on first use, once even when several threads arrive together.
  // Its tables keep their addresses, which suite_entries stores and acquire_suite hands to the
  // effect.
  static const SuiteTables tables;
  return tables;
}

struct SuiteEntry {
  const char* name;
  A_long version;
  const void* table;
};

// Names must be spelled as in kOpNames, since is_failable matches the two as text. Releases,
// unlocks, handle disposal and strcpy are absent: those functions carry on whatever call()
// returns.
const std::set<std::string> kFailable = {
    "AcquireSuite", "host_new_handle", "host_lock_handle", "checkout_param", "checkin_param", "add_param", "copy",
    "iterate", "sprintf", "AEGP_RegisterWithAEGP", "AEGP_GetEffectLayer", "AEGP_GetLayerCurrentTime",
    "AEGP_GetNewEffectForEffect", "AEGP_GetNewEffectStreamByIndex", "AEGP_GetDynamicStreamFlags",
    "AEGP_SetDynamicStreamFlag", "AEGP_DisposeStream", "AEGP_DisposeEffect", "checkout_layer",
    "checkout_layer_pixels", "checkout_output"};

}  // namespace

Command* thread_command() { return t_command; }

Command* active_command() {
  // A thread that entered a command is charged to it, however many others are running.
  if (t_command != nullptr) return t_command;
  std::vector<State*> hosts;
  {
    std::lock_guard<std::mutex> lock(g_running_mu);
    // A worker thread, such as one of iterate_pixels, entered no command itself. If exactly one is
    // running, the call can belong only to that one.
    if (g_running.size() == 1) return g_running.front();
    for (Command* c : g_running) {
      // Two commands of one Host are listed once, so the Host gets a single fault for the call.
      // When nothing is running the list stays empty and null is returned without a fault.
      if (std::find(hosts.begin(), hosts.end(), &c->s) == hosts.end()) hosts.push_back(&c->s);
    }
  }
  // Runs after g_running_mu is released, so recording a fault cannot hold up threads that enter or
  // leave a command.
  for (State* s : hosts) s->fault("a host call from a thread that entered no command, while several commands run");
  return nullptr;
}

Host::State* active_state() {
  Command* c = active_command();
  return c != nullptr ? &c->s : nullptr;
}

// Every enter_command needs a leave_command on the same thread, and commands do not nest: leaving
// sets the thread's command to null and does not restore an outer one.
void enter_command(Command* command) {
  std::lock_guard<std::mutex> lock(g_running_mu);
  g_running.push_back(command);
  t_command = command;
}

void leave_command(Command* command) {
  std::lock_guard<std::mutex> lock(g_running_mu);
  // The command must be in the list, because erasing the end iterator is undefined.
  g_running.erase(std::find(g_running.begin(), g_running.end(), command));
  t_command = nullptr;
}

namespace {

const SuiteEntry* suite_entries() {
  const SuiteTables& t = suite_tables();
  // A row's position is the suite index that find_suite returns and that State uses for its counts
  // and flags. A new suite needs a row here and a matching kSuiteCount.
  static const SuiteEntry suites[kSuiteCount] = {
      {kPFHandleSuite, kPFHandleSuiteVersion1, &t.handle},
      {kPFIterate8Suite, kPFIterate8SuiteVersion1, &t.iterate8},
      {kPFIterate16Suite, kPFIterate16SuiteVersion1, &t.iterate16},
      {kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1, &t.iterate_float},
      {kPFANSISuite, kPFANSISuiteVersion1, &t.ansi},
      {kAEGPUtilitySuite, kAEGPUtilitySuiteVersion3, &t.utility},
      {kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1, &t.pf_interface},
      {kAEGPLayerSuite, kAEGPLayerSuiteVersion5, &t.layer},
      {kAEGPStreamSuite, kAEGPStreamSuiteVersion2, &t.stream},
      {kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion3, &t.dynamic_stream},
      {kAEGPEffectSuite, kAEGPEffectSuiteVersion3, &t.effect},
  };
  return suites;
}

// op_name uses the number of an Op as the subscript, so the names must stand in the order of that
// enum.
constexpr const char* kOpNames[kOpCount] = {
    "AcquireSuite", "ReleaseSuite",
    "host_new_handle", "host_lock_handle", "host_unlock_handle", "host_dispose_handle", "host_get_handle_size",
    "iterate", "sprintf", "strcpy",
    "AEGP_RegisterWithAEGP", "AEGP_GetEffectLayer", "AEGP_GetLayerCurrentTime", "AEGP_GetNewEffectForEffect",
    "AEGP_DisposeEffect", "AEGP_GetNewEffectStreamByIndex", "AEGP_DisposeStream", "AEGP_GetDynamicStreamFlags",
    "AEGP_SetDynamicStreamFlag",
    "add_param", "checkout_param", "checkin_param", "copy",
    "checkout_layer", "checkout_layer_pixels", "checkin_layer_pixels", "checkout_output",
    "trap"};

}  // namespace

// Name and version must both match exactly; a newer or older version is not substituted. `name`
// goes to strcmp and must not be null, which both callers in the basic suite check first.
int find_suite(const char* name, A_long version) {
  const SuiteEntry* suites = suite_entries();
  for (int i = 0; i < kSuiteCount; ++i) {
    if (suites[i].version == version && std::strcmp(name, suites[i].name) == 0) return i;
  }
  return -1;
}

const void* suite_table(int index) { return index < 0 ? nullptr : suite_entries()[index].table; }

// Takes a valid index only: -1, which suite_table accepts, would read before the table.
std::string suite_name(int index) {
  const SuiteEntry& e = suite_entries()[index];
  return std::string(e.name) + " v" + std::to_string(e.version);
}

const char* op_name(Op op) { return kOpNames[static_cast<int>(op)]; }

Op op_named(const std::string& name) {
  for (int i = 0; i < kOpCount; ++i) {
    if (name == kOpNames[i]) return static_cast<Op>(i);
  }
  // Op::count stands for an unknown name, so callers must compare with it before they use the
  // result as an index.
  return Op::count;
}

bool is_failable(Op op) {
  // The text lookups are done once, on first use; later calls read an array by the operation's
  // number.
  static const std::array<bool, kOpCount> failable = [] {
    std::array<bool, kOpCount> table{};
    for (int i = 0; i < kOpCount; ++i) table[static_cast<std::size_t>(i)] = kFailable.count(kOpNames[i]) != 0;
    return table;
  }();
  return failable[static_cast<std::size_t>(op)];
}

bool is_failable_op(const std::string& op) { return kFailable.count(op) != 0; }

void fill_callbacks(Host::State& s) {
  // The utility callbacks: the ANSI and colour blocks are tables of their
  // own; the data words inside (ansi.unused_longA, reserved) stay zero.
  s.utils = PF_UtilCallbacks{};
  // Traps go in around the two nested blocks. If ansi began at slot 20, the colour block ended
  // before slot 45 and there were 50 slots, the calls below would fill 0 to 19 and 45 to 49, and
  // the nested tables would get traps under their own names.
  constexpr int kAnsiSlot = slot_of(offsetof(PF_UtilCallbacks, ansi));
  constexpr int kAfterColorSlot = slot_of(offsetof(PF_UtilCallbacks, get_platform_data));
  fill_traps<kUtilCallbacks>(s.utils, 0, kAnsiSlot);
  fill_traps<kUtilCallbacks>(s.utils, kAfterColorSlot, kTables[kUtilCallbacks].slots - kAfterColorSlot);
  fill_traps<kANSICallbacks>(s.utils.ansi);
  fill_traps<kColorCallbacks>(s.utils.colorCB);
  // The real functions are assigned after the traps; the other way round, the traps would
  // overwrite them.
  s.utils.copy = util_copy;
  s.utils.ansi.strcpy = host_strcpy;
  s.basic = trapped<kBasicSuite, SPBasicSuite>();
  s.basic.AcquireSuite = acquire_suite;
  s.basic.ReleaseSuite = release_suite;
}

void fill_in_data_callbacks(PF_InData& in) {
  // Built once and copied into each PF_InData, so a change the effect makes to its copy does not
  // reach later commands.
  static const PF_InteractCallbacks inter = [] {
    PF_InteractCallbacks t = trapped<kInteractCallbacks, PF_InteractCallbacks>();
    t.checkout_param = checkout_param;
    t.checkin_param = checkin_param;
    t.add_param = add_param;
    return t;
  }();
  in.inter = inter;
}

// Returns a fresh table by value, so the caller owns it and must keep it alive while the effect
// holds a pointer to it.
PF_PreRenderCallbacks pre_render_callbacks() {
  PF_PreRenderCallbacks cb = trapped<kPreRenderCallbacks, PF_PreRenderCallbacks>();
  cb.checkout_layer = checkout_layer;
  return cb;
}

PF_SmartRenderCallbacks smart_render_callbacks() {
  PF_SmartRenderCallbacks cb = trapped<kSmartRenderCallbacks, PF_SmartRenderCallbacks>();
  cb.checkout_layer_pixels = checkout_layer_pixels;
  cb.checkin_layer_pixels = checkin_layer_pixels;
  cb.checkout_output = checkout_output;
  return cb;
}

}  // namespace standalone
