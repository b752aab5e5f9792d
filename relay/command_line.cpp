// The relay command line: its words, the usage text and the version text.
#include <cstdio>
#include <cstring>

#include "relay.h"

namespace {

// The version text's own lines.  Scripts and packagers read these words.
constexpr const char kFrameworkLine[] = "based on velmora version 0.1\n\n";
constexpr const char kAuthorship[] = "Written by the velmora authors.\n";
constexpr const char kLicence[] =
    "This is free software under the MIT License; there is NO warranty.\n";

bool is_word(const char* word, const char* short_form, const char* long_form) {
  return std::strcmp(word, short_form) == 0 || std::strcmp(word, long_form) == 0;
}

}  // namespace

void print_usage(FILE* out) {
  std::fprintf(out,
               "Usage: %s [options] device [devices...]\n\n%s\nOptions:\n"
               "  -h, --help: print this message\n"
               "  -v, --version: print version information\n"
               "  -u file_name, --uinput_device file_name: set uinput device name\n",
               name, description);
}

// The handler supplies version_information; quillane's ends in its own newline, so the one added
// here leaves a blank line before kFrameworkLine.
void print_version() {
  std::printf("%s\n%s", version_information, kFrameworkLine);
  std::fputs(kAuthorship, stdout);
  std::fputs(kLicence, stdout);
}

// Scans left to right and returns at the first help or version word, so the outputs are complete
// only when the result is Request::run. The caller's names needs room for up to argc - 1 pointers,
// which point into argv.
Request parse_command_line(int argc, char** argv, const char** uinput_path, const char** names,
                           int* count) {
  if (argc < 2) return Request::misuse;
  *uinput_path = "/dev/uinput";
  *count = 0;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (is_word(word, "-h", "--help")) return Request::usage;
    if (is_word(word, "-v", "--version")) return Request::version;
    // The next word is taken unexamined: in "-u -h" the -h becomes the path. A repeated -u
    // replaces the earlier path.
    if (is_word(word, "-u", "--uinput_device")) {
      if (i + 1 >= argc) return Request::misuse;
      *uinput_path = argv[++i];
      continue;
    }
    names[(*count)++] = word;
  }
  // Options alone do not make a run: "-u path" leaves the count at 0.
  return *count == 0 ? Request::misuse : Request::run;
}
