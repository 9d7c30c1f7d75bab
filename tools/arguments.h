// Command-line argument helpers shared by the subcommands.
#pragma once
#include <string>

#include "image_io.h"
#include "jobs.h"

namespace qrl_tools {

// A whole decimal number from lo to hi; false for anything else (or null).
bool parse_int(const char *text, int lo, int hi, int &value);

// rgb, bgr, gray, cmyk and, when `ycbcr_allowed`, ycbcr.
bool parse_color(const std::string &name, bool ycbcr_allowed, OutColor &color);

// True when an image file of `format` can hold what a decode to `color`
// produces (four channels go to PAM only).
bool format_holds(ImageFormat format, OutColor color);

// The outcome of an argument check that did not pass: for `problem` "help"
// the usage on stdout and status 0, else "quorrel COMMAND: PROBLEM" and the
// usage on stderr and status 2.
int argument_problem(const char *command, const std::string &problem, const char *usage);

} // namespace qrl_tools
