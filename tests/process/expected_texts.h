// Texts the programs print that more than one process test expects.
#pragma once

#include <string>

// The option lines every relay's usage text ends with.
inline const std::string kOptionLines =
    "Options:\n"
    "  -h, --help: print this message\n"
    "  -v, --version: print version information\n"
    "  -u file_name, --uinput_device file_name: set uinput device name\n";

// The authorship line that ends each handler's own paragraph of the version
// text: the same words in every relay, as in the licence.
inline const std::string kHandlerAuthorship = "Copyright (c) 2026 The velmora authors.\n";

// The lines every relay's version text ends with, after its handler's own
// paragraph and a blank line.
inline const std::string kVersionTrailer =
    "based on velmora version 0.1\n\n"
    "Written by the velmora authors.\n"
    "This is free software under the MIT License; there is NO warranty.\n";

// The notice of a relay that runs on without a virtual device.
inline const std::string kNotice =
    "uinput initialization failed. Make sure uinput module is loaded or available in the "
    "kernel.  Continue anyway.\n";

// /dev/null as the uinput node opens, but does not answer as uinput, so it is
// refused before anything is written to it or asked of it.
inline const std::string kNullRefused = "open: /dev/null: not a uinput device\n";

// treskel's report of something that answers no device request.
inline const std::string kZeroReport =
    "evdev driver version: 0.0.0\n"
    "vendor 0x0000 product 0x0000 version 0x0000 is on an unknown bus 0x00\n"
    "\n";
