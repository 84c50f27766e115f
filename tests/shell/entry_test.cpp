/*
 * Sends commands to the loaded module through the standalone host and checks the error code,
 * out_data, the calls the host counted and the suites it logged. The tests that look at one step
 * call reset_counts first, so that the counts leave out the setup before it. Refusals by the host
 * are staged with fail_call or by taking the basic suite away, and each test that sends commands
 * ends with expect_balanced. The last test sends none: it reads the symbols that the built module
 * exports.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/params.h"
#include "tests/shell/shell_fixture.h"

namespace {
class EntryTest : public ShellTest {
 protected:
  // Logging goes on before a test body runs, because acquired_suites and the check of the
  // registered name read host.log().
  EntryTest() { host.options.log_calls = true; }
  // The suites acquired, by name, in the order of the log.
  std::vector<std::string> acquired_suites() const {
    // A suite acquired twice is listed twice, so comparing with a one-name vector also proves that
    // there was a single acquisition.
    std::vector<std::string> names;
    for (const standalone::CallRecord& r : host.log()) {
      if (r.op == "AcquireSuite") names.push_back(r.note);
    }
    return names;
  }
  void null_basic_suite() {
    // The hook stays in host.options, so it takes the pointer away from each later command of the
    // test, not just from the next one.
    host.options.adjust_in_data = [](PF_InData& in) { in.pica_basicP = nullptr; };
  }
};

TEST_F(EntryTest, UnknownCommandsReturnZeroAndChangeNothing) {
  ASSERT_EQ(host.setup(), PF_Err_NONE);
  ASSERT_EQ(host.update_params_ui(), PF_Err_NONE);
  // Taken after setup and the first UI update, so that there are registered controls and stream
  // flags that a stray command could disturb.
  std::vector<PF_ParamDef> params_before;
  std::vector<AEGP_DynStreamFlags> flags_before;
  for (PF_ParamIndex i = 0; i < host.num_params(); ++i) {
    params_before.push_back(host.param(i));
    flags_before.push_back(host.stream_flags(i));
  }
  PF_OutData fresh{};
  fresh.num_params = host.num_params();  // what the host puts in before each command

  for (A_long cmd : {2, 3, 5, 12, 13, 25, 100, -1, -14}) {
    SCOPED_TRACE(cmd);
    host.reset_counts();
    EXPECT_EQ(host.send(cmd), PF_Err_NONE);
    EXPECT_EQ(host.total_calls(), 0) << "no host call";
    EXPECT_EQ(std::memcmp(&host.out_data(), &fresh, sizeof fresh), 0) << "out_data untouched";
    // Must stop the test on a mismatch: the loop below indexes the saved vectors by the host's
    // count and would run past their end if a command had added a control.
    ASSERT_EQ(host.num_params(), static_cast<A_long>(params_before.size()));
    for (PF_ParamIndex i = 0; i < host.num_params(); ++i) {
      EXPECT_EQ(std::memcmp(&host.param(i), &params_before[static_cast<std::size_t>(i)], sizeof(PF_ParamDef)), 0);
      EXPECT_EQ(host.stream_flags(i), flags_before[static_cast<std::size_t>(i)]);
    }
  }
  expect_balanced();
}

TEST_F(EntryTest, AboutWritesNameVersionAndDescription) {
  // Starts at a value that is not success, so PF_Err_NONE below shows that the call really stored
  // its result.
  PF_Err err = -1;
  EXPECT_EQ(host.about(&err), "VYTDirectionalBlur v1.0.0\rEmpty sample for you to mess around with");
  EXPECT_EQ(err, PF_Err_NONE);
  EXPECT_EQ(acquired_suites(), std::vector<std::string>{"PF ANSI Suite"});
  EXPECT_EQ(host.calls("sprintf"), 1);
  expect_balanced();
}

TEST_F(EntryTest, AboutIgnoresTheResultOfSprintf) {
  host.fail_call("sprintf", 1);
  PF_Err err = -1;
  host.about(&err);
  EXPECT_EQ(err, PF_Err_NONE);
  expect_balanced();
}

TEST_F(EntryTest, GlobalSetupReportsVersionAndFlagsAndRegisters) {
  EXPECT_EQ(host.global_setup(), PF_Err_NONE);
  EXPECT_EQ(host.out_data().my_version, 0x80000u);
  EXPECT_EQ(host.out_data().out_flags, 0x06000040);
  EXPECT_EQ(host.out_data().out_flags2, 0x08001408);
  EXPECT_EQ(acquired_suites(), std::vector<std::string>{"AEGP Utility Suite"});
  // Without this count the loop below would pass on a log that holds no registration at all.
  ASSERT_EQ(host.calls("AEGP_RegisterWithAEGP"), 1);
  for (const standalone::CallRecord& r : host.log()) {
    if (r.op == "AEGP_RegisterWithAEGP") {
      EXPECT_EQ(r.note, "VYTDirectionalBlur");
    }
  }
  expect_balanced();
}

TEST_F(EntryTest, GlobalSetupSucceedsWhenRegistrationFails) {
  host.fail_call("AEGP_RegisterWithAEGP", 1);
  EXPECT_EQ(host.global_setup(), PF_Err_NONE);
  // Proves that the registration was attempted and refused; a setup that skipped it would return
  // success as well.
  EXPECT_EQ(host.injected_failures(), 1);
  EXPECT_EQ(host.out_data().my_version, 0x80000u);
  EXPECT_EQ(host.out_data().out_flags, 0x06000040);
  EXPECT_EQ(host.out_data().out_flags2, 0x08001408);
  expect_balanced();
}

// The host checks every plug-in id it receives against the one it handed out.
TEST_F(EntryTest, PluginIdIsKeptFromTheLastSuccessfulRegistration) {
  // Set before setup, whose registration hands the id out; the module then sends 77 with its
  // calls.
  host.options.plugin_id = 77;
  ASSERT_EQ(host.setup(), PF_Err_NONE);
  EXPECT_EQ(host.update_params_ui(), PF_Err_NONE);
  EXPECT_EQ(host.calls("AEGP_SetDynamicStreamFlag"), 4);
  expect_balanced();

  // A failed registration leaves the id of the previous one.
  host.options.plugin_id = 99;
  // The host now stands at 99 while the module still sends 77. The host notes that as one fault
  // and counts no flag call, although global setup itself reported success.
  host.fail_call("AEGP_RegisterWithAEGP", 1);
  ASSERT_EQ(host.global_setup(), PF_Err_NONE);
  host.reset_counts();
  host.update_params_ui();
  const std::vector<std::string> faults = host.faults();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("plug-in id 77"), std::string::npos) << faults[0];
  EXPECT_EQ(host.calls("AEGP_SetDynamicStreamFlag"), 0);
  host.clear_faults();

  // A successful one replaces it.
  ASSERT_EQ(host.global_setup(), PF_Err_NONE);
  EXPECT_EQ(host.update_params_ui(), PF_Err_NONE);
  expect_balanced();
}

TEST_F(EntryTest, PlainRenderDoesNothing) {
  standalone::World output(8, 4, 8);
  for (A_long y = 0; y < 4; ++y) {
    // Each pixel differs from the others, so moved pixels show as well as overwritten ones: (3, 2)
    // holds 200, 30, 40, 7. The largest products, 70 and 60, fit in 8 bits.
    for (A_long x = 0; x < 8; ++x) output.p8(x, y) = PF_Pixel{200, A_u_char(x * 10), A_u_char(y * 20), 7};
  }
  const standalone::World before = output;
  ASSERT_EQ(host.setup(), PF_Err_NONE);
  host.reset_counts();
  EXPECT_EQ(host.render_plain(output), PF_Err_NONE);
  EXPECT_TRUE(output.same_pixels(before));
  EXPECT_TRUE(acquired_suites().empty());
  expect_balanced();
}

// Each command that reaches the host's suites, with no basic suite: the
// entry point reports 512 and nothing stays acquired.
TEST_F(EntryTest, MissingBasicSuiteGives512) {
  // Has to come before the pointer is taken away, since global setup itself fails without a basic
  // suite.
  ASSERT_EQ(host.setup(), PF_Err_NONE);
  null_basic_suite();
  standalone::World output(4, 4, 8);
  EXPECT_EQ(host.send(PF_Cmd_ABOUT), PF_Err_INTERNAL_STRUCT_DAMAGED);
  // A plain render acquires no suite when the host is complete, as PlainRenderDoesNothing shows,
  // yet it still reports 512 when the basic suite pointer is null.
  EXPECT_EQ(host.send(PF_Cmd_RENDER, nullptr, &output.def()), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host.send(PF_Cmd_UPDATE_PARAMS_UI), PF_Err_INTERNAL_STRUCT_DAMAGED);
  standalone::World input(4, 4, 8);
  standalone::RenderRequest request;
  request.input = &input;
  EXPECT_EQ(host.render(request, output), PF_Err_INTERNAL_STRUCT_DAMAGED);
  // Sent last of the failing commands, so that the out_data checked below is the one this command
  // filled in.
  EXPECT_EQ(host.send(PF_Cmd_GLOBAL_SETUP), PF_Err_INTERNAL_STRUCT_DAMAGED);
  // Global setup has written version and flags before it needed a suite.
  EXPECT_EQ(host.out_data().my_version, 0x80000u);
  EXPECT_EQ(host.out_data().out_flags, 0x06000040);
  EXPECT_EQ(host.out_data().out_flags2, 0x08001408);
  // Params setup opens no suite.
  EXPECT_EQ(host.params_setup(), PF_Err_NONE);
  expect_balanced();
}

TEST_F(EntryTest, SuiteTheHostCannotSupplyGives512) {
  ASSERT_EQ(host.setup(), PF_Err_NONE);
  host.reset_counts();
  host.fail_call("AcquireSuite", 1);
  PF_Err err = PF_Err_NONE;
  EXPECT_EQ(host.about(&err), "");
  EXPECT_EQ(err, PF_Err_INTERNAL_STRUCT_DAMAGED);
  // Each arming covers one failure and counts calls from here on, so 1 means the next acquisition
  // even though about has already made one. The two refusals add up to the 2 injected failures
  // below.
  host.fail_call("AcquireSuite", 1);
  EXPECT_EQ(host.global_setup(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host.calls("AEGP_RegisterWithAEGP"), 0);
  EXPECT_EQ(host.injected_failures(), 2);
  expect_balanced();
}

TEST_F(EntryTest, ExportsOnlyTheEntryPoint) {
#ifdef _WIN32
  GTEST_SKIP() << "checked on the build machine by the test module_exports_and_imports";
#endif
  // The -D option lists the dynamic symbols and --defined-only drops the imports, which leaves
  // what the module exports. The quotes keep a path with spaces in one piece for the shell.
  const std::string command = "nm -D --defined-only '" + host.module().path() + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> symbols;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    // The name follows the last space of a line such as "0000 T entryPointFunc". Trailing blanks
    // had to go first, or the last space would be the one at the end and the name would come out
    // empty. A line without a space is kept whole, because npos + 1 is 0.
    symbols.push_back(s.substr(s.find_last_of(' ') + 1));
  }
  // A failed nm is reported here with its command, rather than below as a wrong list of symbols.
  ASSERT_EQ(pclose(pipe), 0) << command;
  EXPECT_EQ(symbols, std::vector<std::string>{"entryPointFunc"});
}
}  // namespace
