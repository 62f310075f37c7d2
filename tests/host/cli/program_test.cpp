#include "host/cli/program.h"

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/cli/commands.h"
#include "host/cli/message_log.h"
#include "log/log_file.h"
#include "tests/host/clips.h"
#include "tests/support/recording_logger.h"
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
    program.Add<CheckOptions>("check", "check", DefineCheck, CheckFile);
    program.Add<ProbeOptions>("probe", "probe", DefineProbe, Probe);
    program.Add<ShowLogOptions>("log", "log", DefineShowLog, ShowLog);
    program.Add<RunOptions>("run", "", DefineRun, cli::Run);
    program.Add<RunOptions>("render", "", DefineRender, cli::Render);
  });
}

nlohmann::json JsonOf(const std::vector<std::string>& arguments, ExitCode code = ExitCode::kDone) {
  const Outcome outcome = RunReal(arguments);
  EXPECT_EQ(outcome.code, code) << outcome.err;
  return nlohmann::json::parse(outcome.out);
}

// The options of demo for these arguments; none when they are refused.
std::optional<DemoOptions> Parsed(std::vector<std::string> arguments) {
  std::optional<DemoOptions> parsed;
  arguments.insert(arguments.begin(), "demo");
  const Outcome outcome = RunProgram(arguments, [&](Program& program) {
    program.Add<DemoOptions>("demo", "", DefineDemo, [&](const DemoOptions& options, Streams&) {
      parsed = options;
      return ExitCode::kDone;
    });
  });
  EXPECT_EQ(outcome.code, parsed ? ExitCode::kDone : ExitCode::kUsage) << outcome.err;
  return parsed;
}

TEST(Program, SuggestsTheNearestWordAndEndsWithTheUsageCode) {
  for (const auto& [arguments, said] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, ""},
           {{"chekc", "x"}, "there is no command \"chekc\"; did you mean \"check\"?"},
           {{"check", "wall.toml", "--jsn"}, "knows no \"--jsn\"; did you mean \"--json\"?"}}) {
    const Outcome outcome = RunReal(arguments);
    EXPECT_EQ(outcome.code, ExitCode::kUsage);
    EXPECT_THAT(outcome.err, HasSubstr(said));
    EXPECT_TRUE(outcome.out.empty() || said.empty());
  }
  EXPECT_THAT(RunReal({"help", "probe"}).out, HasSubstr("TAVREL_JSON"));
}

// Then the environment, the wall file and the defaults.
TEST(Program, TakesArgumentsFirst) {
  ::setenv("TAVREL_WIDTH", "1280", 1);
  ::setenv("TAVREL_LOG_SIZE", "64K", 1);
  EXPECT_EQ(Parsed({})->width, 1280);
  EXPECT_EQ(Parsed({"--width", "640"})->width, 640);
  const auto given = Parsed(
      {"--log-level", "2", "--log-file", "a.log", "--syslog", "host", "--perf-period", "0.5"});
  ::unsetenv("TAVREL_WIDTH");
  ::unsetenv("TAVREL_LOG_SIZE");
  ASSERT_TRUE(given);
  config::LogOptions file;
  file.level = 3;
  file.perfFile = "perf";
  const config::LogOptions log = FirstOf(given->graph.log, file);
  EXPECT_EQ(std::tie(log.level, log.file, log.size, log.perfFile, log.perfPeriod),
            std::tuple(2, "a.log", 65536, "perf", kSecond / 2));
  EXPECT_EQ(log.syslog, (config::Endpoint{"host", 514}));
  EXPECT_EQ(Parsed({"-v", "--log-level", "1"})->graph.log.level, 1);
  for (const char* const wrong :
       {"--log-level=4", "--log-size=big", "--syslog=host:99999", "--perf-period=0",
        "--perf-period=nan", "--seconds=nan", "--seconds=1e9", "--height=719", "--channels=37"}) {
    EXPECT_FALSE(Parsed({wrong})) << wrong;
  }
}

class CommandOutputTest : public testing::Test {
 protected:
  std::string File(const char* name, std::string_view content) const {
    WriteWholeFile(folder_ / name, content);
    return folder_ / name;
  }

  const TemporaryFolder folder_;
};

TEST_F(CommandOutputTest, CheckPrintsPlacesToTheErrorStreamAndEndsWithTheCodeOfABadWall) {
  const std::string path =
      File("bad.toml", "[wall]\nwidht = 2\n[[channel]]\nsource = 'udp://h:1'\n");
  const Outcome bad = RunReal({"check", path});
  EXPECT_EQ(bad.code, ExitCode::kBadWall);
  EXPECT_EQ(bad.err, path + ":2:1: error: [wall] has no key \"widht\"; did you mean \"width\"?\n");
  EXPECT_THAT(bad.out, IsEmpty());
  const auto report = JsonOf({"check", "--json", path}, ExitCode::kBadWall);
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["diagnostics"][0]["line"], 2);
  const Outcome good = RunReal({"check", File("a.toml", "[[channel]]\nsource = 'udp://h:1'\n")});
  EXPECT_EQ(good.code, ExitCode::kDone);
  EXPECT_THAT(good.out, HasSubstr("OK, 1 channel on 1920x1080 at 25 frames per second"));
  EXPECT_THAT(good.err, IsEmpty());
}

TEST_F(CommandOutputTest, ProbeSaysWhatASourceCarriesAndWhatAWallDoesWithIt) {
  ClipRecipe recipe = SmallClip();
  recipe.pictures = "testsrc2=size=160x120:rate=50,format=yuv420p";
  recipe.videoOptions = {{"color_trc", "smpte2084"}, {"color_primaries", "bt2020"}};
  recipe.audioCodec = "flac";
  recipe.audioOptions = {{"strict", "-2"}};
  const std::string clip = Write(recipe, folder_ / "a.mkv");
  const Outcome text = RunReal({"probe", clip});
  EXPECT_EQ(text.code, ExitCode::kDone) << text.err;
  for (const char* const said :
       {"video    h264, 160x120, 50 frames per second, progressive",
        "audio 1* flac, 48000 Hz, 2 channels", "(PQ, BT.2020)",
        "is tone-mapped to BT.709, from 1000 cd/m2", "pictures are thinned to 25 a second",
        "audio is encoded to AAC", "black bars left and right"}) {
    EXPECT_THAT(text.out, HasSubstr(said));
  }
  const auto json = JsonOf({"probe", clip, "--json"});
  EXPECT_EQ(json["video"]["width"], 160);
  EXPECT_EQ(json["audio"][0]["used"], true);
  EXPECT_NEAR(json["loudest"].get<double>(), 0.125 * 0.7071, 0.005);  // mono on two channels

  EXPECT_EQ(JsonOf({"probe", folder_ / "none.mkv", "--json"}, ExitCode::kCouldNotStart)["error"],
            "no such file");
  const Outcome refused = RunReal({"probe", "tcp://viewer:s3cret@127.0.0.1:1"});
  EXPECT_EQ(refused.code, ExitCode::kCouldNotStart);
  EXPECT_THAT(refused.out + refused.err, HasSubstr("tcp://***@127.0.0.1:1"));
  EXPECT_THAT(refused.out + refused.err, testing::Not(HasSubstr("s3cret")));
}

TEST_F(CommandOutputTest, LogPrintsLinesUpToALevelAsTextOrJsonAndSalvagesADamagedFile) {
  const std::string path = folder_ / "log";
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

  File("log", "0x00000FFF\r\n7;Sun Nov 16 09:43:14.123;5;1;left\r\n");
  const Outcome damaged = RunReal({"log", path});
  EXPECT_EQ(damaged.code, ExitCode::kCouldNotStart);
  EXPECT_THAT(damaged.err, HasSubstr("its header names a place that is not in the file"));
  EXPECT_THAT(damaged.out, IsEmpty());
  EXPECT_EQ(RunReal({"log", path, "--salvage"}).out, "[Level 1] Sun Nov 16 09:43:14.123 left\n");
}

TEST_F(CommandOutputTest, RunAndRenderRefuseWhatWouldLoseAFileOrMixTwoStreams) {
  File("clip.mkv", "clip");
  File("there.mkv", "old");
  File("there.png", "old");
  const std::string wall = File(
      "wall.toml", "[[channel]]\nname = 'A'\nsource = 'clip.mkv'\n[[output]]\nurl = 'out.mkv'\n");
  const auto at = [&](const char* name) { return (folder_ / name).string(); };
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  };
  for (const Case& c : std::vector<Case>{
           {{"run", "-o", at("clip.mkv")},
            "is the same file as the source of channel \"A\" (\"" + at("clip.mkv") +
                "\", wall.toml:3:10)"},
           {{"run", "--snapshot", at("./out.mkv")},
            "--snapshot (\"" + at("./out.mkv") + "\") is the same file as output 1 (\"" +
                at("out.mkv") + "\", wall.toml:5:7)"},
           {{"run", "--log-file", wall}, "is the same file as the wall file"},
           {{"run", "--perf-file", at("x"), "--log-file", at("x")},
            "--perf-file (\"" + at("x") + "\") is the same file as --log-file"},
           {{"run", "-o", "-", "--format", "mpegts", "--json"},
            "--json and --events write lines to the standard output"},
           {{"render", "-o", "-"}, "--output \"-\" does not tell the container"},
           {{"render", "-o", at("a.mkv"), "-o", at("b.ts"), "--format", "mpegts"},
            "--format \"mpegts\" is used by no output"},
           {{"render", "-o", at("there.mkv")},
            "there.mkv\" exists; name another file, or replace it with --overwrite"},
           {{"render", "-o", at("new.mkv"), "--snapshot", at("there.png")}, "there.png\" exists"},
           {{"render", "--seconds=nan"},
            "--seconds: must be seconds, from 0.001 to 1000000000, not nan"},
           {{"render", "--snapshot-at", "-.5"},
            "--snapshot-at: must be seconds, from 0 to 1000000000, not -.5"}}) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin() + 1, wall);
    const Outcome outcome = RunReal(arguments);
    EXPECT_EQ(outcome.code, ExitCode::kUsage) << c.said;
    EXPECT_THAT(outcome.err, HasSubstr(c.said));
    EXPECT_THAT(outcome.out, IsEmpty());
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path()), {}), 4)
      << "nothing was created";
  EXPECT_EQ(ReadWholeFile(folder_ / "there.mkv"), "old");
}

TEST(ComposerLog, TakesTheFirstTwoFixesOfAChannelForItsStart) {
  RecordingLogger logger;
  ComposerLog log(logger);
  for (const int channel : {3, 3, 12, 3}) {
    log.log(qorp::log::kWarning, "Composer audio/video #%d resynchronizes (-)", channel);
  }
  log.log(qorp::log::kWarning, "Composer audio/video #%d resynchronizes (+) (%d)", 5, 78);
  const std::string fix = "Composer audio/video #3 resynchronizes (-)";
  EXPECT_EQ(logger.Lines(), (std::vector<RecordingLogger::Line>{
                                {2, fix},
                                {2, fix},
                                {2, "Composer audio/video #12 resynchronizes (-)"},
                                {1, fix},
                                {1, "Composer audio/video #5 resynchronizes (+) (78)"}}));
}

}  // namespace
}  // namespace host::cli
