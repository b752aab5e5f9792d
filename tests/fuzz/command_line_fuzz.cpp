// The relay command line over arbitrary argument vectors.  The input is the
// words after the program name, separated by NUL bytes (so empty words and
// any byte but NUL occur).  Every word lives in a heap block of its own size
// and the name list has exactly one entry per word, as in the program, so an
// overrun is a sanitizer finding.  Beyond that the target checks what must
// hold for any words: how a run's words split into names and -u pairs, what
// appending a word does to the outcome, and that an error line about any of
// the named paths stays one whole line.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.h"
#include "relay.h"

// The handler's texts, which the usage and version texts are made of.
extern const char name[] = "fuzzrelay";
extern const char description[] = "Fuzz the relay command line.\n";
extern const char version_information[] = "fuzzrelay\n";

namespace {

bool is_any(std::string_view word, std::string_view a, std::string_view b) {
  return word == a || word == b;
}
bool is_help(std::string_view w) {
  return is_any(w, "-h", "--help");
}
bool is_version(std::string_view w) {
  return is_any(w, "-v", "--version");
}
bool is_uinput(std::string_view w) {
  return is_any(w, "-u", "--uinput_device");
}

// An argument vector as the program receives it: the program name, the
// words, a null pointer after the last.
struct Arguments {
  std::vector<std::unique_ptr<char[]>> storage;
  std::vector<char*> argv;

  explicit Arguments(const std::vector<std::string_view>& words) {
    add("relay");
    for (std::string_view w : words) add(w);
    argv.push_back(nullptr);
  }
  void add(std::string_view w) {
    storage.push_back(std::make_unique<char[]>(w.size() + 1));
    std::memcpy(storage.back().get(), w.data(), w.size());
    storage.back()[w.size()] = '\0';
    argv.push_back(storage.back().get());
  }
  int argc() const { return static_cast<int>(argv.size()) - 1; }
};

struct Parsed {
  Request request;
  const char* path;
  std::vector<const char*> names;
};

Parsed parse(Arguments& args) {
  int argc = args.argc();
  // Exactly one entry per command-line word, as the program allocates it.
  auto list = std::make_unique<const char*[]>(static_cast<std::size_t>(argc));
  const char* path = nullptr;
  int count = -1;
  Request request = parse_command_line(argc, args.argv.data(), &path, list.get(), &count);
  Parsed result{request, path, {}};
  if (request == Request::run) {
    check(count >= 1 && count <= argc - 1);
    result.names.assign(list.get(), list.get() + count);
  }
  return result;
}

// An outcome copied out of the arguments' storage, for comparing parses.
struct Outcome {
  Request request;
  std::string path;
  std::vector<std::string> names;
};

Outcome parse_words(const std::vector<std::string_view>& words) {
  Arguments args(words);
  Parsed p = parse(args);
  Outcome o{p.request, p.path != nullptr ? p.path : "", {p.names.begin(), p.names.end()}};
  return o;
}

// A run's words split into its names, in order and by identity, and -u pairs;
// the path is the last pair's argument.
void check_run_structure(const Arguments& args, const Parsed& p) {
  int argc = args.argc();
  std::vector<bool> is_name(static_cast<std::size_t>(argc), false);
  int next = 1;
  for (const char* n : p.names) {
    while (next < argc && args.argv[static_cast<std::size_t>(next)] != n) ++next;
    check(next < argc);  // a name is one of the words themselves, in command-line order
    is_name[static_cast<std::size_t>(next)] = true;
    check(!is_help(n) && !is_version(n) && !is_uinput(n));
    ++next;
  }
  const char* last_argument = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (is_name[static_cast<std::size_t>(i)]) continue;
    check(is_uinput(args.argv[static_cast<std::size_t>(i)]));
    check(i + 1 < argc && !is_name[static_cast<std::size_t>(i + 1)]);
    last_argument = args.argv[static_cast<std::size_t>(++i)];
  }
  if (last_argument == nullptr) {
    check(std::strcmp(p.path, "/dev/uinput") == 0);
  } else {
    check(p.path == last_argument);
  }
}

// What appending one word, or restating the run, does to the outcome.
void check_extensions(const std::vector<std::string_view>& words, const Parsed& p) {
  auto with = [&](std::initializer_list<std::string_view> extra) {
    std::vector<std::string_view> longer = words;
    longer.insert(longer.end(), extra);
    return parse_words(longer);
  };
  switch (p.request) {
    case Request::usage:
    case Request::version:
      // The first help or version word decided; nothing after it counts.
      check(with({"-v"}).request == p.request);
      check(with({"dev", "-u"}).request == p.request);
      break;
    case Request::misuse: {
      // Either the last word waits for its argument, or there was no name yet.
      bool dangling = !words.empty() && is_uinput(words.back());
      check(dangling || with({"-h"}).request == Request::usage);
      break;
    }
    case Request::run: {
      check(with({"-h"}).request == Request::usage);
      check(with({"--version"}).request == Request::version);
      check(with({"--uinput_device"}).request == Request::misuse);
      std::vector<std::string> names(p.names.begin(), p.names.end());
      Outcome added = with({"dev"});
      check(added.request == Request::run && added.names.size() == names.size() + 1);
      Outcome moved = with({"-u", "elsewhere"});
      check(moved.request == Request::run && moved.path == "elsewhere" && moved.names == names);
      // The names alone, after the path, say the same run again.
      std::vector<std::string_view> restated = {"-u", p.path};
      restated.insert(restated.end(), p.names.begin(), p.names.end());
      Outcome again = parse_words(restated);
      check(again.request == Request::run && again.path == p.path && again.names == names);
      break;
    }
  }
}

// The error line about a path from the command line, as the program would
// write it when that path cannot be opened: one write, at most the line
// buffer's size, beginning with the step and ending with the system's text
// and a newline, the path shown whole when it fits and by its end otherwise.
void check_report_line(const char* object) {
  static int ends[2] = {-1, -1};
  if (ends[0] < 0) check(pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0);
  int saved = dup(STDERR_FILENO);
  check(saved >= 0 && dup2(ends[1], STDERR_FILENO) == STDERR_FILENO);
  report_error("open", object, "No such file or directory");
  check(dup2(saved, STDERR_FILENO) == STDERR_FILENO);
  close(saved);

  char line[1024];
  ssize_t got = read(ends[0], line, sizeof line);
  check(got > 0 && got <= 512);
  std::string_view text(line, static_cast<std::size_t>(got));
  constexpr std::string_view kStep = "open: ";
  constexpr std::string_view kTail = ": No such file or directory\n";
  check(text.substr(0, kStep.size()) == kStep);
  check(text.size() >= kStep.size() + kTail.size());
  check(text.substr(text.size() - kTail.size()) == kTail);
  std::string_view shown = text.substr(kStep.size(), text.size() - kStep.size() - kTail.size());
  std::string_view whole(object);
  if (shown != whole) {
    constexpr std::string_view kCut = "...";
    check(shown.substr(0, kCut.size()) == kCut);
    std::string_view end = shown.substr(kCut.size());
    check(whole.size() > end.size() && whole.substr(whole.size() - end.size()) == end);
    check(got == 512);  // shortened only as far as needed
  }
  // Nothing of this line is left for the next one.
  check(read(ends[0], line, sizeof line) < 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> words;
  const char* bytes = reinterpret_cast<const char*>(data);
  std::size_t start = 0;
  for (std::size_t i = 0; size > 0 && i <= size; ++i) {
    if (i == size || bytes[i] == '\0') {
      words.emplace_back(bytes + start, i - start);
      start = i + 1;
    }
  }

  Arguments args(words);
  Parsed p = parse(args);
  if (words.empty()) check(p.request == Request::misuse);
  if (p.request == Request::run) {
    check_run_structure(args, p);
    check_report_line(p.path);
    for (std::size_t i = 0; i < p.names.size() && i < 4; ++i) check_report_line(p.names[i]);
  }
  // The extensions parse the words again, several times: kept to short
  // vectors so that the fuzzer's speed goes into variety.
  if (words.size() <= 64) check_extensions(words, p);
  return 0;
}
