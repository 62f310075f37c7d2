// Url: the parts of an address, from its text alone.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace host::config {

// "scheme://user:password@host:port/path?key=value". Immutable after ParseUrl.
struct Url {
  std::string scheme;  // in lower case
  std::string host;    // in lower case, without credentials and brackets; may be empty
  std::string port;    // as written, digits or not; empty: none
  std::string path;    // with its leading slash; may be empty
  std::map<std::string, std::string> query;

  // 1 to 65535; none when there is none or it is out of range.
  std::optional<int> portNumber() const;
};

// None for a text without "://".
std::optional<Url> ParseUrl(std::string_view text);

// Whether an address waits for the other end to connect: "listen" or "mode=listener", in its query
// or among the options of FFmpeg.
bool Listens(const Url& url, const std::map<std::string, std::string>& options);

// "-", "pipe:" and "pipe:N": a stream of the process itself.
bool IsProcessStream(std::string_view text);

// "screen:" and "screen:N": a display of this machine.
bool IsScreen(std::string_view text);
// The display's number, 0 without one; none when it is not 0 to 15.
std::optional<int> DisplayOf(std::string_view screen);

inline constexpr const char* kDisplayForm =
    "names no display: it is written as \"screen:\", or \"screen:1\" for the second of up to 16";

// The path that a text names: the text itself, or what follows "file:" in any case (with or without
// "//" and "localhost"). None for other URLs and for streams of the process.
std::optional<std::string> LocalPath(std::string_view text);

}  // namespace host::config
