// The host's own behaviour, driven by a scripted in-process entry point:
// suites, host memory accounting, record callbacks, Smart Render records,
// the AEGP model, misuse detection and fault injection.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "hostapi/pf_suites.h"
#include "standalone/host.h"

using standalone::Host;
using standalone::World;

namespace {

using Script = std::function<PF_Err(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef**, void*)>;
Script g_script;

PF_Err scripted_entry(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[], PF_LayerDef*,
                      void* extra) {
  return g_script ? g_script(cmd, in, out, params, extra) : PF_Err_NONE;
}

template <class Suite>
const Suite* acquire(PF_InData* in, const char* name, A_long version) {
  const void* suite = nullptr;
  return in->pica_basicP->AcquireSuite(name, version, &suite) == kSPNoError ? static_cast<const Suite*>(suite)
                                                                             : nullptr;
}

const PF_HandleSuite1* handles(PF_InData* in) {
  return acquire<PF_HandleSuite1>(in, kPFHandleSuite, kPFHandleSuiteVersion2);
}
void release_handles(PF_InData* in) { in->pica_basicP->ReleaseSuite(kPFHandleSuite, kPFHandleSuiteVersion2); }

bool contains(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& t : texts) {
    if (t.find(part) != std::string::npos) return true;
  }
  return false;
}

class HostTest : public ::testing::Test {
 protected:
  Host host{standalone::module_from_function(scripted_entry)};
  void TearDown() override { g_script = nullptr; }
  PF_Err run(Script s, A_long cmd = PF_Cmd_SEQUENCE_SETUP) {
    g_script = std::move(s);
    return host.send(cmd);
  }
  // Registers an angle, a float slider, a popup and a layer (indices 1 to 4).
  void register_params() {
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
          e |= in->inter.add_param(in->effect_ref, 3, &def);
          def = PF_ParamDef{};
          def.param_type = PF_Param_LAYER;
          e |= in->inter.add_param(in->effect_ref, -1, &def);
          return e;
    };
    ASSERT_EQ(host.params_setup(), PF_Err_NONE);
    g_script = nullptr;
  }
};

TEST_F(HostTest, HandleMemoryIsAccounted) {
  unsigned char first_byte = 0;
  EXPECT_EQ(run([&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) {
              const PF_HandleSuite1* hs = handles(in);
              PF_Handle h = hs->host_new_handle(16);
              auto* p = static_cast<unsigned char*>(hs->host_lock_handle(h));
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
    hs->host_lock_handle(hs->host_new_handle(8));
    return PF_Err_NONE;
  });
  EXPECT_EQ(host.live_handles(), 1);
  EXPECT_EQ(host.locked_handles(), 1);
  EXPECT_EQ(host.suites_outstanding(), 1);
  EXPECT_FALSE(host.balanced(&why));
  EXPECT_NE(why.find("not disposed"), std::string::npos) << why;
  EXPECT_NE(why.find("still locked"), std::string::npos) << why;
  EXPECT_NE(why.find("PF Handle Suite v2"), std::string::npos) << why;
}

TEST_F(HostTest, MisuseIsRecordedAsAFault) {
  struct Case {
    const char* fault;
    std::function<void(PF_InData*, const PF_HandleSuite1*)> misuse;
  };
  const std::vector<Case> cases = {
      {"disposed of twice",
       [](PF_InData*, const PF_HandleSuite1* hs) {
         PF_Handle h = hs->host_new_handle(4);
         hs->host_dispose_handle(h);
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
         void* master = nullptr;
         EXPECT_EQ(hs->host_lock_handle(&master), nullptr);
       }},
      {"released more often",
       [](PF_InData* in, const PF_HandleSuite1*) { release_handles(in); }},
      {"was not checked out",
       [](PF_InData* in, const PF_HandleSuite1*) {
         PF_ParamDef def{};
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
    host.clear_faults();
    run([&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) {
      const PF_HandleSuite1* hs = handles(in);
      c.misuse(in, hs);
      release_handles(in);
      return PF_Err_NONE;
    });
    EXPECT_TRUE(contains(host.faults(), c.fault)) << c.fault;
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
    const Ask asks[] = {{kPFHandleSuite, 2, true},          {kPFHandleSuite, 1, false},
                        {"PF Iterate8 Suite", 1, true},     {"PF iterate16 Suite", 1, true},
                        {"PF iterateFloat Suite", 1, true}, {"PF IterateFloat Suite", 1, false},
                        {"PF ANSI Suite", 1, true},         {"AEGP Utility Suite", 7, true},
                        {"AEGP Utility Suite", 6, false},   {"AEGP PF Interface Suite", 1, true},
                        {"AEGP Layer Suite", 11, true},     {"AEGP Stream Suite", 7, true},
                        {"AEGP Dynamic Stream Suite", 3, true}, {"AEGP Effect Suite", 3, true},
                        {"No Such Suite", 1, false}};
    for (const Ask& a : asks) {
      const void* suite = &a;
      const SPErr err = in->pica_basicP->AcquireSuite(a.name, a.version, &suite);
      EXPECT_EQ(err == kSPNoError && suite != nullptr, a.known) << a.name << " v" << a.version;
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
  host.fail_call("host_lock_handle", 2);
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
    hs->host_unlock_handle(a);
    hs->host_dispose_handle(a);
    hs->host_dispose_handle(b);
    release_handles(in);
    return PF_Err_NONE;
  });
  EXPECT_NE(locks[0], nullptr);
  EXPECT_EQ(locks[1], nullptr);
  EXPECT_EQ(second_acquire, 1234);
  EXPECT_EQ(second_suite, nullptr);
  EXPECT_EQ(host.injected_failures(), 2);
  std::string why;
  EXPECT_TRUE(host.balanced(&why)) << why;
  EXPECT_THROW(host.fail_call("host_dispose_handle", 1), std::invalid_argument);
  EXPECT_THROW(host.fail_call("checkout_param", 0), std::invalid_argument);
}

// A command that uses one failable call of most kinds, and gives back
// whatever it obtained also when a call fails.
PF_Err busy_command(PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, void*) {
  PF_Err err = PF_Err_NONE;
  const PF_HandleSuite1* hs = handles(in);
  if (hs == nullptr) return 1;
  PF_Handle h = hs->host_new_handle(64);
  void* p = h != nullptr ? hs->host_lock_handle(h) : nullptr;
  if (p != nullptr) hs->host_unlock_handle(h);
  if (h != nullptr) hs->host_dispose_handle(h);
  PF_ParamDef def{};
  err = in->inter.checkout_param(in->effect_ref, 0, 0, 1, 30, &def);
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
  ASSERT_EQ(n, 6);  // AcquireSuite, new, lock, checkout, checkin, copy
  EXPECT_GT(host.total_calls(), n);
  for (long k = 1; k <= n; ++k) {
    host.disarm();
    host.reset_counts();
    host.fail_any_call(k);
    run(busy_command);
    long seen = 0;
    long failed_at = 0;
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

}  // namespace
