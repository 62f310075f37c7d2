#include "host/ffmpeg/mask.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "host/ffmpeg/error.h"

namespace host::ffmpeg {
namespace {

TEST(MaskCredentials, HidesSecretsAndKeepsTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"rtsp://admin:s3cret@10.0.0.7:554/stream1", "rtsp://***@10.0.0.7:554/stream1"},
      {"rtsp://viewer@camera/1", "rtsp://***@camera/1"},
      {"rtsp://admin:p@ss@camera/1", "rtsp://***@camera/1"},
      {"rtsp://admin:a/b@camera:554/1?subtype=2", "rtsp://***@camera:554/1?subtype=2"},
      {"rtsp://admin:a#b@camera/1", "rtsp://***@camera/1"},
      {"srt://host:9000?mode=caller&passphrase=0123456789&latency=200",
       "srt://host:9000?mode=caller&passphrase=***&latency=200"},
      {"srt://host:9000?streamid=u,secret", "srt://host:9000?streamid=***"},
      {"https://cdn.example/live.m3u8?Token=abc&q=1",
       "https://cdn.example/live.m3u8?Token=***&q=1"},
      {"https://s3.example/a.mp4?X-Amz-Signature=00ff",
       "https://s3.example/a.mp4?X-Amz-Signature=***"},
      {"https://cdn.example/a?hdnts=exp=1~hmac=2&Policy=p&jwt=j&auth_key=1-2&mode=x",
       "https://cdn.example/a?hdnts=***&Policy=***&jwt=***&auth_key=***&mode=x"},
      {"rtmp://ingest.example/live/my-stream-key", "rtmp://ingest.example/live/***"},
      {"rtmps://u:p@ingest.example:443/app/key?token=t",
       "rtmps://***@ingest.example:443/app/***?token=***"},
      {"rtmp://ingest.example/live", "rtmp://ingest.example/live"},
      {"udp://@239.1.1.1:5000", "udp://@239.1.1.1:5000"},
      {"http://host/a@b.ts", "http://host/a@b.ts"},
      {"/videos/match: half time @ home.mp4", "/videos/match: half time @ home.mp4"},
      {"", ""},
      {"://", "://"},
  };
  for (const auto& [text, masked] : cases) {
    EXPECT_EQ(MaskCredentials(text), masked);
  }
  EXPECT_EQ(MaskUrl("rtsp://user:pa \"ss'>@camera/1"), "rtsp://***@camera/1");
}

TEST(RouteLog, GivesWholeMaskedLinesUpToItsLevel) {
  std::vector<std::string> lines;
  RouteLog(LogLevel::kWarning, [&](LogLevel, const std::string& line) { lines.push_back(line); });
  av_log(nullptr, AV_LOG_ERROR, "opening %s ", "rtsp://a:b@cam/1");
  EXPECT_TRUE(lines.empty());
  av_log(nullptr, AV_LOG_ERROR, "or 'rtsp://c:d@two/2' (see <http://e:f@three>)\n");
  av_log(nullptr, AV_LOG_INFO, "chatter\n");
  RouteLog(LogLevel::kWarning, {});
  av_log(nullptr, AV_LOG_ERROR, "unheard\n");
  EXPECT_EQ(lines, std::vector<std::string>{"opening rtsp://***@cam/1 or 'rtsp://***@two/2' (see "
                                            "<http://***@three>)"});
}

TEST(Secrets, AreHiddenWhereverTheyAppearAndForgottenLongAfterTheirUse) {
  const Secrets camera("rtsp://admin:qu'%40rtz@camera/1", {});
  auto output = std::make_optional<Secrets>(
      "rtmp://ingest.example/live/remembered-key?sign=remembered-sign",
      std::map<std::string, std::string>{
          {"passphrase", "remembered-phrase"},
          {"headers", "Authorization: Bearer remembered-bearer\r\nX-Id: 1\r\n"},
          {"rtsp_transport", "remembered-transport"}});
  const std::string quoted = "Opening 'rtsp://admin:qu'%40rtz@camera/1' with qu'@rtz";
  EXPECT_EQ(MaskCredentials(quoted), "Opening 'rtsp://***@camera/1' with ***");
  EXPECT_EQ(MaskCredentials("publish remembered-key sign=remembered-sign; remembered-phrase; "
                            "Bearer remembered-bearer over remembered-transport"),
            "publish *** sign=***; ***; *** over remembered-transport");
  output.reset();
  EXPECT_EQ(MaskCredentials("a late remembered-key"), "a late ***");
  for (int i = 0; i < 2000; ++i) {
    const Secrets variant("http://cdn/video.m3u8?token=token" + std::to_string(i), {});
  }
  EXPECT_EQ(MaskCredentials("remembered-key token0 token1999"), "remembered-key token0 ***");
  EXPECT_EQ(MaskCredentials(quoted), "Opening 'rtsp://***@camera/1' with ***") << "still in use";
}

}  // namespace
}  // namespace host::ffmpeg
