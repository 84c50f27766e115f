// The host's own behaviour, driven by a scripted in-process entry point:
// suites, host memory accounting, record callbacks, Smart Render records,
// the AEGP model, misuse detection and fault injection.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "hostapi/pf_suites.h"
#include "standalone/host.h"

using standalone::Host;
using standalone::World;

namespace {

using Script = std::function<PF_Err(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef**, void*)>;
// The module under test is a plain function pointer with no room for captured state, so the
// current script lives in this global. It must be set before a command is sent and left alone
// until the command returns, as render threads may be calling it at the same time.
Script g_script;

PF_Err scripted_entry(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[], PF_LayerDef*,
                      void* extra) {
  // With no script installed the command succeeds and does nothing, so a test may send commands
  // whose effect side is of no interest.
  return g_script ? g_script(cmd, in, out, params, extra) : PF_Err_NONE;
}

// Gives the suite typed as the caller names it, or null when the host refuses. The type is taken
// on trust: nothing ties Suite to the name and version passed. A successful call has to be matched
// by a ReleaseSuite with the same name and version, or the host counts the suite as outstanding.
template <class Suite>
const Suite* acquire(PF_InData* in, const char* name, A_long version) {
  const void* suite = nullptr;
  return in->pica_basicP->AcquireSuite(name, version, &suite) == kSPNoError ? static_cast<const Suite*>(suite)
                                                                             : nullptr;
}

// The suite comes back unreleased. The caller pairs this with release_handles() within the
// command, except where a test leaves it out to provoke a complaint from balanced().
const PF_HandleSuite1* handles(PF_InData* in) {
  return acquire<PF_HandleSuite1>(in, kPFHandleSuite, kPFHandleSuiteVersion1);
}
void release_handles(PF_InData* in) { in->pica_basicP->ReleaseSuite(kPFHandleSuite, kPFHandleSuiteVersion1); }

// Looks for part as a substring of any of the texts, so tests can name the telling words of a
// fault and need not repeat the whole message.
bool contains(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& t : texts) {
    if (t.find(part) != std::string::npos) return true;
  }
  return false;
}

// Each test has its own Host, so counts, faults and parameters start afresh. The script is the one
// thing shared between tests, since it is global. Logging is on from SetUp because several tests
// read host.log(), which throws when logging is off.
class HostTest : public ::testing::Test {
 protected:
  Host host{standalone::module_from_function(scripted_entry)};
  void SetUp() override { host.options.log_calls = true; }
  // Scripts capture the test body's locals by reference, and those are gone by now. Dropping the
  // script here, while the host still exists, keeps a later command from reaching them.
  void TearDown() override { g_script = nullptr; }
  // Installs the script and sends one command. The script stays installed afterwards, so a later
  // command runs it again unless it is replaced. The default command is neither a parameter setup
  // nor a render, which matters for callbacks that the host accepts only during those.
  PF_Err run(Script s, A_long cmd = PF_Cmd_SEQUENCE_SETUP) {
    g_script = std::move(s);
    return host.send(cmd);
  }
  // Registers an angle, a float slider, a popup and a layer (indices 1 to 4).
  void register_params() {
    // add_param is accepted only while the parameter setup command runs, so the registration has
    // to be a script of its own. The errors are or-ed together: the value is meaningless as a
    // code, but it is nonzero if a call failed, which is all the assertion below needs.
    g_script = [](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) {
          PF_ParamDef def{};
          def.param_type = PF_Param_ANGLE;
          PF_Err e = in->inter.add_param(in->effect_ref, -1, &def);
          def = PF_ParamDef{};
          def.param_type = PF_Param_FLOAT_SLIDER;
          def.u.fs_d.value = 10.0;
          e |= in->inter.add_param(in->effect_ref, -1, &def);
          def = PF_ParamDef{};
          def.param_type = PF_Param_POPUP;
          def.u.pd.value = 1;
          // An explicit index must equal the next free one. Index 0 is the layer the effect is
          // applied to and two controls have been added, so that is 3 here; -1 in the other calls
          // means append.
          e |= in->inter.add_param(in->effect_ref, 3, &def);
          def = PF_ParamDef{};
          def.param_type = PF_Param_LAYER;
          e |= in->inter.add_param(in->effect_ref, -1, &def);
          return e;
    };
    ASSERT_EQ(host.params_setup(), PF_Err_NONE);
    // Removes the registration script, so that a command sent before the test installs its own
    // script does not try to add the controls again.
    g_script = nullptr;
  }
};

TEST_F(HostTest, HandleMemoryIsAccounted) {
  unsigned char first_byte = 0;
  EXPECT_EQ(run([&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) {
              const PF_HandleSuite1* hs = handles(in);
              PF_Handle h = hs->host_new_handle(16);
              auto* p = static_cast<unsigned char*>(hs->host_lock_handle(h));
              // Read before the memset below, since the point is what the host put into the block.
              // A recognisable non-zero fill makes code that relies on cleared memory show itself.
              first_byte = p[0];
              std::memset(p, 0, 16);
              EXPECT_EQ(hs->host_get_handle_size(h), 16u);
              hs->host_unlock_handle(h);
              hs->host_dispose_handle(h);
              release_handles(in);
              return PF_Err_NONE;
            }),
            PF_Err_NONE);
  EXPECT_EQ(first_byte, 0xFF) << "fresh host memory is not zeroed";
  std::string why;
  EXPECT_TRUE(host.balanced(&why)) << why;
  EXPECT_EQ(host.handles_created(), 1);
  EXPECT_EQ(host.handles_disposed(), 1);
  EXPECT_EQ(host.calls("host_lock_handle"), 1);

  // A handle left locked and not disposed of, and a suite not released.
  run([](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) {
    const PF_HandleSuite1* hs = handles(in);
    // Nothing keeps the handle, so it can be neither unlocked nor disposed of, and the suite is
    // not released either. One line thus leaves three separate debts for balanced() to report.
    hs->host_lock_handle(hs->host_new_handle(8));
    return PF_Err_NONE;
  });
  EXPECT_EQ(host.live_handles(), 1);
  EXPECT_EQ(host.locked_handles(), 1);
  EXPECT_EQ(host.suites_outstanding(), 1);
  // The reasons are gathered into one text: all three debts must appear in it, not just the first
  // one found. The suite is named with its version number, 2, although the constant for it ends in
  // Version1.
  EXPECT_FALSE(host.balanced(&why));
  EXPECT_NE(why.find("not disposed"), std::string::npos) << why;
  EXPECT_NE(why.find("still locked"), std::string::npos) << why;
  EXPECT_NE(why.find("PF Handle Suite v2"), std::string::npos) << why;
}

TEST_F(HostTest, MisuseIsRecordedAsAFault) {
  // Pairs a wrong use of the host with words that its fault must contain. The misuse runs while
  // the handle suite is held; the loop below acquires the suite before it and releases it after.
  struct Case {
    const char* fault;
    std::function<void(PF_InData*, const PF_HandleSuite1*)> misuse;
  };
  const std::vector<Case> cases = {
      {"disposed of twice",
       [](PF_InData*, const PF_HandleSuite1* hs) {
         PF_Handle h = hs->host_new_handle(4);
         hs->host_dispose_handle(h);
         // The host has to remember disposed handles to tell this from an unknown one; the two
         // cases look for different words.
         hs->host_dispose_handle(h);
       }},
      {"not locked",
       [](PF_InData*, const PF_HandleSuite1* hs) {
         PF_Handle h = hs->host_new_handle(4);
         hs->host_unlock_handle(h);
         hs->host_dispose_handle(h);
       }},
      {"while locked",
       [](PF_InData*, const PF_HandleSuite1* hs) {
         PF_Handle h = hs->host_new_handle(4);
         hs->host_lock_handle(h);
         hs->host_dispose_handle(h);
       }},
      {"unknown handle",
       [](PF_InData*, const PF_HandleSuite1* hs) {
         // The address of a local pointer has the shape of a handle, a pointer to a pointer, but
         // the host never issued it. It must be refused with null, not followed.
         void* master = nullptr;
         EXPECT_EQ(hs->host_lock_handle(&master), nullptr);
       }},
      {"released more often",
       [](PF_InData* in, const PF_HandleSuite1*) { release_handles(in); }},
      {"was not checked out",
       [](PF_InData* in, const PF_HandleSuite1*) {
         PF_ParamDef def{};
         // The nonzero id sets this record apart from a cleared one, which the host accepts at
         // checkin because effects check in also after a failed checkout.
         def.uu.id = 3;
         EXPECT_NE(in->inter.checkin_param(in->effect_ref, &def), PF_Err_NONE);
       }},
      {"unknown effect reference",
       [](PF_InData* in, const PF_HandleSuite1*) {
         PF_ParamDef def{};
         EXPECT_NE(in->inter.checkout_param(nullptr, 0, 0, 1, 30, &def), PF_Err_NONE);
       }},
  };
  for (const Case& c : cases) {
    // Faults pile up across commands. Clearing them first ensures that the match below comes from
    // this case and not from an earlier one.
    host.clear_faults();
    run([&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) {
      const PF_HandleSuite1* hs = handles(in);
      c.misuse(in, hs);
      release_handles(in);
      return PF_Err_NONE;
    });
    EXPECT_TRUE(contains(host.faults(), c.fault)) << c.fault;
    // A recorded fault is enough to make the host unbalanced, even where nothing is left
    // outstanding, as after the double disposal.
    EXPECT_FALSE(host.balanced());
  }
}

TEST_F(HostTest, SuitesAreHandedOutByNameAndVersion) {
  run([](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) {
    struct Ask {
      const char* name;
      A_long version;
      bool known;
    };
    // Both parts must match exactly. The name is case-sensitive: the float suite starts with a
    // small i and its capitalised spelling is unknown. A neighbouring version does not do either:
    // version 7 of the utility suite is there, version 6 is not.
    const Ask asks[] = {{kPFHandleSuite, 2, true},          {kPFHandleSuite, 1, false},
                        {"PF Iterate8 Suite", 1, true},     {"PF iterate16 Suite", 1, true},
                        {"PF iterateFloat Suite", 1, true}, {"PF IterateFloat Suite", 1, false},
                        {"PF ANSI Suite", 1, true},         {"AEGP Utility Suite", 7, true},
                        {"AEGP Utility Suite", 6, false},   {"AEGP PF Interface Suite", 1, true},
                        {"AEGP Layer Suite", 11, true},     {"AEGP Stream Suite", 7, true},
                        {"AEGP Dynamic Stream Suite", 3, true}, {"AEGP Effect Suite", 3, true},
                        {"No Such Suite", 1, false}};
    for (const Ask& a : asks) {
      // Starts as a non-null address, so the null expected after a refusal proves that the host
      // wrote it and did not just leave the variable alone.
      const void* suite = &a;
      const SPErr err = in->pica_basicP->AcquireSuite(a.name, a.version, &suite);
      EXPECT_EQ(err == kSPNoError && suite != nullptr, a.known) << a.name << " v" << a.version;
      // A refused suite must not be released: that would be a release without an acquisition,
      // which is a fault, and the balance check at the end would fail.
      if (a.known) {
        in->pica_basicP->ReleaseSuite(a.name, a.version);
      } else {
        EXPECT_EQ(suite, nullptr);
      }
    }
    return PF_Err_NONE;
  });
  std::string why;
  EXPECT_TRUE(host.balanced(&why)) << why;
}

TEST_F(HostTest, ArmedFailuresHitTheChosenCall) {
  // The count starts when the failure is armed and is kept for each operation by itself: the first
  // lock succeeds and the second gives null, whatever other calls lie between them.
  host.fail_call("host_lock_handle", 2);
  // The first acquisition is the one inside handles(), so the second is the direct call further
  // down. The last argument replaces the default injected error.
  host.fail_call("AcquireSuite", 2, 1234);
  void* locks[2] = {nullptr, nullptr};
  SPErr second_acquire = 0;
  const void* second_suite = &locks;
  run([&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) {
    const PF_HandleSuite1* hs = handles(in);
    PF_Handle a = hs->host_new_handle(4);
    PF_Handle b = hs->host_new_handle(4);
    locks[0] = hs->host_lock_handle(a);
    locks[1] = hs->host_lock_handle(b);
    second_acquire = in->pica_basicP->AcquireSuite(kPFHandleSuite, 2, &second_suite);
    // Only a is unlocked. The lock of b failed, so unlocking it would be recorded as a fault; it
    // still exists and must be disposed of.
    hs->host_unlock_handle(a);
    hs->host_dispose_handle(a);
    hs->host_dispose_handle(b);
    // One release for two attempts, since the failed acquisition handed out nothing to give back.
    release_handles(in);
    return PF_Err_NONE;
  });
  EXPECT_NE(locks[0], nullptr);
  EXPECT_EQ(locks[1], nullptr);
  EXPECT_EQ(second_acquire, 1234);
  EXPECT_EQ(second_suite, nullptr);
  EXPECT_EQ(host.injected_failures(), 2);
  std::string why;
  // Injected failures are counted on their own and are not faults, so an effect that cleans up
  // correctly after one is still balanced.
  EXPECT_TRUE(host.balanced(&why)) << why;
  // Some operations cannot fail, such as disposal, and arming one is refused at once instead of
  // waiting for a failure that never comes. Calls are counted from 1, so 0 is refused too.
  EXPECT_THROW(host.fail_call("host_dispose_handle", 1), std::invalid_argument);
  EXPECT_THROW(host.fail_call("checkout_param", 0), std::invalid_argument);
}

// A command that uses one failable call of most kinds, and gives back
// whatever it obtained also when a call fails.
PF_Err busy_command(PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) {
  PF_Err err = PF_Err_NONE;
  const PF_HandleSuite1* hs = handles(in);
  // Nothing has been obtained yet, so there is nothing to give back and the command can simply
  // end.
  if (hs == nullptr) return 1;
  PF_Handle h = hs->host_new_handle(64);
  // The steps hang on each other: no lock without a handle, no unlock without a lock, but disposal
  // whenever the handle exists. A failure of either call leaves err unset; the sweep checks the
  // balance and not the command's result.
  void* p = h != nullptr ? hs->host_lock_handle(h) : nullptr;
  if (p != nullptr) hs->host_unlock_handle(h);
  if (h != nullptr) hs->host_dispose_handle(h);
  PF_ParamDef def{};
  err = in->inter.checkout_param(in->effect_ref, 0, 0, 1, 30, &def);
  // Runs also after a failed checkout, when def is still cleared, which the host allows. The
  // checkout's error takes precedence, since it came first.
  const PF_Err checkin = in->inter.checkin_param(in->effect_ref, &def);
  if (err == PF_Err_NONE) err = checkin;
  World a(3, 2, 8), b(3, 2, 8);
  const PF_Err copy = in->utils->copy(in->effect_ref, &a.def(), &b.def(), nullptr, nullptr);
  if (err == PF_Err_NONE) err = copy;
  release_handles(in);
  return err;
}

TEST_F(HostTest, SweepFailsEachFailableCallInTurn) {
  run(busy_command);
  const long n = host.failable_calls();
  // The command makes nine calls in all. Unlock, dispose and release make up the rest and cannot
  // be made to fail. A call added to busy_command changes this number.
  ASSERT_EQ(n, 6);  // AcquireSuite, new, lock, checkout, checkin, copy
  EXPECT_GT(host.total_calls(), n);
  for (long k = 1; k <= n; ++k) {
    // Each round starts from zero. The armed position is counted from here, and the check for a
    // single injected failure would otherwise see those of earlier rounds.
    host.disarm();
    host.reset_counts();
    host.fail_any_call(k);
    run(busy_command);
    long seen = 0;
    long failed_at = 0;
    // Numbers the failable calls in log order and notes where the failure fell. A failure shortens
    // the command: with k = 2 no handle is created, the lock is skipped, and the failed call is
    // still the second failable one.
    for (const standalone::CallRecord& c : host.log()) {
      if (!standalone::is_failable_op(c.op)) {
        EXPECT_FALSE(c.failed) << c.op;
        continue;
      }
      ++seen;
      if (c.failed) failed_at = seen;
    }
    EXPECT_EQ(failed_at, k);
    EXPECT_EQ(host.injected_failures(), 1);
    std::string why;
    EXPECT_TRUE(host.balanced(&why)) << "failing call " << k << ": " << why;
  }
}

// Counts are kept always; the log of each call only on request, and only of
// the last command.
TEST_F(HostTest, TheCallLogHoldsTheLastCommandOnlyAndOnlyWhenAsked) {
  auto one_handle = [](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) -> PF_Err {
    const PF_HandleSuite1* hs = handles(in);
    hs->host_dispose_handle(hs->host_new_handle(4));
    release_handles(in);
    return PF_Err_NONE;
  };
  // The busy command goes first so that the log has something to lose: none of its calls may show
  // up in the list compared below.
  run(busy_command);
  run(one_handle);
  std::vector<std::string> ops;
  for (const standalone::CallRecord& c : host.log()) ops.push_back(c.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"AcquireSuite", "host_new_handle", "host_dispose_handle",
                                           "ReleaseSuite"}));

  host.options.log_calls = false;
  host.reset_counts();
  run(one_handle);
  run(one_handle);
  EXPECT_EQ(host.calls("host_new_handle"), 2);
  // Two runs of four calls: acquire, new, dispose, release. They are counted although logging is
  // off.
  EXPECT_EQ(host.total_calls(), 8);
  EXPECT_THROW(host.log(), std::logic_error);
  std::string why;
  EXPECT_TRUE(host.balanced(&why)) << why;
}

TEST(Iterate, EveryPixelOfTheAreaOnceWithItsSourceOnSeveralThreads) {
  // The two worlds have the same pixels but different row lengths, 48 and 40 bytes. Stepping
  // through one with the other's row length would pair pixels of different places.
  World src(9, 13, 8, 9 * 4 + 12), dst(9, 13, 8, 9 * 4 + 4);
  for (A_long y = 0; y < 13; ++y) {
    // Red and green carry the pixel's own place, so the callback can tell whether it was given the
    // source pixel that belongs to its x and y.
    for (A_long x = 0; x < 9; ++x) src.p8(x, y) = PF_Pixel{1, static_cast<A_u_char>(x), static_cast<A_u_char>(y), 7};
  }
  struct Seen {
    std::mutex mu;
    std::set<std::thread::id> threads;
    int visits[13][9] = {};
    bool source_matches = true;
  } seen;
  // Left, top, right and bottom, with the last two excluded: columns 2 to 7 and rows 1 to 11,
  // which is 66 pixels.
  const PF_Rect area{2, 1, 8, 12};
  auto fn = [](void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out) -> PF_Err {
    auto* s = static_cast<Seen*>(refcon);
    // The callback runs on several threads that share one Seen, so its set, its counters and its
    // flag are touched only under the lock.
    std::lock_guard<std::mutex> lock(s->mu);
    s->threads.insert(std::this_thread::get_id());
    ++s->visits[y][x];
    s->source_matches = s->source_matches && in->red == x && in->green == y;
    *out = PF_Pixel{255, in->red, in->green, 9};
    return PF_Err_NONE;
  };
  ASSERT_EQ(standalone::iterate_pixels<PF_Pixel>(&src.def(), &area, &seen, fn, &dst.def(), 3), PF_Err_NONE);
  EXPECT_TRUE(seen.source_matches);
  EXPECT_EQ(seen.threads.size(), 3u);
  // A per-pixel function must not assume the thread that called the iteration, which here only
  // waits. Anything bound to that thread is out of reach inside it.
  EXPECT_EQ(seen.threads.count(std::this_thread::get_id()), 0u) << "per-pixel functions run on the host's threads";
  for (A_long y = 0; y < 13; ++y) {
    for (A_long x = 0; x < 9; ++x) {
      const bool in_area = x >= 2 && x < 8 && y >= 1 && y < 12;
      EXPECT_EQ(seen.visits[y][x], in_area ? 1 : 0) << x << "," << y;
      EXPECT_EQ(dst.p8(x, y).blue, in_area ? 9 : 0) << x << "," << y;
    }
  }
  EXPECT_TRUE(dst.padding_intact());
}

TEST(Iterate, StopsAtAnErrorAndRefusesAreasOutsideTheWorlds) {
  World src(4, 40, 32), dst(4, 40, 32, 4 * 16 + 16);
  auto fail_at_row_30 = [](void* count, A_long, A_long y, PF_PixelFloat*, PF_PixelFloat*) -> PF_Err {
    // The counter is atomic because the same callback is later run by four threads at once.
    static_cast<std::atomic<int>*>(count)->fetch_add(1);
    return y == 30 ? PF_Err_OUT_OF_MEMORY : PF_Err_NONE;
  };
  std::atomic<int> count{0};
  EXPECT_EQ(standalone::iterate_pixels<PF_PixelFloat>(&src.def(), nullptr, &count, fail_at_row_30, &dst.def(), 1),
            PF_Err_OUT_OF_MEMORY);
  // One thread goes row by row and stops at the first error: rows 0 to 29 give 120 calls and the
  // first pixel of row 30 is the 121st.
  EXPECT_EQ(count.load(), 30 * 4 + 1);
  count = 0;
  // With four threads the other ones may still be at work when row 30 fails, so how many calls
  // were made is not fixed. Only the error is checked.
  EXPECT_EQ(standalone::iterate_pixels<PF_PixelFloat>(&src.def(), nullptr, &count, fail_at_row_30, &dst.def(), 4),
            PF_Err_OUT_OF_MEMORY);
  // The right edge of 5 passes the width of 4 by one column, so the area is refused as a whole and
  // not cut to fit.
  const PF_Rect outside{0, 0, 5, 40};
  EXPECT_EQ(standalone::iterate_pixels<PF_PixelFloat>(&src.def(), &outside, &count, fail_at_row_30, &dst.def(), 2),
            PF_Err_BAD_CALLBACK_PARAM);
  // No area means the whole world, here 40 rows of output. The source has only 10, so going on
  // would read beyond its pixels.
  World small_src(4, 10, 32);
  EXPECT_EQ(standalone::iterate_pixels<PF_PixelFloat>(&small_src.def(), nullptr, &count, fail_at_row_30,
                                                      &dst.def(), 2),
            PF_Err_BAD_CALLBACK_PARAM);
}

TEST_F(HostTest, IterateSuitesCheckTheWorldsDepth) {
  World w8(5, 5, 8), w16(5, 5, 16);
  PF_Err with_8 = 0, with_16 = 0;
  host.options.iterate_threads = 2;
  run([&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) {
    const auto* it16 = acquire<PF_iterate16Suite1>(in, kPFIterate16Suite, 1);
    auto fn = [](void*, A_long, A_long, PF_Pixel16*, PF_Pixel16* out) -> PF_Err {
      out->alpha = PF_MAX_CHAN16;
      return PF_Err_NONE;
    };
    with_16 = it16->iterate(in, 0, 5, &w16.def(), nullptr, nullptr, fn, &w16.def());
    // A 16-bit pixel takes eight bytes and an 8-bit one four, so running this callback on the
    // 8-bit world would write past its rows. The host must refuse before the first pixel, which
    // the untouched alpha further down confirms.
    with_8 = it16->iterate(in, 0, 5, &w8.def(), nullptr, nullptr, fn, &w8.def());
    in->pica_basicP->ReleaseSuite(kPFIterate16Suite, 1);
    return PF_Err_NONE;
  });
  EXPECT_EQ(with_16, PF_Err_NONE);
  EXPECT_EQ(w16.p16(4, 4).alpha, PF_MAX_CHAN16);
  EXPECT_EQ(with_8, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(w8.p8(0, 0).alpha, 0);
  EXPECT_TRUE(contains(host.faults(), "another depth"));
  // The refused call counts as well: counts record what the effect asked for, not what succeeded.
  EXPECT_EQ(host.calls("iterate"), 2);
}

TEST(CopyWorld, CopiesPixelsAcrossDifferentRowPaddings) {
  World src(7, 5, 16, 7 * 8 + 24), dst(7, 5, 16, 7 * 8 + 8);
  for (A_long y = 0; y < 5; ++y) {
    // The alpha encodes the place, so two pixels of the picture never share it and a shifted copy
    // cannot pass for a right one.
    for (A_long x = 0; x < 7; ++x) src.p16(x, y) = PF_Pixel16{static_cast<A_u_short>(x * 1000 + y), 1, 2, 3};
  }
  ASSERT_EQ(standalone::copy_world(&src.def(), &dst.def(), nullptr, nullptr), PF_Err_NONE);
  EXPECT_TRUE(dst.same_pixels(src));
  EXPECT_TRUE(dst.padding_intact());

  // Both rectangles are 2 wide and 3 high with right and bottom excluded. The shift is 3 across
  // and 1 down: pixel (1, 1) lands at (4, 2), the last one (2, 3) at (5, 4), and (3, 2) lies just
  // outside.
  const PF_Rect from{1, 1, 3, 4}, to{4, 2, 6, 5};
  World part(7, 5, 16);
  ASSERT_EQ(standalone::copy_world(&src.def(), &part.def(), &from, &to), PF_Err_NONE);
  EXPECT_EQ(part.p16(4, 2).alpha, src.p16(1, 1).alpha);
  EXPECT_EQ(part.p16(5, 4).alpha, src.p16(2, 3).alpha);
  EXPECT_EQ(part.p16(3, 2).alpha, 0);

  World other_size(7, 4, 16), other_depth(7, 5, 8);
  // A copy taken before the refused call, to show that the target was left as it was and not
  // partly overwritten.
  const World before = other_size;
  EXPECT_EQ(standalone::copy_world(&src.def(), &other_size.def(), nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_TRUE(other_size.same_pixels(before));
  EXPECT_EQ(standalone::copy_world(&src.def(), &other_depth.def(), nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  // A row of seven 16-bit pixels needs 56 bytes. Of the row lengths refused here, 59 would start
  // the next row in the middle of a channel and 54 is too short for the pixels. The third World
  // asks for a depth of 12, which does not exist.
  EXPECT_THROW(World(7, 5, 16, 7 * 8 + 3), std::invalid_argument);
  EXPECT_THROW(World(7, 5, 16, 7 * 8 - 2), std::invalid_argument);
  EXPECT_THROW(World(7, 5, 12), std::invalid_argument);
  const PF_Rect too_far{5, 0, 9, 2};
  EXPECT_EQ(standalone::copy_world(&src.def(), &dst.def(), &too_far, &too_far), PF_Err_BAD_CALLBACK_PARAM);
}

// A World's depth is kept aside by the address of its pixels: no world flag
// marks a float world, and a copy of the record still has its depth.
TEST(CopyWorld, KnowsAWorldsDepthByItsPixelsNotByAFlag) {
  for (int depth : {8, 16, 32}) {
    World w(3, 2, depth);
    const PF_WorldFlags expected = depth == 16 ? PF_WorldFlag_DEEP | PF_WorldFlag_WRITEABLE : PF_WorldFlag_WRITEABLE;
    EXPECT_EQ(w.def().world_flags, expected) << depth;
    // A plain copy of the record points at the same pixels, which is why its depth can still be
    // found.
    const PF_EffectWorld record = w.def();
    EXPECT_EQ(standalone::world_depth(record), depth);
    World moved(std::move(w));
    EXPECT_EQ(standalone::world_depth(moved.def()), depth) << "moved " << depth;
    // Starts with another depth than most of the worlds assigned to it, so the assignment has to
    // bring the new depth along with the new pixels.
    World copied(3, 2, 8);
    copied = moved;
    EXPECT_EQ(standalone::world_depth(copied.def()), depth) << "copied " << depth;
  }
  World f(3, 2, 32), b(3, 2, 8);
  EXPECT_EQ(standalone::copy_world(&f.def(), &b.def(), nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  // Pixels that no World owns have no depth that this host could trust.
  std::vector<PF_PixelFloat> foreign(6);
  // Everything but the pixel address is taken from a real float world. The depth of 0 therefore
  // comes from the address alone.
  PF_EffectWorld stranger = f.def();
  stranger.data = reinterpret_cast<PF_PixelPtr>(foreign.data());
  EXPECT_EQ(standalone::world_depth(stranger), 0);
  EXPECT_EQ(standalone::copy_world(&stranger, &f.def(), nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
}

// Every slot of every table that the host does not provide is a trap of its
// own: the call is counted with its table and slot, recorded as a fault and
// answered with an error, never passed to a neighbouring function.
TEST_F(HostTest, EverySlotTheHostDoesNotProvideIsATrapThatNamesItself) {
  struct Table {
    const char* name;
    const char* suite;  // acquired by name and version; null: a table of the records
    A_long version;
    int first, slots;   // the function slots of the table, [first, slots)
    std::set<int> provided;
  };
  // PF_UtilCallbacks is listed in two ranges because slots 26 to 53 are not walked as its own. The
  // ansi and colorCB tables embedded in it have entries of their own, with slots counted from 0. A
  // function newly provided by the host has to be added to the set of its table, or the loop calls
  // it as a trap.
  const Table tables[] = {
      {"SPBasicSuite", nullptr, 0, 0, 7, {0, 1}},
      {"PF_InteractCallbacks", nullptr, 0, 0, 22, {0, 1, 2}},
      {"PF_UtilCallbacks", nullptr, 0, 0, 26, {8}},
      {"PF_UtilCallbacks", nullptr, 0, 54, 68, {}},
      {"PF_UtilCallbacks.ansi", nullptr, 0, 0, 19, {16}},
      {"PF_UtilCallbacks.colorCB", nullptr, 0, 0, 8, {}},
      {"PF_HandleSuite1", kPFHandleSuite, kPFHandleSuiteVersion1, 0, 6, {0, 1, 2, 3, 4}},
      {"PF_Iterate8Suite1", kPFIterate8Suite, kPFIterate8SuiteVersion1, 0, 5, {0}},
      {"PF_iterate16Suite1", kPFIterate16Suite, kPFIterate16SuiteVersion1, 0, 3, {0}},
      {"PF_iterateFloatSuite1", kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1, 0, 3, {0}},
      {"PF_ANSICallbacksSuite1", kPFANSISuite, kPFANSISuiteVersion1, 0, 19, {15, 16}},
      {"AEGP_UtilitySuite3", kAEGPUtilitySuite, kAEGPUtilitySuiteVersion3, 0, 25, {7}},
      {"AEGP_PFInterfaceSuite1", kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1, 0, 5, {0, 1}},
      {"AEGP_LayerSuite5", kAEGPLayerSuite, kAEGPLayerSuiteVersion5, 0, 46, {14}},
      {"AEGP_StreamSuite2", kAEGPStreamSuite, kAEGPStreamSuiteVersion2, 0, 22, {5, 7}},
      {"AEGP_DynamicStreamSuite3", kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion3, 0, 18, {4, 5}},
      {"AEGP_EffectSuite3", kAEGPEffectSuite, kAEGPEffectSuiteVersion3, 0, 17, {8}},
  };
  long traps_called = 0;
  run([&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) {
    for (const Table& t : tables) {
      const void* base = nullptr;
      const std::string name = t.name;
      // Suites are fetched from the host; the other tables are reached through the records passed
      // with the command. The final branch takes whatever name is left, so a new record table
      // needs a branch of its own before it.
      if (t.suite != nullptr) {
        base = acquire<void>(in, t.suite, t.version);
      } else if (name == "SPBasicSuite") {
        base = in->pica_basicP;
      } else if (name == "PF_InteractCallbacks") {
        base = &in->inter;
      } else if (name == "PF_UtilCallbacks") {
        base = in->utils;
      } else if (name == "PF_UtilCallbacks.ansi") {
        base = &in->utils->ansi;
      } else {
        base = &in->utils->colorCB;
      }
      EXPECT_NE(base, nullptr) << name;
      if (base == nullptr) continue;
      for (int slot = t.first; slot < t.slots; ++slot) {
        if (t.provided.count(slot) != 0) continue;
        standalone::Trap trap = nullptr;
        // Copies the stored pointer out and calls it as a function without arguments. The slot
        // step is fixed at eight bytes, so this holds for 64-bit tables. It is fit for traps only:
        // a provided function called this way would find no arguments, which is why those slots
        // are skipped.
        std::memcpy(&trap, static_cast<const unsigned char*>(base) + slot * 8, sizeof trap);
        EXPECT_NE(trap, nullptr) << name << " slot " << slot;
        if (trap == nullptr) continue;
        EXPECT_EQ(trap(), PF_Err_INVALID_CALLBACK) << name << " slot " << slot;
        ++traps_called;
        // Taken straight after the call, before another host call can add a record. It depends on
        // logging being on.
        const standalone::CallRecord last = host.log().back();
        EXPECT_EQ(last.op, "trap");
        EXPECT_EQ(last.note, name) << "slot " << slot;
        EXPECT_EQ(last.arg, slot) << name;
      }
      if (t.suite != nullptr) in->pica_basicP->ReleaseSuite(t.suite, t.version);
    }
    return PF_Err_NONE;
  });
  EXPECT_EQ(host.calls("trap"), traps_called);
  // One fault for each trap and no other: acquiring and releasing the suites along the way must
  // not raise any.
  EXPECT_EQ(host.faults().size(), static_cast<std::size_t>(traps_called));
  EXPECT_TRUE(contains(host.faults(), "AEGP_StreamSuite2 slot 6 called"));
  EXPECT_EQ(host.suites_outstanding(), 0);

  // The Smart Render tables, handed over with the two render commands.
  host.clear_faults();
  host.reset_counts();
  World input(4, 3, 8), output(4, 3, 8);
  standalone::RenderRequest req;
  req.input = &input;
  std::intptr_t guid = 0;
  g_script = [&](PF_Cmd cmd, PF_InData*, PF_OutData*, PF_ParamDef**, void* extra) -> PF_Err {
    // host.render sends both render commands to the same script. The pre-render callbacks come
    // only with the first, so the second has to leave before extra is read as the wrong type.
    if (cmd != PF_Cmd_SMART_PRE_RENDER) return PF_Err_NONE;
    standalone::Trap trap = nullptr;
    std::memcpy(&trap, &static_cast<PF_PreRenderExtra*>(extra)->cb->GuidMixInPtr, sizeof trap);
    guid = trap();
    return PF_Err_NONE;
  };
  EXPECT_EQ(host.render(req, output), PF_Err_NONE);
  EXPECT_EQ(guid, PF_Err_INVALID_CALLBACK);
  EXPECT_TRUE(contains(host.faults(), "PF_PreRenderCallbacks slot 1 called"));
  std::string why;
  EXPECT_FALSE(host.balanced(&why));
}

TEST_F(HostTest, ParametersAreStoredCheckedOutAndCheckedIn) {
  register_params();
  ASSERT_EQ(host.num_params(), 5);
  EXPECT_EQ(host.param(2).u.fs_d.value, 10.0);
  // set() takes an angle in degrees and stores it as 16.16 fixed point, unlike the float slider,
  // whose value is stored as given.
  host.set(1, 45.7);
  host.set(2, 2.5);
  host.set(3, 3);
  EXPECT_EQ(host.param(1).u.ad.value, 2994995);  // 45.7 x 65536 = 2994995.2, rounded
  EXPECT_THROW(host.set(4, 1), std::invalid_argument);
  EXPECT_THROW(host.set(5, 1), std::out_of_range);

  PF_ParamDef angle{}, slider{}, popup{}, layer{};
  PF_Err bad_index = 0;
  run([&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) {
    in->inter.checkout_param(in->effect_ref, 1, 0, 1, 30, &angle);
    in->inter.checkout_param(in->effect_ref, 2, 0, 1, 30, &slider);
    in->inter.checkout_param(in->effect_ref, 3, 0, 1, 30, &popup);
    // Deliberately not checked in by this command. The record lives outside the script, so the
    // next one can still give it back.
    in->inter.checkout_param(in->effect_ref, 4, 0, 1, 30, &layer);
    PF_ParamDef none{};
    // The valid indices are 0 to 4. The call fails and is recorded as a fault, which is cleared
    // below so that the balance is judged by the open layer checkout alone.
    bad_index = in->inter.checkout_param(in->effect_ref, 5, 0, 1, 30, &none);
    in->inter.checkin_param(in->effect_ref, &angle);
    in->inter.checkin_param(in->effect_ref, &slider);
    in->inter.checkin_param(in->effect_ref, &popup);
    return PF_Err_NONE;
  });
  EXPECT_EQ(angle.u.ad.value, 2994995);
  EXPECT_EQ(slider.u.fs_d.value, 2.5);
  EXPECT_EQ(popup.u.pd.value, 3);
  EXPECT_EQ(layer.u.ld.data, nullptr) << "no noise layer outside a render";
  EXPECT_EQ(layer.u.ld.width, 0);
  EXPECT_EQ(bad_index, PF_Err_INVALID_INDEX);
  EXPECT_EQ(host.params_checked_out(), 1);
  host.clear_faults();  // the bad index
  std::string why;
  EXPECT_FALSE(host.balanced(&why));
  EXPECT_NE(why.find("not checked in"), std::string::npos) << why;

  // Checking in a cleared record after a failed checkout is allowed; a second
  // checkin of the same record is not.
  host.fail_call("checkout_param", 1);
  // The armed failure hits the first checkout only; the popup's checkout further down goes
  // through. The layer checked in between is the one left open by the command before.
  run([&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) {
    PF_ParamDef def{};
    EXPECT_EQ(in->inter.checkout_param(in->effect_ref, 1, 0, 1, 30, &def), standalone::kInjectedError);
    EXPECT_EQ(in->inter.checkin_param(in->effect_ref, &def), PF_Err_NONE);
    EXPECT_EQ(in->inter.checkin_param(in->effect_ref, &layer), PF_Err_NONE);
    EXPECT_EQ(in->inter.checkout_param(in->effect_ref, 3, 0, 1, 30, &popup), PF_Err_NONE);
    EXPECT_EQ(in->inter.checkin_param(in->effect_ref, &popup), PF_Err_NONE);
    EXPECT_NE(in->inter.checkin_param(in->effect_ref, &popup), PF_Err_NONE);
    return PF_Err_NONE;
  });
  EXPECT_EQ(host.empty_checkins(), 1);
  EXPECT_EQ(host.params_checked_out(), 0);
  EXPECT_TRUE(contains(host.faults(), "was not checked out"));
}

TEST_F(HostTest, AnimatedParametersAnswerTheValueAtTheTimeAsked) {
  register_params();
  using standalone::Keyframe;
  // Angle (raw 16.16) from 0 at 1 s to 90 degrees at 4 s, the float slider
  // from 2 to 4 between frames 10 and 20 of 24 a second, the popup 1 then 3.
  host.animate(1, {Keyframe{30, 30, 0.0}, Keyframe{120, 30, 90.0 * 65536}});
  host.animate(2, {Keyframe{10, 24, 2.0}, Keyframe{20, 24, 4.0}});
  host.animate(3, {Keyframe{0, 30, 1.0}, Keyframe{60, 30, 3.0}});
  struct Case {
    A_long time;
    A_u_long scale;
    PF_Fixed angle;
    double slider;
    A_long popup;
  };
  // The popup steps and does not blend: at 1.5 s, three quarters of the way between its keys at 0
  // and 2 s, it still answers 1. The slider at frame 12 is 2 of 10 frames past its first key: 2 +
  // 0.2 x 2 = 2.4.
  const std::vector<Case> cases = {
      {0, 24, 0, 2.0, 1},                   // before the first keys: held
      {30, 30, 0, 4.0, 1},                  // 1 s: the angle's first key, after the slider's last
      {45, 30, 15 * 65536, 4.0, 1},         // 1.5 s
      {1001, 1001, 0, 4.0, 1},              // 1 s at another scale
      {15, 24, 0, 3.0, 1},                  // halfway between the slider's keys
      {12, 24, 0, 2.4, 1},                  // a fifth of the way
      {3003, 1001, 60 * 65536, 4.0, 3},     // 3 s: the popup holds its second key from 2 s
      {8, 7, 280869, 4.0, 1},               // 8/7 s: 90 x 65536 / 21 = 280868.57, rounded
      {1000, 10, 90 * 65536, 4.0, 3},       // after the last keys: held
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.time) + "/" + std::to_string(k.scale));
    PF_ParamDef angle{}, slider{}, popup{};
    run([&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) {
      in->inter.checkout_param(in->effect_ref, 1, k.time, 1, k.scale, &angle);
      in->inter.checkout_param(in->effect_ref, 2, k.time, 1, k.scale, &slider);
      in->inter.checkout_param(in->effect_ref, 3, k.time, 1, k.scale, &popup);
      in->inter.checkin_param(in->effect_ref, &angle);
      in->inter.checkin_param(in->effect_ref, &slider);
      in->inter.checkin_param(in->effect_ref, &popup);
      return PF_Err_NONE;
    });
    EXPECT_EQ(angle.u.ad.value, k.angle);
    EXPECT_DOUBLE_EQ(slider.u.fs_d.value, k.slider);
    EXPECT_EQ(popup.u.pd.value, k.popup);
  }
  std::string why;
  EXPECT_TRUE(host.balanced(&why)) << why;

  // Setting a value ends the animation.
  host.set(2, 7.5);
  PF_ParamDef slider{};
  run([&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) {
    // Frame 15 lies between the old keys, where the animation gave 3.0. Getting 7.5 shows that the
    // keys are gone and not merely that a value was stored beside them.
    in->inter.checkout_param(in->effect_ref, 2, 15, 1, 24, &slider);
    return in->inter.checkin_param(in->effect_ref, &slider);
  });
  EXPECT_EQ(slider.u.fs_d.value, 7.5);

  EXPECT_THROW(host.animate(4, {Keyframe{0, 24, 1.0}}), std::invalid_argument);  // a layer holds no value
  EXPECT_THROW(host.animate(9, {Keyframe{0, 24, 1.0}}), std::out_of_range);
  EXPECT_THROW(host.animate(1, {}), std::invalid_argument);
  // The keys must come in rising order of time. The line after this one has 24/24 and 30/30, both
  // one second: times are compared as seconds, so two scales cannot hide a duplicate.
  EXPECT_THROW(host.animate(1, {Keyframe{2, 24, 1.0}, Keyframe{1, 24, 2.0}}), std::invalid_argument);
  EXPECT_THROW(host.animate(1, {Keyframe{24, 24, 1.0}, Keyframe{30, 30, 2.0}}), std::invalid_argument);
  // A scale of 0 gives no time at all, as the time is a quotient.
  EXPECT_THROW(host.animate(1, {Keyframe{2, 0, 1.0}}), std::invalid_argument);
}

TEST_F(HostTest, AddParamAppendsOnlyDuringParamsSetup) {
  PF_Err outside = 0, wrong_index = 0;
  PF_ParamDef def{};
  def.param_type = PF_Param_SLIDER;
  // run() sends the sequence setup command, during which the list of controls is closed.
  outside = run([&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) {
    return in->inter.add_param(in->effect_ref, -1, &def);
  });
  g_script = [&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) {
    // Only index 0 exists at this point, so the next free index is 1. An index of 3 would leave a
    // gap and is refused without ending the command.
    wrong_index = in->inter.add_param(in->effect_ref, 3, &def);
    return in->inter.add_param(in->effect_ref, 1, &def);
  };
  EXPECT_EQ(host.params_setup(), PF_Err_NONE);
  EXPECT_NE(outside, PF_Err_NONE);
  EXPECT_EQ(wrong_index, PF_Err_INVALID_INDEX);
  EXPECT_EQ(host.num_params(), 2);
  EXPECT_EQ(host.out_data().num_params, 1) << "the host's count stays until the effect sets it";
}

TEST_F(HostTest, SmartRenderHandsOverTheRequestTheWorldsAndTheNoiseLayer) {
  register_params();
  World input(10, 6, 16, 10 * 8 + 16), noise(10, 6, 16), output(10, 6, 16);
  // Moves the layer away from the zero point, so that a mix-up of layer coordinates and positions
  // within the world shows in the rectangles: 10 by 6 pixels now span 3 to 13 and 4 to 10.
  input.set_origin(3, 4);
  standalone::RenderRequest req;
  req.input = &input;
  req.noise_layer = &noise;
  req.depth = 16;
  req.downsample_x = PF_RationalScale{1, 2};
  req.downsample_y = PF_RationalScale{1, 2};
  req.current_time = 5;
  req.time_step = 2;
  req.time_scale = 24;

  PF_InData seen_in{};
  A_short pre_depth = 0, render_depth = 0;
  PF_CheckoutResult checkout{};
  PF_EffectWorld in_world{};
  PF_EffectWorld* out_world = nullptr;
  PF_EffectWorld out_seen{};
  PF_ParamDef noise_param{};
  PF_Err unknown_id = 0;
  g_script = [&](PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void* extra) -> PF_Err {
    if (cmd == PF_Cmd_SMART_PRE_RENDER) {
      auto* pre = static_cast<PF_PreRenderExtra*>(extra);
      pre_depth = pre->input->bitdepth;
      // A copy, because the callback takes a pointer to a request that the effect may narrow
      // first, while the host's own record stays as it is.
      PF_RenderRequest r = pre->input->output_request;
      // The second 0 is the checkout id chosen by the effect. The render command asks for the
      // pixels by that same id, which is why the 7 used there is unknown.
      const PF_Err err = pre->cb->checkout_layer(in->effect_ref, 0, 0, &r, in->current_time, in->time_step,
                                                 in->time_scale, &checkout);
      pre->output->result_rect = checkout.result_rect;
      return err;
    }
    auto* smart = static_cast<PF_SmartRenderExtra*>(extra);
    seen_in = *in;
    render_depth = smart->input->bitdepth;
    PF_EffectWorld* pixels = nullptr;
    smart->cb->checkout_layer_pixels(in->effect_ref, 0, &pixels);
    if (pixels != nullptr) in_world = *pixels;  // valid during the render only
    smart->cb->checkout_output(in->effect_ref, &out_world);
    if (out_world != nullptr) out_seen = *out_world;  // likewise
    PF_EffectWorld* nothing = nullptr;
    unknown_id = smart->cb->checkout_layer_pixels(in->effect_ref, 7, &nothing);
    in->inter.checkout_param(in->effect_ref, 4, in->current_time, in->time_step, in->time_scale, &noise_param);
    return in->inter.checkin_param(in->effect_ref, &noise_param);
  };
  ASSERT_EQ(host.render(req, output), PF_Err_NONE);

  EXPECT_EQ(pre_depth, 16);
  EXPECT_EQ(render_depth, 16);
  // The layer lies where the input world's origin puts it.
  const PF_LRect whole{3, 4, 13, 10};
  // No rectangle was set in the request, so the host asks for the whole layer.
  EXPECT_EQ(std::memcmp(&host.checkout_layer_request().rect, &whole, sizeof whole), 0);
  EXPECT_EQ(std::memcmp(&checkout.result_rect, &whole, sizeof whole), 0);
  EXPECT_EQ(std::memcmp(&checkout.max_result_rect, &whole, sizeof whole), 0);
  EXPECT_EQ(host.pre_render_output().result_rect.right, 13);
  // The effect is told the full size of the layer, not that of the reduced world: 10 by 6 pixels
  // at a scale of 1/2 stand for 20 by 12.
  EXPECT_EQ(seen_in.width, 20);
  EXPECT_EQ(seen_in.height, 12);
  EXPECT_EQ(seen_in.downsample_x.num, 1);
  EXPECT_EQ(seen_in.downsample_x.den, 2u);
  EXPECT_EQ(seen_in.current_time, 5);
  EXPECT_EQ(seen_in.time_step, 2);
  EXPECT_EQ(seen_in.time_scale, 24u);
  EXPECT_EQ(seen_in.extent_hint.right, 10);
  EXPECT_EQ(in_world.data, input.def().data);
  EXPECT_EQ(in_world.rowbytes, 10 * 8 + 16);
  EXPECT_EQ(in_world.origin_x, 3);
  EXPECT_EQ(in_world.world_flags & PF_WorldFlag_DEEP, PF_WorldFlag_DEEP);
  ASSERT_NE(out_world, nullptr);
  EXPECT_EQ(out_seen.data, output.def().data);
  EXPECT_EQ(out_seen.origin_x, 3);
  EXPECT_EQ(unknown_id, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(noise_param.u.ld.data, noise.def().data);
  EXPECT_EQ(noise_param.u.ld.width, 10);
  host.clear_faults();  // the unknown checkout id
  std::string why;
  EXPECT_TRUE(host.balanced(&why)) << why;

  // Without a noise layer the layer control hands back an empty world; the
  // effect's result is what the host returns.
  req.noise_layer = nullptr;
  host.fail_call("checkout_output", 1);
  g_script = [&](PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void* extra) -> PF_Err {
    if (cmd == PF_Cmd_SMART_PRE_RENDER) return PF_Err_NONE;
    in->inter.checkout_param(in->effect_ref, 4, 0, 1, 30, &noise_param);
    in->inter.checkin_param(in->effect_ref, &noise_param);
    // Starts at a real world, so the null expected after the failed call must have been written by
    // the host.
    PF_EffectWorld* out = &input.def();
    const PF_Err err = static_cast<PF_SmartRenderExtra*>(extra)->cb->checkout_output(in->effect_ref, &out);
    EXPECT_EQ(out, nullptr);
    return err;
  };
  EXPECT_EQ(host.render(req, output), standalone::kInjectedError);
  EXPECT_EQ(noise_param.u.ld.data, nullptr);
  EXPECT_EQ(noise_param.u.ld.height, 0);
  // The request is for 16 bits. A noise layer of another depth is the caller's mistake, so the
  // host throws instead of passing it to the effect.
  World noise8(10, 6, 8);
  req.noise_layer = &noise8;
  EXPECT_THROW(host.render(req, output), std::invalid_argument);
}

// A part of the layer, as the compositing host asks for it: checkout_layer
// answers the rectangle asked for cut to the layer, with the layer as the
// largest result whatever was asked; the pixels come as a world of that
// part at its place; the output is a world of the reported result at its
// place, whose pixels land at their place in the caller's output, the rest
// of which is cleared. An empty request renders nothing. The pre-render
// data goes back through its delete function, rendered or not.
TEST_F(HostTest, APartOfTheLayerIsCheckedOutAndRenderedAtItsPlace) {
  World input(10, 6, 8);
  for (A_long y = 0; y < 6; ++y) {
    // The colours hold the position within the world, counted from 0, whereas the rectangles below
    // are in layer coordinates that start at (3, 4).
    for (A_long x = 0; x < 10; ++x) input.p8(x, y) = PF_Pixel{255, static_cast<A_u_char>(x), static_cast<A_u_char>(y), 9};
  }
  input.set_origin(3, 4);
  const PF_LRect layer{3, 4, 13, 10};
  // request is what the host wants rendered, asked is what the effect then wants of its input, and
  // checked_out is the part of asked that lies in the layer: {-2, -2, 7, 8} cut to {3, 4, 13, 10}
  // leaves {3, 4, 7, 8}.
  struct Case {
    PF_LRect request, asked, checked_out;
  };
  const Case cases[] = {
      {{5, 5, 8, 7}, {4, 4, 9, 8}, {4, 4, 9, 8}},
      {{0, 0, 5, 6}, {-2, -2, 7, 8}, {3, 4, 7, 8}},       // straddling the layer's corner
      {{11, 9, 20, 30}, {3, 4, 13, 10}, {3, 4, 13, 10}},  // the whole layer asked for
      {{20, 0, 25, 5}, {20, 0, 25, 5}, {0, 0, 0, 0}},     // outside
      {{5, 5, 5, 9}, {0, 0, 0, 0}, {0, 0, 0, 0}},         // empty
  };
  for (const Case& c : cases) {
    PF_CheckoutResult extent{}, checkout{};
    PF_EffectWorld pixels{}, out{};
    bool have_pixels = false;
    int deleted = 0;
    // The delete function is a plain function pointer and cannot capture the counter, so it
    // reaches it through this static. The variable is shared by all rounds and must be pointed at
    // the current round's counter before a render.
    static int* deleted_count;
    deleted_count = &deleted;
    g_script = [&](PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void* extra) -> PF_Err {
      if (cmd == PF_Cmd_SMART_PRE_RENDER) {
        auto* pre = static_cast<PF_PreRenderExtra*>(extra);
        PF_RenderRequest r = pre->input->output_request;
        // Asking for nothing under a second id is the way to learn the layer's bounds without any
        // pixels: the result is empty, but the largest result and the reference size are still
        // filled in.
        r.rect = PF_LRect{0, 0, 0, 0};
        PF_Err err = pre->cb->checkout_layer(in->effect_ref, 0, 1, &r, 0, 1, 30, &extent);
        r.rect = c.asked;
        err |= pre->cb->checkout_layer(in->effect_ref, 0, 0, &r, 0, 1, 30, &checkout);
        pre->output->result_rect = standalone::rect_common(pre->input->output_request.rect, layer);
        pre->output->max_result_rect = layer;
        // From here the host holds the block and has to hand it to the delete function exactly
        // once. The script never frees it.
        pre->output->pre_render_data = new int(5);
        pre->output->delete_pre_render_data_func = [](void* p) {
          delete static_cast<int*>(p);
          ++*deleted_count;
        };
        return err;
      }
      auto* smart = static_cast<PF_SmartRenderExtra*>(extra);
      PF_EffectWorld* in_world = nullptr;
      PF_EffectWorld* out_world = nullptr;
      PF_Err err = smart->cb->checkout_layer_pixels(in->effect_ref, 0, &in_world);
      err |= smart->cb->checkout_output(in->effect_ref, &out_world);
      if (in_world != nullptr) {
        pixels = *in_world;
        have_pixels = pixels.data != nullptr;
        if (have_pixels) {
          // The first pixel of the part must be the input's pixel at that place. In the first case
          // the part begins at x = 4 in the layer, which is column 1 of the input, so red is 1.
          EXPECT_EQ(reinterpret_cast<PF_Pixel*>(pixels.data)->red, pixels.origin_x - 3);
        }
      }
      if (out_world != nullptr) {
        out = *out_world;
        for (A_long y = 0; y < out.height; ++y) {
          // Rows are stepped in bytes, since a world's rows may be longer than its pixels.
          auto* row = reinterpret_cast<PF_Pixel*>(reinterpret_cast<char*>(out.data) + y * out.rowbytes);
          for (A_long x = 0; x < out.width; ++x) {
            EXPECT_EQ(row[x].alpha, 0xEE) << "the host's output world is not handed over cleared";
            // Writes the layer position into the pixel, so the check after the render can tell
            // where in the caller's output it ended up.
            row[x] = PF_Pixel{1, static_cast<A_u_char>(x + out.origin_x), static_cast<A_u_char>(y + out.origin_y), 7};
          }
        }
      }
      return err;
    };
    const PF_LRect& q = c.request;
    // An empty request gives a width or height of 0; the lower bound keeps a reversed rectangle
    // from giving a negative size.
    const A_long qw = std::max<A_long>(0, q.right - q.left), qh = std::max<A_long>(0, q.bottom - q.top);
    World output(qw, qh, 8);
    for (A_long y = 0; y < qh; ++y) {
      // Filled with a value that is neither the effect's nor zero, so pixels the host forgot to
      // clear outside the result are noticed.
      for (A_long x = 0; x < qw; ++x) output.p8(x, y) = PF_Pixel{200, 200, 200, 200};
    }
    standalone::RenderRequest req;
    req.input = &input;
    req.rect = q;
    ASSERT_EQ(host.render(req, output), PF_Err_NONE);
    EXPECT_TRUE(standalone::same_rect(extent.result_rect, PF_LRect{0, 0, 0, 0}));
    EXPECT_TRUE(standalone::same_rect(extent.max_result_rect, layer));
    EXPECT_EQ(extent.ref_width, 10);
    EXPECT_EQ(extent.ref_height, 6);
    EXPECT_TRUE(standalone::same_rect(checkout.result_rect, c.checked_out));
    EXPECT_TRUE(standalone::same_rect(checkout.max_result_rect, layer));
    const PF_LRect& k = c.checked_out;
    EXPECT_EQ(have_pixels, k.right > k.left);
    EXPECT_EQ(pixels.width, k.right - k.left);
    EXPECT_EQ(pixels.height, k.bottom - k.top);
    if (have_pixels) {
      EXPECT_EQ(pixels.origin_x, k.left);
      EXPECT_EQ(pixels.origin_y, k.top);
    }
    const PF_LRect result = standalone::rect_common(q, layer);
    EXPECT_EQ(out.width, result.right - result.left);
    EXPECT_EQ(out.height, result.bottom - result.top);
    if (out.width > 0) {
      EXPECT_EQ(out.origin_x, result.left);
      EXPECT_EQ(out.origin_y, result.top);
    }
    for (A_long y = 0; y < qh; ++y) {
      for (A_long x = 0; x < qw; ++x) {
        // Turns a place in the caller's output into layer coordinates. For the request {0, 0, 5,
        // 6} the result is {3, 4, 5, 6}: output pixel (3, 4) carries the effect's values and (0,
        // 0) must be cleared.
        const A_long lx = x + q.left, ly = y + q.top;
        const bool in_result = lx >= result.left && lx < result.right && ly >= result.top && ly < result.bottom;
        const PF_Pixel want = in_result ? PF_Pixel{1, static_cast<A_u_char>(lx), static_cast<A_u_char>(ly), 7}
                                        : PF_Pixel{0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(&output.p8(x, y), &want, sizeof want), 0) << lx << ", " << ly;
      }
    }
    EXPECT_EQ(deleted, 1);

    // The pre-render alone, as a host that wants only the bounds sends it.
    deleted = 0;
    // No render follows, so the host itself must see that the data goes back; an effect would
    // otherwise leak it whenever just the bounds are wanted.
    ASSERT_EQ(host.pre_render(req), PF_Err_NONE);
    EXPECT_EQ(deleted, 1);
    std::string why;
    EXPECT_TRUE(host.balanced(&why)) << why;
  }
}

// Renders of one instance on several threads at once: each gets its own
// records, its frame's layers and output, and its checkouts at its own time,
// while all of them are inside the entry point together; handles made on
// each thread are accounted to the one host. No other command may run
// beside them.
TEST_F(HostTest, SeveralRendersRunAtOnceEachWithItsOwnRecordsAndTime) {
  register_params();
  // Rises by 10 a frame, so the value seen by a render gives away the time it was asked for.
  host.animate(2, {standalone::Keyframe{0, 24, 0.0}, standalone::Keyframe{10, 24, 100.0}});
  constexpr int kRenders = 4;
  std::mutex mu;
  std::condition_variable cv;
  // Both this counter and the flag below it are read and written only with mu held. One condition
  // variable serves both directions: renders report their arrival and the test lets them go.
  int inside = 0;
  bool released = false;
  g_script = [&](PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void* extra) -> PF_Err {
    if (cmd == PF_Cmd_SMART_PRE_RENDER) {
      auto* pre = static_cast<PF_PreRenderExtra*>(extra);
      PF_CheckoutResult checkout{};
      PF_RenderRequest r = pre->input->output_request;
      return pre->cb->checkout_layer(in->effect_ref, 0, 0, &r, in->current_time, in->time_step, in->time_scale,
                                     &checkout);
    }
    auto* smart = static_cast<PF_SmartRenderExtra*>(extra);
    const PF_HandleSuite1* hs = handles(in);
    // Made before the wait, so that handles of all the renders are alive at once while the host
    // keeps count of them.
    PF_Handle h = hs->host_new_handle(64);
    {
      // Every render waits here until all are inside the entry point.
      std::unique_lock<std::mutex> lock(mu);
      ++inside;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    }
    PF_ParamDef slider{};
    in->inter.checkout_param(in->effect_ref, 2, in->current_time, in->time_step, in->time_scale, &slider);
    PF_EffectWorld* input = nullptr;
    PF_EffectWorld* output = nullptr;
    smart->cb->checkout_layer_pixels(in->effect_ref, 0, &input);
    smart->cb->checkout_output(in->effect_ref, &output);
    PF_Err err = input == nullptr || output == nullptr ? PF_Err_BAD_CALLBACK_PARAM : PF_Err_NONE;
    if (err == PF_Err_NONE) {
      // The output's first pixel: the input's, and the slider at this frame.
      PF_Pixel* out = static_cast<PF_Pixel*>(output->data);
      *out = *static_cast<const PF_Pixel*>(input->data);
      out->green = static_cast<A_u_char>(slider.u.fs_d.value);
    }
    in->inter.checkin_param(in->effect_ref, &slider);
    smart->cb->checkin_layer_pixels(in->effect_ref, 0);
    hs->host_dispose_handle(h);
    release_handles(in);
    return err;
  };

  // Filled completely before the first thread starts. The threads hold pointers and references to
  // the elements, which a growing vector would move.
  std::vector<World> inputs, outputs;
  for (int i = 0; i < kRenders; ++i) {
    inputs.emplace_back(2, 2, 8);
    inputs.back().p8(0, 0) = PF_Pixel{255, static_cast<A_u_char>(i), 0, 0};
    outputs.emplace_back(2, 2, 8);
  }
  // Starts at a value that is not success, so a render that never reported back does not pass.
  // Each thread writes its own element, so no lock is needed.
  std::vector<PF_Err> errs(kRenders, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRenders; ++i) {
    threads.emplace_back([&, i] {
      standalone::RenderRequest req;
      req.input = &inputs[static_cast<std::size_t>(i)];
      req.current_time = 2 * i;  // frame 2i at 24 frames a second: the slider is 20i
      req.time_scale = 24;
      errs[static_cast<std::size_t>(i)] = host.render(req, outputs[static_cast<std::size_t>(i)]);
    });
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    // Returns only once all four are inside. If the host ran renders one after another, the first
    // would wait for a release that comes later, and the test would hang here instead of failing.
    cv.wait(lock, [&] { return inside == kRenders; });
  }
  // Checked while the renders are held inside the entry point, as that is the one moment when the
  // clash is certain. The host must refuse by throwing and leave the running renders undisturbed.
  EXPECT_THROW(host.update_params_ui(), std::logic_error);
  EXPECT_THROW(host.params_setup(), std::logic_error);
  {
    // The flag changes under the lock, so a render cannot test it, miss the notification and then
    // sleep for good.
    std::lock_guard<std::mutex> lock(mu);
    released = true;
  }
  cv.notify_all();
  // All threads must have ended before their results are read and before the script they run is
  // replaced.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kRenders; ++i) {
    EXPECT_EQ(errs[static_cast<std::size_t>(i)], PF_Err_NONE) << i;
    const PF_Pixel out = outputs[static_cast<std::size_t>(i)].p8(0, 0);
    EXPECT_EQ(out.red, i) << "render " << i << " had another frame's layer or output";
    EXPECT_EQ(out.green, 20 * i) << "render " << i << " checked out the control at another time";
  }
  EXPECT_EQ(host.handles_created(), kRenders);
  EXPECT_EQ(host.calls("checkout_param"), kRenders);
  std::string why;
  EXPECT_TRUE(host.balanced(&why)) << why;
  // The script treats any command but the pre-render as a render and would read render records
  // that this command does not carry.
  g_script = nullptr;
  EXPECT_EQ(host.update_params_ui(), PF_Err_NONE) << "other commands run again once the renders end";
}

TEST_F(HostTest, AegpModelOfTheEffectAndItsStreams) {
  register_params();
  A_Err steps[8] = {};
  AEGP_PluginID id = 0;
  AEGP_LayerH layer = nullptr;
  // Starts at -1, so that the 0 expected later shows that the host wrote the flags.
  AEGP_DynStreamFlags before = -1;
  g_script = [&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) -> PF_Err {
    // The calls build on each other: the layer gives the time, the plug-in id and the effect give
    // an effect reference, and that gives the stream whose flags are read and set. The references
    // go back in the reverse order, stream before effect.
    const auto* util = acquire<AEGP_UtilitySuite3>(in, kAEGPUtilitySuite, 7);
    const auto* pfi = acquire<AEGP_PFInterfaceSuite1>(in, kAEGPPFInterfaceSuite, 1);
    const auto* layers = acquire<AEGP_LayerSuite5>(in, kAEGPLayerSuite, 11);
    const auto* streams = acquire<AEGP_StreamSuite2>(in, kAEGPStreamSuite, 7);
    const auto* dyn = acquire<AEGP_DynamicStreamSuite3>(in, kAEGPDynamicStreamSuite, 3);
    const auto* effects = acquire<AEGP_EffectSuite3>(in, kAEGPEffectSuite, 3);
    steps[0] = util->AEGP_RegisterWithAEGP(nullptr, "VYTDirectionalBlur", &id);
    steps[1] = pfi->AEGP_GetEffectLayer(in->effect_ref, &layer);
    A_Time t{};
    steps[2] = layers->AEGP_GetLayerCurrentTime(layer, AEGP_LTimeMode_LayerTime, &t);
    AEGP_EffectRefH effect = nullptr;
    steps[3] = pfi->AEGP_GetNewEffectForEffect(id, in->effect_ref, &effect);
    AEGP_StreamRefH stream = nullptr;
    steps[4] = streams->AEGP_GetNewEffectStreamByIndex(id, effect, 3, &stream);
    steps[5] = dyn->AEGP_GetDynamicStreamFlags(stream, &before);
    // The two booleans are easily swapped: the first says whether the change can be undone, the
    // second whether the flag is set or cleared. The log note checked below would differ if they
    // were.
    steps[6] = dyn->AEGP_SetDynamicStreamFlag(stream, AEGP_DynStreamFlag_HIDDEN, false, true);
    streams->AEGP_DisposeStream(stream);
    steps[7] = effects->AEGP_DisposeEffect(effect);
    const std::pair<const char*, A_long> acquired[] = {
        {kAEGPUtilitySuite, 7}, {kAEGPPFInterfaceSuite, 1},   {kAEGPLayerSuite, 11},
        {kAEGPStreamSuite, 7},  {kAEGPDynamicStreamSuite, 3}, {kAEGPEffectSuite, 3}};
    for (const auto& [name, version] : acquired) in->pica_basicP->ReleaseSuite(name, version);
    return PF_Err_NONE;
  };
  ASSERT_EQ(host.update_params_ui(), PF_Err_NONE);
  for (A_Err e : steps) EXPECT_EQ(e, PF_Err_NONE);
  EXPECT_EQ(id, 42);
  EXPECT_NE(layer, nullptr);
  EXPECT_EQ(before, 0);
  EXPECT_TRUE(host.hidden(3));
  EXPECT_FALSE(host.hidden(2));
  std::string why;
  EXPECT_TRUE(host.balanced(&why)) << why;
  const std::vector<standalone::CallRecord> log = host.log();
  // Without this the loop would pass just as well on a log that holds no such call.
  bool saw_set = false;
  for (const auto& c : log) {
    if (c.op == "AEGP_SetDynamicStreamFlag") {
      saw_set = true;
      EXPECT_EQ(c.arg, 3);
      EXPECT_EQ(c.note, "set 2");
    }
  }
  EXPECT_TRUE(saw_set);
}

TEST_F(HostTest, AegpReferencesMustBeGivenBackAndCanBeWithheld) {
  register_params();
  // Any non-null value will do: it must be replaced by null when the effect has no layer.
  AEGP_LayerH layer = reinterpret_cast<AEGP_LayerH>(&layer);
  AEGP_EffectRefH effect = nullptr, failed_effect = nullptr;
  A_Err failed_err = 0;
  auto script = [&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) -> PF_Err {
    const auto* pfi = acquire<AEGP_PFInterfaceSuite1>(in, kAEGPPFInterfaceSuite, 1);
    pfi->AEGP_GetEffectLayer(in->effect_ref, &layer);
    pfi->AEGP_GetNewEffectForEffect(42, in->effect_ref, &effect);
    // The same call a second time, so that a failure armed for the second one leaves the first to
    // succeed in the same command.
    failed_err = pfi->AEGP_GetNewEffectForEffect(42, in->effect_ref, &failed_effect);
    in->pica_basicP->ReleaseSuite(kAEGPPFInterfaceSuite, 1);
    return PF_Err_NONE;
  };
  host.options.effect_has_layer = false;
  host.options.hand_back_effect = false;
  g_script = script;
  host.update_params_ui();
  EXPECT_EQ(layer, nullptr);
  EXPECT_EQ(effect, nullptr);
  // A withheld reference comes as null without being a debt, so there is nothing to dispose of and
  // the host is balanced.
  EXPECT_TRUE(host.balanced());

  host.options.hand_back_effect = true;
  host.options.hand_back_refs_on_failure = true;
  // The failing call returns 99 and still hands out a reference, as the option before it asks.
  // Code that skips disposal on an error leaks it, which is why two references are live
  // afterwards.
  host.fail_call("AEGP_GetNewEffectForEffect", 2, 99);
  host.update_params_ui();
  EXPECT_NE(effect, nullptr);
  EXPECT_EQ(failed_err, 99);
  EXPECT_NE(failed_effect, nullptr);
  EXPECT_EQ(host.effect_refs_live(), 2);
  std::string why;
  EXPECT_FALSE(host.balanced(&why));
  EXPECT_NE(why.find("effect reference"), std::string::npos) << why;
}

TEST_F(HostTest, CallsFromOtherThreadsAndEscapingExceptionsAreFaults) {
  run([](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) {
    const PF_HandleSuite1* hs = handles(in);
    PF_Handle h = nullptr;
    // The thread is joined at once, so nothing really runs in parallel: what the host objects to
    // is the calling thread. The handle is valid all the same and is disposed of as usual.
    std::thread([&] { h = hs->host_new_handle(4); }).join();
    hs->host_dispose_handle(h);
    release_handles(in);
    return PF_Err_NONE;
  });
  EXPECT_TRUE(contains(host.faults(), "thread other than"));
  host.clear_faults();
  // The exception must not pass through the host to the caller; it becomes an error code plus a
  // fault.
  EXPECT_EQ(run([](PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef**, void*) -> PF_Err { throw 5; }),
            PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_TRUE(contains(host.faults(), "exception"));
}

TEST_F(HostTest, SprintfIsBoundByTheMessageSize) {
  std::string long_text(300, 'x');
  g_script = [&](PF_Cmd, PF_InData* in, PF_OutData* out, PF_ParamDef**, void*) {
    const auto* ansi = acquire<PF_ANSICallbacksSuite1>(in, kPFANSISuite, 1);
    // The whole text would be 303 characters long. The message has room for 255 and the closing
    // zero, so the host cuts it there and records a fault.
    ansi->sprintf(out->return_msg, "%s v%d", long_text.c_str(), 1);
    in->pica_basicP->ReleaseSuite(kPFANSISuite, 1);
    return PF_Err_NONE;
  };
  host.about();
  EXPECT_EQ(std::strlen(host.out_data().return_msg), 255u);
  EXPECT_TRUE(contains(host.faults(), "sprintf"));
  // The script holds this string by reference and is still installed, so changing it here is
  // enough for the next about() to write a short message.
  long_text = "VYT";
  host.clear_faults();
  EXPECT_EQ(host.about(), "VYT v1");
  EXPECT_TRUE(host.balanced());
}

TEST(RealModule, SetsUpAndRendersThroughTheHost) {
  Host host(standalone::load_module(standalone::default_module_path()));
  ASSERT_EQ(host.setup(), PF_Err_NONE);
  // Counts the input layer at index 0 along with the controls that the effect adds.
  EXPECT_EQ(host.num_params(), 22);
  EXPECT_FALSE(host.about().empty());
  World input(16, 12, 8), output(16, 12, 8);
  for (A_long y = 0; y < 12; ++y) {
    // Differs from column to column, with a highest value of 15 x 9 = 135 that fits into a byte,
    // so a sideways blur or shift would change the picture.
    for (A_long x = 0; x < 16; ++x) input.p8(x, y) = PF_Pixel{255, static_cast<A_u_char>(x * 9), 50, 7};
  }
  standalone::RenderRequest req;
  req.input = &input;
  EXPECT_EQ(host.render(req, output), PF_Err_NONE);
  EXPECT_TRUE(output.same_pixels(input)) << "the default controls copy the input";
  std::string why;
  EXPECT_TRUE(host.balanced(&why)) << why;
}

}  // namespace
