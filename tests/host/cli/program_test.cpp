#include "host/cli/program.h"

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/cli/check.h"
#include "host/cli/demo.h"
#include "host/cli/message_log.h"
#include "host/cli/probe.h"
#include "host/cli/show_log.h"
#include "log/logfile_sink.h"
#include "tests/host/clips.h"
#include "tests/support/temporary_folder.h"

namespace host::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct Outcome {
  ExitCode code = ExitCode::kDone;
  std::string out;
  std::string err;
};

// The program with the given commands; each run is a program of its own, as on a command line.
template <typename AddCommands>
Outcome RunProgram(const std::vector<std::string>& arguments, AddCommands addCommands) {
  std::ostringstream out;
  std::ostringstream err;
  Program program({out, err});
  addCommands(program);
  const ExitCode code = program.Run(arguments);
  return {code, out.str(), err.str()};
}

Outcome RunReal(const std::vector<std::string>& arguments) {
  return RunProgram(arguments, [](Program& program) {
    program.Add<CheckOptions>("check", "check", DefineCheck, Check);
    program.Add<ProbeOptions>("probe", "probe", DefineProbe, Probe);
    program.Add<ShowLogOptions>("log", "log", DefineShowLog, ShowLog);
  });
}

// What a command would be run with; nothing when the arguments are refused.
template <typename Options>
std::optional<Options> Parsed(void (*define)(CLI::App&, Options&),
                              const std::vector<std::string>& arguments) {
  std::optional<Options> parsed;
  std::vector<std::string> all = {"command"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const Outcome outcome = RunProgram(all, [&](Program& program) {
    program.Add<Options>("command", "", define, [&](const Options& options, Streams&) {
      parsed = options;
      return ExitCode::kDone;
    });
  });
  EXPECT_EQ(outcome.code, parsed ? ExitCode::kDone : ExitCode::kUsage) << outcome.err;
  return parsed;
}

class Variable {
 public:
  Variable(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~Variable() { ::unsetenv(name_); }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  const char* name_;
};

TEST(Program, NamesWhatWasMeantAndEndsWithTheUsageCode) {
  EXPECT_EQ(RunReal({}).code, ExitCode::kUsage);
  const Outcome command = RunReal({"chekc", "x"});
  EXPECT_EQ(command.code, ExitCode::kUsage);
  EXPECT_THAT(command.err, HasSubstr("there is no command \"chekc\"; did you mean \"check\"?"));
  const Outcome option = RunReal({"check", "wall.toml", "--jsn"});
  EXPECT_EQ(option.code, ExitCode::kUsage);
  EXPECT_THAT(option.err, HasSubstr("knows no \"--jsn\"; did you mean \"--json\"?"));
  EXPECT_THAT(command.out + option.out, IsEmpty());
  EXPECT_THAT(RunReal({"help", "probe"}).out, HasSubstr("TAVREL_JSON"));
}

// Then come the environment, the wall file and the defaults.
TEST(Program, TakesArgumentsFirst) {
  const Variable width("TAVREL_WIDTH", "1280");
  EXPECT_EQ(Parsed(DefineDemo, {})->width, 1280);
  EXPECT_EQ(Parsed(DefineDemo, {"--width", "640"})->width, 640);
  const Variable size("TAVREL_LOG_SIZE", "64K");
  const auto given = Parsed(DefineDemo, {"--log-level", "2", "--log-file", "a.log", "--syslog",
                                         "host", "--perf-period", "0.5"});
  ASSERT_TRUE(given);
  config::LogOptions file;
  file.level = 3;
  file.perfFile = "perf";
  const config::LogOptions log = FirstOf(given->graph.log, file);
  EXPECT_EQ(log.level, 2);
  EXPECT_EQ(log.file, "a.log");
  EXPECT_EQ(log.size, 65536);
  EXPECT_EQ(log.syslog, (config::Endpoint{"host", 514}));
  EXPECT_EQ(log.perfFile, "perf");
  EXPECT_EQ(log.perfPeriod, kSecond / 2);
  EXPECT_EQ(Parsed(DefineDemo, {"-v", "--log-level", "1"})->graph.log.level, 1);
  for (const char* const wrong :
       {"--log-level=4", "--log-size=big", "--syslog=host:99999", "--perf-period=0",
        "--perf-period=nan", "--seconds=nan", "--seconds=1e9", "--height=719", "--channels=37"}) {
    EXPECT_FALSE(Parsed(DefineDemo, {wrong})) << wrong;
  }
}

TEST(Check, PrintsPlacesToTheErrorStreamAndEndsWithTheCodeOfABadWall) {
  const TemporaryFolder folder;
  WriteWholeFile(folder / "bad.toml", "[wall]\nwidht = 2\n[[channel]]\nsource = 'udp://h:1'\n");
  const Outcome bad = RunReal({"check", folder / "bad.toml"});
  EXPECT_EQ(bad.code, ExitCode::kBadWall);
  EXPECT_EQ(bad.err, (folder / "bad.toml").string() +
                         ":2:1: error: [wall] has no key \"widht\"; did you mean \"width\"?\n");
  EXPECT_THAT(bad.out, IsEmpty());

  WriteWholeFile(folder / "good.toml", "[[channel]]\nsource = 'udp://h:1'\n");
  const Outcome good = RunReal({"check", folder / "good.toml"});
  EXPECT_EQ(good.code, ExitCode::kDone);
  EXPECT_THAT(good.out, HasSubstr("OK, 1 channel on 1920x1080 at 25 frames per second"));
  EXPECT_THAT(good.err, IsEmpty());

  const Outcome json = RunReal({"check", "--json", folder / "bad.toml"});
  EXPECT_EQ(json.code, ExitCode::kBadWall);
  const auto report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["diagnostics"][0]["line"], 2);
}

TEST(Probe, SaysWhatASourceCarriesAndWhatAWallDoesWithIt) {
  const TemporaryFolder folder;
  ClipRecipe recipe = SmallClip();
  recipe.pictures = "testsrc2=size=160x120:rate=50,format=yuv420p";
  recipe.videoOptions = {{"color_trc", "smpte2084"}, {"color_primaries", "bt2020"}};
  recipe.audioCodec = "flac";
  recipe.audioOptions = {{"strict", "-2"}};
  Write(recipe, folder / "a.mkv");
  const Outcome text = RunReal({"probe", folder / "a.mkv"});
  EXPECT_EQ(text.code, ExitCode::kDone) << text.err;
  EXPECT_THAT(text.out, HasSubstr("video    h264, 160x120, 50 frames per second, progressive"));
  EXPECT_THAT(text.out, HasSubstr("audio 1* flac, 48000 Hz, 2 channels"));
  EXPECT_THAT(text.out, HasSubstr("(PQ, BT.2020)"));
  EXPECT_THAT(text.out, HasSubstr("is tone-mapped to BT.709, from 1000 cd/m2"));
  EXPECT_THAT(text.out, HasSubstr("pictures are thinned to 25 a second"));
  EXPECT_THAT(text.out, HasSubstr("audio is encoded to AAC"));
  EXPECT_THAT(text.out, HasSubstr("black bars left and right"));

  const auto json = nlohmann::json::parse(RunReal({"probe", folder / "a.mkv", "--json"}).out);
  EXPECT_EQ(json["video"]["width"], 160);
  EXPECT_EQ(json["audio"][0]["used"], true);
  EXPECT_NEAR(json["loudest"].get<double>(), 0.125 * 0.7071, 0.005);  // mono on two channels

  const Outcome missing = RunReal({"probe", folder / "none.mkv", "--json"});
  EXPECT_EQ(missing.code, ExitCode::kCouldNotStart);
  EXPECT_EQ(nlohmann::json::parse(missing.out)["error"], "no such file");
  EXPECT_THAT(missing.err, HasSubstr("no such file"));

  const Outcome refused = RunReal({"probe", "tcp://viewer:s3cret@127.0.0.1:1"});
  EXPECT_EQ(refused.code, ExitCode::kCouldNotStart);
  EXPECT_THAT(refused.out + refused.err, HasSubstr("tcp://***@127.0.0.1:1"));
  EXPECT_THAT(refused.out + refused.err, testing::Not(HasSubstr("s3cret")));
}

TEST(ShowLog, PrintsLinesUpToALevelAsTextOrJsonAndSalvagesADamagedFile) {
  const TemporaryFolder folder;
  const std::string path = folder / "log";
  EXPECT_EQ(RunReal({"log", path}).code, ExitCode::kCouldNotStart);
  {
    constexpr qorp::log::LogTime kTime{1763286194, 123};
    qorp::log::logfile_sink sink({3, 0, 0});
    sink.SetPath(path);
    sink.Write(0, kTime, "bad; very");
    sink.Write(2, kTime, "news \xFF");
  }
  EXPECT_THAT(RunReal({"log", path}).out, HasSubstr(".123 bad; very\n[Level 2]"));
  EXPECT_THAT(RunReal({"log", path, "--level", "1"}).out, testing::EndsWith(" bad; very\n"));
  const Outcome json = RunReal({"log", path, "--json"});
  EXPECT_EQ(json.code, ExitCode::kDone) << json.err;
  const auto line = nlohmann::json::parse(json.out.substr(json.out.find('\n')));
  EXPECT_EQ(line["number"], 1);
  EXPECT_EQ(line["level"], 2);
  EXPECT_EQ(line["milliseconds"], 1763286194123);
  EXPECT_EQ(line["text"], "news \uFFFD");

  WriteWholeFile(path, "0x00000FFF\r\n7;Sun Nov 16 09:43:14.123;5;1;left\r\n");
  const Outcome damaged = RunReal({"log", path});
  EXPECT_EQ(damaged.code, ExitCode::kCouldNotStart);
  EXPECT_THAT(damaged.err, HasSubstr("its header names a place that is not in the file"));
  EXPECT_THAT(damaged.out, IsEmpty());
  EXPECT_EQ(RunReal({"log", path, "--salvage"}).out, "[Level 1] Sun Nov 16 09:43:14.123 left\n");
}

TEST(ProgressLine, RewritesOneLineAndWipesItOnlyWhereSomebodyWatches) {
  std::ostringstream stream;
  {
    ProgressLine line(stream, true);
    line.Show("10 %", 79);
    line.Show("10 %", 79);
    line.Show("\u00fc0 %", 2);
  }
  EXPECT_EQ(stream.str(), "\r\x1b[K10 %\r\x1b[K\u00fc0\r\x1b[K");
  std::ostringstream pipe;
  ProgressLine silent(pipe, false);
  silent.Show("10 %", 79);
  EXPECT_THAT(pipe.str(), IsEmpty());
}

}  // namespace
}  // namespace host::cli
